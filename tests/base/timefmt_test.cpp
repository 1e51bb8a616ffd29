/*
 * Checks RFC 3339 formatting and parsing of TimePoint. The three formatters differ only in the
 * fraction: none, nanoseconds with trailing zeros trimmed, or exactly three digits.
 * TimeZone::Local depends on the process's TZ variable, so the tests that use it set TZ through
 * TimefmtZone. Parse errors are compared word for word, and a final test formats and then parses
 * to show the nano form round-trips.
 */
#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace korvex {
namespace {

// Sets the process's time zone for one test and restores it afterwards.
class TimefmtZone {
 public:
  // saved_ stays empty when TZ was unset, so the destructor removes the variable instead of
  // restoring a value.
  explicit TimefmtZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // tzset runs after each change so the C library rereads TZ before the next local conversion.
  ~TimefmtZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Takes nanoseconds since the Unix epoch. If TimePoint's tick is coarser than a nanosecond,
// duration_cast truncates toward zero.
TimePoint timefmtAt(int64_t unixNanos) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(unixNanos)));
}

int64_t timefmtNanos(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// 2026-12-14T14:33:12Z
constexpr int64_t kTimefmtBase = 1797258792LL * 1'000'000'000;

// The nano form trims trailing zeros, so 120000000 ns prints as .12 and a whole second prints no
// fraction. The millis form always has three digits and cuts rather than rounds, so 999999 ns
// gives .000. Half a second before the epoch prints the previous second plus .5.
TEST(TimefmtTest, UtcForms) {
  struct Case {
    int64_t nanos;
    const char* plain;
    const char* nano;
    const char* millis;
  };
  const Case cases[] = {
      {kTimefmtBase + 123456789, "2026-12-14T14:33:12Z", "2026-12-14T14:33:12.123456789Z",
       "2026-12-14T14:33:12.123Z"},
      {kTimefmtBase + 120000000, "2026-12-14T14:33:12Z", "2026-12-14T14:33:12.12Z", "2026-12-14T14:33:12.120Z"},
      {kTimefmtBase + 999999, "2026-12-14T14:33:12Z", "2026-12-14T14:33:12.000999999Z",
       "2026-12-14T14:33:12.000Z"},
      {kTimefmtBase, "2026-12-14T14:33:12Z", "2026-12-14T14:33:12Z", "2026-12-14T14:33:12.000Z"},
      {-500000000, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.500Z"},
      {951782400LL * 1'000'000'000, "2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    TimePoint t = timefmtAt(c.nanos);
    EXPECT_EQ(formatRfc3339(t, TimeZone::Utc), c.plain);
    EXPECT_EQ(formatRfc3339Nano(t, TimeZone::Utc), c.nano);
    EXPECT_EQ(formatRfc3339Millis(t, TimeZone::Utc), c.millis);
  }
}

// POSIX TZ strings count the offset west of UTC, so IST-5:30 is five and a half hours ahead:
// 14:33:12 plus 5:30 gives 20:03:12 with +05:30. XYZ-14 crosses into the next day. A zero offset
// prints Z, and the UTC result must not change as TZ changes.
TEST(TimefmtTest, LocalForms) {
  const TimePoint t = timefmtAt(kTimefmtBase + 120000000);
  struct Case {
    const char* tz;
    const char* plain;
    const char* nano;
    const char* millis;
  };
  const Case cases[] = {
      {"IST-5:30", "2026-12-14T20:03:12+05:30", "2026-12-14T20:03:12.12+05:30", "2026-12-14T20:03:12.120+05:30"},
      {"NST3:30", "2026-12-14T11:03:12-03:30", "2026-12-14T11:03:12.12-03:30", "2026-12-14T11:03:12.120-03:30"},
      {"UTC0", "2026-12-14T14:33:12Z", "2026-12-14T14:33:12.12Z", "2026-12-14T14:33:12.120Z"},
      {"XYZ-14", "2026-12-15T04:33:12+14:00", "2026-12-15T04:33:12.12+14:00", "2026-12-15T04:33:12.120+14:00"},
  };
  for (const auto& c : cases) {
    TimefmtZone zone(c.tz);
    EXPECT_EQ(formatRfc3339(t, TimeZone::Local), c.plain) << c.tz;
    EXPECT_EQ(formatRfc3339Nano(t, TimeZone::Local), c.nano) << c.tz;
    EXPECT_EQ(formatRfc3339Millis(t, TimeZone::Local), c.millis) << c.tz;
    EXPECT_EQ(formatRfc3339(t, TimeZone::Utc), "2026-12-14T14:33:12Z");
  }
}

// The rule string adds summer daylight time, so one zone gives -05:00 in winter and -04:00 in
// summer. The offset is therefore found for each instant.
TEST(TimefmtTest, LocalOffsetFollowsDaylightSaving) {
  TimefmtZone zone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(formatRfc3339(timefmtAt(1767225600LL * 1'000'000'000), TimeZone::Local),
            "2025-12-31T19:00:00-05:00");  // 2026-01-01T00:00:00Z
  EXPECT_EQ(formatRfc3339(timefmtAt(1782864000LL * 1'000'000'000), TimeZone::Local),
            "2026-06-30T20:00:00-04:00");  // 2026-07-01T00:00:00Z
}

// Parsing accepts a comma before the fraction, drops digits past the ninth and allows a one-digit
// hour. The offset is subtracted to reach UTC, so +03:00 takes three hours off the base.
TEST(TimefmtTest, Parse) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  const Case cases[] = {
      {"2026-12-14T14:33:12Z", kTimefmtBase},
      {"2026-12-14T14:33:12.5+03:00", kTimefmtBase + 500000000 - 3 * 3600LL * 1'000'000'000},
      {"2026-12-14T14:33:12,123456789123-05:30",
       kTimefmtBase + 123456789 + (5 * 3600LL + 30 * 60) * 1'000'000'000},
      {"2026-12-14T4:33:12Z", kTimefmtBase - 10 * 3600LL * 1'000'000'000},  // one-digit hour
      {"2024-02-29T00:00:00Z", 1709164800LL * 1'000'000'000},
      {"1969-12-31T23:59:59.5Z", -500000000},
  };
  for (const auto& c : cases) {
    auto t = parseRfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().message();
    EXPECT_EQ(timefmtNanos(*t), c.nanos) << c.text;
  }
}

// Layout errors name the unparsed remainder and the layout element expected there. Range errors
// and trailing text are reported after the layout has matched, so their messages leave the layout
// out.
TEST(TimefmtTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"abc", R"(parsing time "abc" as "2006-01-02T15:04:05Z07:00": cannot parse "abc" as "2006")"},
      {"20a4-01-01T00:00:00Z",
       R"(parsing time "20a4-01-01T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "20a4-01-01T00:00:00Z" as "2006")"},
      {"2026-12-14", R"(parsing time "2026-12-14" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2026-1-14T00:00:00Z",
       R"(parsing time "2026-1-14T00:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-14T00:00:00Z" as "01")"},
      {"2026-12-14 14:33:12Z",
       R"(parsing time "2026-12-14 14:33:12Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 14:33:12Z" as "T")"},
      {"2026-12-14T14:33:12",
       R"(parsing time "2026-12-14T14:33:12" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2026-12-14T14:33:12+0300",
       R"(parsing time "2026-12-14T14:33:12+0300" as "2006-01-02T15:04:05Z07:00": cannot parse "+0300" as "Z07:00")"},
      {"2026-12-14T14:33:12z",
       R"(parsing time "2026-12-14T14:33:12z" as "2006-01-02T15:04:05Z07:00": cannot parse "z" as "Z07:00")"},
      {"2026-12-14T14:33:12Z trailing", R"(parsing time "2026-12-14T14:33:12Z trailing": extra text: " trailing")"},
      {"2026-13-01T00:00:00Z", R"(parsing time "2026-13-01T00:00:00Z": month out of range)"},
      {"2026-02-30T00:00:00Z", R"(parsing time "2026-02-30T00:00:00Z": day out of range)"},
      {"2026-01-00T00:00:00Z", R"(parsing time "2026-01-00T00:00:00Z": day out of range)"},
      {"2026-01-01T24:00:00Z", R"(parsing time "2026-01-01T24:00:00Z": hour out of range)"},
      {"2026-01-01T00:60:00Z", R"(parsing time "2026-01-01T00:60:00Z": minute out of range)"},
      {"2026-01-01T00:00:60Z", R"(parsing time "2026-01-01T00:00:60Z": second out of range)"},
      {"0001-01-01T00:00:00Z", R"(parsing time "0001-01-01T00:00:00Z": year outside of the range 1678 to 2261)"},
  };
  for (const auto& c : cases) {
    auto t = parseRfc3339(c.text);
    ASSERT_FALSE(t.has_value()) << c.text;
    EXPECT_EQ(t.error().message(), c.error);
  }
}

// One nanosecond before the epoch and a +05:30 local zone are included, so a negative count, a
// full fraction and an offset that is not a whole hour must all survive the round trip.
TEST(TimefmtTest, NanoFormParsesBack) {
  TimefmtZone zone("IST-5:30");
  for (int64_t ns : {kTimefmtBase, kTimefmtBase + 1, kTimefmtBase + 123456789, int64_t{-1}}) {
    for (TimeZone z : {TimeZone::Utc, TimeZone::Local}) {
      auto t = parseRfc3339(formatRfc3339Nano(timefmtAt(ns), z));
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(timefmtNanos(*t), ns);
    }
  }
}

}  // namespace
}  // namespace korvex
