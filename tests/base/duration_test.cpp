/*
 * Checks duration text in both directions. formatDuration gives an hour-minute-second form.
 * parseDuration reads signed sequences of number-and-unit pairs, and reports failures as errors
 * whose message quotes the input. A final case feeds formatted text back through the parser to
 * confirm that no nanoseconds are lost.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex {
namespace {

using std::chrono::nanoseconds;

TEST(DurationTest, Text) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  // Below one second the largest fitting unit among ns, µs and ms is used, with trailing zeros
  // trimmed. From one minute up, hours are not folded into days. For example, 90061001000000 ns is
  // 25h plus 1m plus 1.001s. The min value prints ...808, one nanosecond more than max.
  const Case cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {7, "7ns"},
      {1500, "1.5\u00b5s"},
      {850000, "850\u00b5s"},
      {12500000, "12.5ms"},
      {1500000000, "1.5s"},
      {-1500000000, "-1.5s"},
      {59999999999, "59.999999999s"},
      {60000000000, "1m0s"},
      {123500000000, "2m3.5s"},
      {3600000000000, "1h0m0s"},
      {90061001000000, "25h1m1.001s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(DurationTest, Parse) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // Fractions scale by their unit. For example, 3.000000001h is 3 × 3600e9 ns plus 1e-9 × 3600e9,
  // giving 10800000003600. Digits finer than a nanosecond are dropped. A bare zero needs no unit,
  // and the sign applies to the whole text.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"7ns", 7},
      {"1us", 1000},
      {"1\u00b5s", 1000},  // micro sign
      {"1\u03bcs", 1000},  // Greek mu
      {"300ms", 300000000},
      {".5s", 500000000},
      {"5.s", 5000000000},
      {"-1.5s", -1500000000},
      {"+2m", 120000000000},
      {"1.5h", 5400000000000},
      {"1h30m", 5400000000000},
      {"2h45m0.5s", 9900500000000},
      {"3.000000001h", 10800000003600},
      {"1.0000000000000000000000001s", 1000000000},  // excess fraction digits ignored
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
}

TEST(DurationTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The unit is the run of characters up to the next digit or dot, so "h-" and "s " are reported
  // as units. The unit is quoted with escapes. A value one past the int64 range is an invalid
  // duration rather than a unit error.
  const Case cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"-", R"(time: invalid duration "-")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1..5s", R"(time: missing unit in duration "1..5s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"5", R"(time: missing unit in duration "5")"},
      {"1h5", R"(time: missing unit in duration "1h5")"},
      {"5d", R"(time: unknown unit "d" in duration "5d")"},
      {"1h-2m", R"(time: unknown unit "h-" in duration "1h-2m")"},
      {"1s ", R"(time: unknown unit "s " in duration "1s ")"},
      {"5\xd0\xb4", R"(time: unknown unit "\xd0\xb4" in duration "5\xd0\xb4")"},
      {"5\"", R"(time: unknown unit "\"" in duration "5\"")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
  };
  for (const auto& c : cases) {
    auto d = parseDuration(c.text);
    ASSERT_FALSE(d.has_value()) << c.text;
    EXPECT_EQ(d.error().message(), c.error);
  }
}

// The negative case is 1h2m3s plus 1ns, which needs all nine fraction digits to come back exact.
TEST(DurationTest, TextParsesBack) {
  for (int64_t ns : {int64_t{1}, int64_t{999}, int64_t{1001}, int64_t{850000}, int64_t{12345678},
                     int64_t{86399999999999}, int64_t{-3723000000001}}) {
    auto d = parseDuration(formatDuration(nanoseconds(ns)));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->count(), ns);
  }
}

}  // namespace
}  // namespace korvex
