/*
 * Tests numberTextRange, which turns number text into a low and high double or refuses spellings
 * it does not read, and NumberPrefilter, which rejects a stored row image only when a bounded
 * numeric column is surely on the wrong side. Random values check that each range holds the
 * converted double and stays narrow. Fixed cases pin the accepted and refused spellings and what
 * the prefilter leaves to the full test.
 */
#include "engine/number_prefilter.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace korvex {
namespace {

// On a failed parse from_chars leaves d unchanged, so it returns 0.
double parsed(std::string_view text) {
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

// The range must hold the double the text converts to, however many digits the text has.
TEST(NumberPrefilterTest, RangeHoldsTheConvertedNumber) {
  // A fixed seed repeats the same 20000 values each run: each lies in (-0.5, 0.5), scaled by ten
  // to a power from -25 to 25.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> scale(-25, 25);
  for (int n = 0; n < 20000; ++n) {
    const double v = (unit(rng) - 0.5) * std::pow(10.0, scale(rng));
    char buf[64];
    // Each value is written shortest, with 17 significant digits and with three fixed decimals; a
    // braced list builds its elements in order, so each string copies buf before the next call
    // overwrites it.
    for (const std::string text : {std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr),
                                   std::string(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.17g", v))),
                                   std::string(buf, static_cast<size_t>(std::snprintf(buf, sizeof buf, "%.3f", v)))}) {
      SCOPED_TRACE(text);
      const std::optional<NumberTextRange> range = numberTextRange(text);
      if (!range) continue;  // an exponent beyond the simple cases
      const double d = parsed(text);
      EXPECT_LE(range->low, d);
      EXPECT_GE(range->high, d);
      // The width may be at most 1e-4 of |d|, with a tiny absolute slack for d of zero.
      EXPECT_LE(range->high - range->low, std::abs(d) * 1e-4 + 1e-300);
    }
  }
}

TEST(NumberPrefilterTest, RangeOfWrittenNumbers) {
  struct Case {
    const char* text;
    bool read;
    double value;  // inside the range when read
  };
  // "0.49999999999999999999" converts to 0.5, and "9007199254740993", one above 2^53, converts to
  // 2^53, so the range must hold the converted double rather than the written digits.
  const Case cases[] = {
      {"0", true, 0},          {"-0", true, 0},           {"0.000", true, 0},        {"12", true, 12},
      {"-1.5e3", true, -1500}, {"2E-5", true, 2e-5},      {"1234567.89", true, 1234567.89},
      {"0.49999999999999999999", true, 0.5},              {"9007199254740993", true, 9007199254740992.0},
      {"1e23", false, 0},      {"", false, 0},            {"-", false, 0},           {"01", false, 0},
      {"1.", false, 0},        {".5", false, 0},          {"1e", false, 0},          {"1e+", false, 0},
      {"--1", false, 0},       {"1-2", false, 0},         {"1e00001", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<NumberTextRange> range = numberTextRange(c.text);
    ASSERT_EQ(range.has_value(), c.read);
    if (!c.read) continue;
    EXPECT_LE(range->low, c.value);
    EXPECT_GE(range->high, c.value);
  }
}

TEST(NumberPrefilterTest, RejectsOnlyNumbersOnTheWrongSide) {
  // The array images list values in this column order, so val is the third element.
  const std::vector<Column> columns = {{"id", "INT"}, {"Name", "TEXT"}, {"val", "FLOAT"}};
  using Op = NumberBound::Op;
  struct Case {
    NumberBound bound;
    const char* image;
    bool rejected;
  };
  // False means the row is left to the full test. "VAL" finds val whatever its case, and the comma
  // inside "a,b" must not shift val's position.
  const Case cases[] = {
      {{"VAL", Op::Less, 0.1}, R"([1,"a,b",0.5])", true},
      {{"val", Op::Less, 0.1}, R"([1,"a,b",0.05])", false},
      {{"val", Op::Less, 0.5}, R"([1,"x",0.49999999999999999999])", false},  // too close to tell
      {{"val", Op::LessEqual, 0.5}, R"([1,"x",0.5])", false},
      {{"val", Op::Greater, 0.5}, R"([1,"x",0.5])", false},  // its bound itself: left to the full test
      {{"val", Op::Greater, 0.5}, R"([1,"x",0.4])", true},
      {{"val", Op::GreaterEqual, 0.5}, R"([1,"x",-7e2])", true},
      {{"val", Op::Equal, 0.5}, R"([1,"x",0.6])", true},
      {{"val", Op::Equal, 0.5}, R"([1,"x",5e-1])", false},
      {{"val", Op::Less, 0.1}, R"([1,"x",null])", false},
      {{"val", Op::Less, 0.1}, R"([1,"x","0.5"])", false},
      {{"val", Op::Less, 0.1}, R"({"id":1,"val":0.5})", false},  // the object form is read whole
      {{"id", Op::Equal, 3}, R"([4,"x",0.5])", true},
      {{"id", Op::Equal, 3}, R"([ 4 , "x", 0.5])", true},
      {{"val", Op::Less, 0.1}, R"([1, "x" , 0.5 ] )", true},
      {{"val", Op::Less, 0.1}, R"([1,"x",0.5x])", false},  // not a number: the full read refuses it
      {{"name", Op::Equal, 3}, R"([3,4,0.5])", false},  // a text column: never judged here
      {{"missing", Op::Equal, 3}, R"([4,"x",0.5])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // Built from a span holding only this case's bound.
    const NumberPrefilter prefilter(std::span<const NumberBound>(&c.bound, 1), columns);
    EXPECT_EQ(prefilter.rejects(c.image), c.rejected);
  }
}

}  // namespace
}  // namespace korvex
