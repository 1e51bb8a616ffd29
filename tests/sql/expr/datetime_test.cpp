// Points in time: parsing, EXTRACT, the date functions and their modifiers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "sql/expr/datetime.h"
#include "support/expr_test_support.h"

namespace korvex {
namespace {

using exprtest::evalDesc;

// One table row: the expression text, and the described result evalDesc must return, either a type
// word with the value or just NULL.
struct DtCase {
  const char* in;
  const char* want;
};

// Runs the body with the process's local zone set to a POSIX zone rule, then restores it.
class LocalZone {
 public:
  // getenv's pointer may be invalidated by the setenv below, so the old value is copied into old_
  // first. hadOld_ keeps an unset TZ apart from an empty one, so the destructor can restore
  // either.
  explicit LocalZone(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ; without it, local-time conversions could keep using the
    // previous zone.
    tzset();
  }
  // Puts back the exact earlier state, unsetting TZ when it was unset, and calls tzset again so
  // later tests see the original zone.
  ~LocalZone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(DateTime, DateFunctionsAndModifiers) {
  // UTC as the local zone keeps the results independent of the machine's own zone.
  LocalZone utc("UTC0");
  // Adding a month keeps the day number and lets it roll over: 2024-01-31 becomes February 31,
  // which is 2 days past February's 29 in 2024, so 2024-03-02, and 3 days past 28 in 2023. A
  // written offset keeps its wall clock unless 'utc' converts it, so 10:00+03:00 becomes 07:00,
  // and start of day at -05:30 is 05:30 UTC. Numbers are Unix seconds, 1700000000 being 2023-11-14
  // 22:13:20. Malformed modifiers, invalid dates and out-of-range amounts give NULL.
  const DtCase cases[] = {
      {"DATE('2024-01-31', '+1 month')", "text 2024-03-02"},
      {"DATE('2023-01-31', '+1 month')", "text 2023-03-03"},
      {"DATETIME('2024-01-01 10:00:00', '+90 minutes')", "text 2024-01-01 11:30:00"},
      {"DATETIME('2024-01-01T10:00:00+03:00', 'utc')", "text 2024-01-01 07:00:00"},
      {"DATETIME('2024-01-01T10:00:00+03:00')", "text 2024-01-01 10:00:00"},
      {"DATETIME('2024-01-01T10:00:00-05:30', 'start of day')", "text 2024-01-01 00:00:00"},
      {"DATETIME('2024-01-01T10:00:00-05:30', 'start of day', 'utc')", "text 2024-01-01 05:30:00"},
      {"DATE('2024-05-17', 'start of month')", "text 2024-05-01"},
      {"DATE('2024-05-17', 'start of year')", "text 2024-01-01"},
      {"DATETIME('2024-05-17 13:14:15', 'start of day')", "text 2024-05-17 00:00:00"},
      {"TIME('2024-01-01 23:59:59', '+1 second')", "text 00:00:00"},
      {"DATE('2024-01-01', '+1 fortnight')", "NULL"},
      {"DATE('2024-01-01', 'start  of day')", "NULL"},
      {"DATE('2024-01-01', '1 day extra')", "NULL"},
      {"DATE('2024-01-01', 'x days')", "NULL"},
      {"DATE()", "NULL"},
      {"DATE(NULL)", "NULL"},
      {"DATE(1700000000)", "text 2023-11-14"},
      {"DATETIME(1700000000.9)", "text 2023-11-14 22:13:20"},
      {"DATE('2024-03-01', '-1 day')", "text 2024-02-29"},
      {"DATE('2024-02-29', '+1 year')", "text 2025-03-01"},
      {"DATE('2024-01-01', ' +2 DAYS ')", "text 2024-01-03"},
      {"DATE('2024-01-01', '1.9 days')", "text 2024-01-02"},
      {"DATETIME('2024-01-01 00:00:00', '1.5 hours')", "text 2024-01-01 01:30:00"},
      {"DATETIME('2024-01-01 00:00:00', '-0.5 seconds')", "text 2023-12-31 23:59:59"},
      {"DATE('2024-01-01', '-13 months')", "text 2022-12-01"},
      {"TIME('12:30:45')", "text 12:30:45"},
      {"DATE('12:30:45')", "text 0000-01-01"},
      {"DATETIME('2024-01-01T10:00:00Z')", "text 2024-01-01 10:00:00"},
      {"DATETIME(' 2024-01-01T10:00:00.123456789Z ')", "text 2024-01-01 10:00:00"},
      {"DATETIME('2024-01-01 9:05:00')", "text 2024-01-01 09:05:00"},
      {"DATETIME('2024-01-01 10:00:00,5')", "text 2024-01-01 10:00:00"},
      {"DATE('2023-02-29')", "NULL"},
      {"DATE('2024-13-01')", "NULL"},
      {"DATE('2024-1-01')", "NULL"},
      {"DATETIME('2024-01-01 24:00:00')", "NULL"},
      {"DATETIME('2024-01-01 10:00:00.')", "NULL"},
      {"DATETIME('2024-01-01T10:00:00+0300')", "NULL"},
      // Out of the range of dates, or of durations: NULL rather than a wrapped-around date.
      {"DATE('2024-01-01', '1e18 days')", "NULL"},
      {"DATE('2024-01-01', '9223372036854775807 years')", "NULL"},
      {"DATE('2024-01-01', '1e12 hours')", "NULL"},
      {"DATE('2024-01-01', 'nan days')", "NULL"},
      {"DATE(9223372036854775807)", "NULL"},
      {"DATE('9999-12-31', '+1 day')", "text 10000-01-01"},
      {"DATE('0000-01-01', '-1 day')", "text -0001-12-31"},
  };
  // Streaming the input after a failure names the row that failed.
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

TEST(DateTime, LocalZoneModifiers) {
  // Central European time: +01:00 in winter, +02:00 from the last Sunday of March.
  LocalZone cet("CET-1CEST,M3.5.0,M10.5.0/3");
  // Summer time starts on 2024-03-31 under this rule. For the third row, 23:30 UTC on July 1 is
  // 01:30 on July 2 at +02:00; start of day gives 00:00 local on July 2, and 'utc' takes that back
  // to 22:00 on July 1. From 13:00 local on March 30, '+1 day' keeps 13:00, while '+24 hours'
  // lands at 12:00 UTC, which is 14:00 local.
  const DtCase cases[] = {
      {"DATETIME('2024-01-01 10:00:00', 'localtime')", "text 2024-01-01 11:00:00"},
      {"DATETIME('2024-07-01 10:00:00', 'localtime')", "text 2024-07-01 12:00:00"},
      {"DATETIME('2024-07-01 23:30:00', 'localtime', 'start of day', 'utc')", "text 2024-07-01 22:00:00"},
      // Calendar days keep the wall clock across the change; hours are exact durations.
      {"DATETIME('2024-03-30 12:00:00', 'localtime', '+1 day')", "text 2024-03-31 13:00:00"},
      {"DATETIME('2024-03-30 12:00:00', 'localtime', '+24 hours')", "text 2024-03-31 14:00:00"},
      // An offset that is the local zone's at that time is the local zone itself.
      {"DATETIME('2024-03-30T12:00:00+01:00', '+24 hours')", "text 2024-03-31 13:00:00"},
      {"DATETIME('2024-03-30T12:00:00+05:00', '+24 hours')", "text 2024-03-31 12:00:00"},
  };
  // For the +01:00 row, 11:00 UTC plus 24 hours is 11:00 UTC on the 31st, shown as 13:00 in summer
  // time. The +05:00 row is a fixed offset, so its wall clock simply moves one day.
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

TEST(DateTime, Extract) {
  LocalZone utc("UTC0");
  // Results are floats. Weeks are ISO weeks: Sunday 2021-01-03 still belongs to week 53 of the
  // previous year, and Monday 2024-12-30 opens week 1 of the next. dow counts Sunday as 0 and
  // Saturday as 6. The epoch of 03:00 at +03:00 is midnight UTC, 1704067200, while hour reads 3
  // from the written offset. -1.5 gives -1, and seconds come out whole. Unknown or space-padded
  // field names, unparsable input and a missing argument give NULL.
  const DtCase cases[] = {
      {"EXTRACT('year', '2024-03-15 10:20:30')", "float 2024"},
      {"EXTRACT('QUARTER', '2024-03-15')", "float 1"},
      {"EXTRACT('quarter', '2024-12-15')", "float 4"},
      {"EXTRACT('month', '2024-03-15')", "float 3"},
      {"EXTRACT('day', '2024-03-15')", "float 15"},
      {"EXTRACT('dow', '2024-03-17')", "float 0"},
      {"EXTRACT('dow', '2024-03-16')", "float 6"},
      {"EXTRACT('doy', '2024-12-31')", "float 366"},
      {"EXTRACT('week', '2024-01-01')", "float 1"},
      {"EXTRACT('week', '2021-01-03')", "float 53"},
      {"EXTRACT('week', '2024-12-30')", "float 1"},
      {"EXTRACT('hour', '2024-03-15 10:20:30')", "float 10"},
      {"EXTRACT('minute', '2024-03-15 10:20:30')", "float 20"},
      {"EXTRACT('second', '2024-03-15 10:20:30.9')", "float 30"},
      {"EXTRACT('epoch', 0)", "float 0"},
      {"EXTRACT('epoch', '2024-01-01T03:00:00+03:00')", "float 1704067200"},
      {"EXTRACT('hour', '2024-01-01T03:00:00+03:00')", "float 3"},
      {"EXTRACT('epoch', -1.5)", "float -1"},
      {"EXTRACT('century', '2024-01-01')", "NULL"},
      {"EXTRACT(' year', '2024-01-01')", "NULL"},
      {"EXTRACT('year', 'soon')", "NULL"},
      {"EXTRACT('year', NULL)", "NULL"},
      {"EXTRACT('year')", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

// Whether a described value is text of the given shape, 'd' standing for any digit.
bool hasShape(const std::string& described, std::string_view shape) {
  // The "text " prefix is five characters, so the total length must be exactly the shape's length
  // plus five; anything else fails before the per-character check.
  if (!described.starts_with("text ") || described.size() != shape.size() + 5) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char c = described[i + 5];
    // A 'd' accepts any ASCII digit; every other shape character must match literally.
    if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i]) return false;
  }
  return true;
}

// Clock values change between runs, so only the layout is checked. NOW gives the ISO form with T
// and Z, while DATE and DATETIME keep their own layouts even for 'now', whose text is trimmed and
// case-insensitive.
TEST(DateTime, ClockWords) {
  const char* iso = "dddd-dd-ddTdd:dd:ddZ";
  EXPECT_TRUE(hasShape(evalDesc("NOW()"), iso));
  EXPECT_TRUE(hasShape(evalDesc("current_timestamp"), iso));
  EXPECT_TRUE(hasShape(evalDesc("CURRENT_DATE"), "dddd-dd-dd"));
  EXPECT_TRUE(hasShape(evalDesc("CURRENT_TIME()"), "dd:dd:dd"));
  // The arguments of the clock words are not looked at.
  EXPECT_TRUE(hasShape(evalDesc("NOW(1, 2)"), iso));
  EXPECT_TRUE(hasShape(evalDesc("DATE('now')"), "dddd-dd-dd"));
  EXPECT_TRUE(hasShape(evalDesc("DATETIME(' NOW ', '+1 day')"), "dddd-dd-dd dd:dd:dd"));
}

TEST(DateTime, ParseAnyTimestamp) {
  LocalZone utc("UTC0");
  // The -01:00 offset puts the UTC time an hour later, at 2024-03-01 00:59:59, which is 1709254799
  // seconds; the .5 is kept as 500000000 nanoseconds.
  auto t = parseAnyTimestamp(Value("2024-02-29T23:59:59.5-01:00"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->sec, 1709254799);
  EXPECT_EQ(t->nsec, 500000000);
  // formatDateTime shows the wall clock as written and formatIsoUtc the UTC instant; neither shows
  // the fraction.
  EXPECT_EQ(formatDateTime(*t), "2024-02-29 23:59:59");
  EXPECT_EQ(formatIsoUtc(*t), "2024-03-01T00:59:59Z");
  // NULL, a boolean and NaN give no timestamp; the integer -1 is one second before the epoch.
  EXPECT_FALSE(parseAnyTimestamp(Value()).has_value());
  EXPECT_FALSE(parseAnyTimestamp(Value(true)).has_value());
  EXPECT_FALSE(parseAnyTimestamp(Value(std::nan(""))).has_value());
  auto neg = parseAnyTimestamp(Value(int64_t{-1}));
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(formatDateTime(*neg), "1969-12-31 23:59:59");
}

}  // namespace
}  // namespace korvex
