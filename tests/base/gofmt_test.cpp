/*
 * Checks the float and plain-value formatters against fixed expected strings. Each double has
 * three text forms. The JSON form switches to an exponent outside [1e-6, 1e21). The v form
 * switches at decimal exponents below -4 or from 6 up. The plain form never uses an exponent.
 * Non-finite values are rejected by the JSON path but have named texts elsewhere.
 */
#include "base/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex {
namespace {

// A nullptr in plain marks a value whose plain form is not checked.
struct GofmtFloatCase {
  double value;
  const char* json;
  const char* v;
  const char* plain;
};

TEST(GofmtTest, FloatForms) {
  // The v form pads its exponent to two digits ("1e-07"), while JSON does not ("1e-7").
  // 12345678901234567890.0 keeps only the shortest round-trip digits, then zero-fills to
  // 12345678901234567000.
  const GofmtFloatCase cases[] = {
      {0.0, "0", "0", "0"},
      {-0.0, "-0", "-0", "-0"},
      {5.0, "5", "5", "5"},
      {-1.0, "-1", "-1", "-1"},
      {3.14, "3.14", "3.14", "3.14"},
      {0.1, "0.1", "0.1", "0.1"},
      {1e6, "1000000", "1e+06", "1000000"},
      {100000.0, "100000", "100000", "100000"},
      {123456.0, "123456", "123456", "123456"},
      {999999.0, "999999", "999999", "999999"},
      {123456789.0, "123456789", "1.23456789e+08", "123456789"},
      {1e20, "100000000000000000000", "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21", "1000000000000000000000"},
      {1.5e300, "1.5e+300", "1.5e+300", nullptr},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {1e-5, "0.00001", "1e-05", "0.00001"},
      {1.5e-5, "0.000015", "1.5e-05", "0.000015"},
      {0.000001, "0.000001", "1e-06", "0.000001"},
      {1e-7, "1e-7", "1e-07", "0.0000001"},
      {1.5e-7, "1.5e-7", "1.5e-07", "0.00000015"},
      {2.5e-10, "2.5e-10", "2.5e-10", "0.00000000025"},
      {5e-324, "5e-324", "5e-324", nullptr},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308", nullptr},
      {12345678901234567890.0, "12345678901234567000", "1.2345678901234567e+19", "12345678901234567000"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string json;
    EXPECT_TRUE(appendFloatJson(json, c.value));
    EXPECT_EQ(json, c.json) << c.v;
    EXPECT_EQ(formatFloatV(c.value), c.v);
    if (c.plain != nullptr) {
      EXPECT_EQ(formatFloatPlain(c.value), c.plain) << c.v;
    }
  }
}

// appendFloatJson returns false for NaN and both infinities, leaving the buffer untouched, so a
// caller can report the error with unsupportedFloatText instead.
TEST(GofmtTest, NonFiniteFloats) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string out = "x";
  EXPECT_FALSE(appendFloatJson(out, nan));
  EXPECT_FALSE(appendFloatJson(out, inf));
  EXPECT_EQ(out, "x");  // nothing appended
  EXPECT_EQ(unsupportedFloatText(nan), "json: unsupported value: NaN");
  EXPECT_EQ(unsupportedFloatText(inf), "json: unsupported value: +Inf");
  EXPECT_EQ(unsupportedFloatText(-inf), "json: unsupported value: -Inf");
  EXPECT_EQ(formatFloatV(nan), "NaN");
  EXPECT_EQ(formatFloatV(inf), "+Inf");
  EXPECT_EQ(formatFloatV(-inf), "-Inf");
  EXPECT_EQ(formatFloatPlain(-inf), "-Inf");
}

// The list includes values on both sides of the 1e21 switch and a subnormal. Each JSON text must
// parse back with strtod to the identical double.
TEST(GofmtTest, FloatJsonRoundTrips) {
  // The JSON form must read back as the same double whatever the magnitude.
  for (double v : {1.0 / 3, 2.0 / 3 * 1e-8, 6.02214076e23, 9.999999999999999e20, 1e21 - 65536,
                   123.456e-9, 4.9406564584124654e-320}) {
    std::string s;
    ASSERT_TRUE(appendFloatJson(s, v));
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

// formatV picks its form from the argument type. A double such as 1e6 goes through the float v
// form, giving "1e+06". Strings pass through unchanged.
TEST(GofmtTest, PlainValues) {
  EXPECT_EQ(formatV(nullptr), "<nil>");
  EXPECT_EQ(formatV(true), "true");
  EXPECT_EQ(formatV(false), "false");
  EXPECT_EQ(formatV(int64_t{-5}), "-5");
  EXPECT_EQ(formatV(42), "42");
  EXPECT_EQ(formatV(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(formatV(uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(formatV(1e6), "1e+06");
  EXPECT_EQ(formatV("text as is"), "text as is");
  EXPECT_EQ(formatV(std::string("s")), "s");
}

}  // namespace
}  // namespace korvex
