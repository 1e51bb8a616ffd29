/*
 * Tests the text parsers for int64 and float64 values, and the check on where underscores may sit.
 * The int64 parser accepts only an optional sign and ASCII digits within range. The float parser
 * tells syntax failures from range failures and accepts hexadecimal floats with a binary exponent
 * as well as infinity names. It reads too-small values as signed zero.
 */
#include "base/text/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace korvex {
namespace {

TEST(NumbersTest, Int64) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Both limits parse exactly, and one step past either gives no value rather than a wrapped one.
  const Case cases[] = {
      {"0", 0},
      {"+42", 42},
      {"-0042", -42},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},    // one past the largest
      {"-9223372036854775809", std::nullopt},   // one past the smallest
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},   // no blanks: callers trim
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt64Text(c.text), c.want) << c.text;
}

TEST(NumbersTest, Float64) {
  struct Case {
    std::string text;
    double want;  // NaN: refused as no number; +-HUGE_VAL with `range`: refused as too large
    bool range = false;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double bad = std::nan("");
  const Case cases[] = {
      {"1.5", 1.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {"+1e3", 1000.0},
      {"1E-2", 0.01},
      {"0x1p4", 16.0},
      {"-0X.8p1", -1.0},
      {"Inf", inf},
      {"-INFINITY", -inf},
      {"1e400", bad, true},
      {"-0x1p2000", bad, true},
      {"1e-400", 0.0},        // too small reads as zero
      {"-1e-400", -0.0},
      {"0e999999999", 0.0},   // zeros never overflow
      {"", bad},
      {"+", bad},
      {".", bad},
      {"e5", bad},
      {"1e", bad},
      {"0x10", bad},          // a hexadecimal mantissa needs its exponent
      {"0xp1", bad},
      {"-nan", bad},          // nan takes no sign
      {"nan(1)", bad},
      {"infinite", bad},
      {" 1", bad},
      {"1,5", bad},
      {"1_0", bad},
      {"\xc2\xbd", bad},      // VULGAR FRACTION ONE HALF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::expected<double, NumberTextError> got = readFloat64Text(c.text);
    // A NaN expectation marks refused text: readFloat64Text must name the reason, and
    // parseFloat64Text must give no value.
    if (std::isnan(c.want)) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.range ? NumberTextError::Range : NumberTextError::Syntax);
      EXPECT_FALSE(parseFloat64Text(c.text).has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
    // The sign is checked on its own because -0.0 compares equal to 0.0.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.want));
    EXPECT_EQ(parseFloat64Text(c.text), c.want);
  }
}

TEST(NumbersTest, NanKeepsItsStoredBitPattern) {
  for (std::string_view text : {"nan", "NaN", "NAN"}) {
    std::optional<double> v = parseFloat64Text(text);
    ASSERT_TRUE(v.has_value()) << text;
    // The bits are compared because NaN never equals itself; each spelling must give the same
    // pattern.
    EXPECT_EQ(std::bit_cast<uint64_t>(*v), uint64_t{0x7FF8000000000001}) << text;
  }
}

TEST(NumbersTest, UnderscoresSeparateDigits) {
  struct Case {
    const char* text;
    bool ok;
  };
  // An underscore is accepted only between two digits or right after a base prefix, and a digit
  // must follow it; an empty string passes.
  const Case cases[] = {
      {"", true},        {"12", true},       {"1_000", true},    {"-1_0", true},
      {"0x_ff", true},   {"0XA_B", true},    {"0b_1_0", true},   {"0o7_7", true},
      {"1.5_0e1_0", true},
      {"_1", false},     {"1_", false},      {"1__0", false},    {"+_1", false},
      {"1_.5", false},   {"1._5", false},    {"0xf_g", false},   {"12_ab", false},
      {"0x_", false},
  };
  for (const auto& c : cases) EXPECT_EQ(underscoresSeparateDigits(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace korvex
