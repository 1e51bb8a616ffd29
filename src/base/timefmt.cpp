/*
 * Formats time points as RFC 3339 text and parses that text back. timeAppend splits nanoseconds
 * since the epoch into floored seconds and a sub-second part, applies the local or zero offset,
 * turns the day count into a civil date and writes date, time, the fraction chosen by TimeFraction
 * and the offset; the public append and format functions only choose zone and fraction.
 * parseRfc3339 reads the layout element by element, range-checks each field and builds the time
 * point with timeDaysFromCivil.
 */
#include "base/timefmt.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"

#include <time.h>

#include <cstdint>


namespace korvex {
namespace {

constexpr int64_t kTimeNanosPerSecond = 1'000'000'000;
// 9'223'372'036 is the int64 nanosecond limit in whole seconds; one second less on each side keeps
// secs * 10^9 plus up to 999'999'999 nanoseconds inside int64.
constexpr int64_t kTimeMinSeconds = -9'223'372'036 + 1;  // whole seconds a TimePoint can hold
constexpr int64_t kTimeMaxSeconds = 9'223'372'036 - 1;
constexpr std::string_view kTimeRfc3339Layout = "2006-01-02T15:04:05Z07:00";

int64_t timeFloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates toward zero; this rounds toward minus infinity instead, so
  // timeFloorDiv(-1, 86400) is -1 and a time just before 1970 lands on the previous day.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Proleptic Gregorian calendar date of a day count since 1970-01-01 (H. Hinnant's algorithm).
void timeCivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Shifting by 719468 days counts from 0000-03-01, so each era of 146097 days (400 years) starts
  // in March and the leap day falls at the end of its year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year, since the computed year starts in March; z
  // = 0 gives 1970-01-01.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

int64_t timeDaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool timeIsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned timeDaysIn(unsigned month, int64_t year) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && timeIsLeap(year) ? 29 : days[month - 1];
}

void timeAppend2(std::string& out, unsigned v) {
  out.push_back(char('0' + v / 10));
  out.push_back(char('0' + v % 10));
}

// Writes the date, the time of day and (by `fraction`) the sub-second part, then the offset.
enum class TimeFraction { None, Trimmed, Millis };

void timeAppend(std::string& out, TimePoint t, TimeZone zone, TimeFraction fraction) {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const int64_t secs = timeFloorDiv(ns, kTimeNanosPerSecond);
  const auto nanos = static_cast<uint32_t>(ns - secs * kTimeNanosPerSecond);
  // The local offset is looked up for t itself, so daylight saving in effect at that instant
  // applies.
  const int offset = zone == TimeZone::Local ? localUtcOffsetSeconds(t) : 0;
  const int64_t local = secs + offset;
  const int64_t days = timeFloorDiv(local, 86400);
  const auto sod = static_cast<unsigned>(local - days * 86400);
  int64_t year;
  unsigned month, day;
  timeCivilFromDays(days, year, month, day);

  if (year < 0) {
    out.push_back('-');
    year = -year;
  }
  char ybuf[24];
  int yn = 0;
  // Digits are collected lowest first and padded to at least four, so year 5 prints 0005 and year
  // -5 prints -0005; years above 9999 keep all their digits.
  for (int64_t y = year; y > 0 || yn < 4; y /= 10) ybuf[yn++] = char('0' + y % 10);
  while (yn > 0) out.push_back(ybuf[--yn]);
  out.push_back('-');
  timeAppend2(out, month);
  out.push_back('-');
  timeAppend2(out, day);
  out.push_back('T');
  timeAppend2(out, sod / 3600);
  out.push_back(':');
  timeAppend2(out, sod / 60 % 60);
  out.push_back(':');
  timeAppend2(out, sod % 60);

  if (fraction == TimeFraction::Millis) {
    // Always three digits, truncated: 1'500'000 ns gives .001.
    unsigned ms = nanos / 1'000'000;
    out.push_back('.');
    out.push_back(char('0' + ms / 100));
    timeAppend2(out, ms % 100);
  } else if (fraction == TimeFraction::Trimmed && nanos != 0) {
    char digits[9];
    uint32_t v = nanos;
    for (int i = 8; i >= 0; --i) {
      digits[i] = char('0' + v % 10);
      v /= 10;
    }
    // Trailing zeros are cut, so 120'000'000 ns prints .12; the loop ends because nanos is
    // non-zero, leaving at least one digit.
    int n = 9;
    while (digits[n - 1] == '0') --n;
    out.push_back('.');
    out.append(digits, size_t(n));
  }

  if (offset == 0) {
    out.push_back('Z');
    return;
  }
  // Leftover seconds of the offset are dropped; -19800 s gives mins = -330 and prints -05:30.
  int mins = offset / 60;
  if (mins < 0) {
    out.push_back('-');
    mins = -mins;
  } else {
    out.push_back('+');
  }
  timeAppend2(out, unsigned(mins / 60));
  out.push_back(':');
  timeAppend2(out, unsigned(mins % 60));
}

// ---- parsing ----

bool timeDigit(std::string_view s, size_t i) { return i < s.size() && isAsciiDigit(s[i]); }

// The message names the whole value, the fixed layout, the unread rest and the expected element:
// for "2024-1-05T…" it reports cannot parse "1-05T…" as "01".
Error timeCannotParse(std::string_view value, std::string_view valueElem, std::string_view layoutElem) {
  return Error("parsing time " + quotedBytes(value) + " as " + quotedBytes(kTimeRfc3339Layout) +
               ": cannot parse " + quotedBytes(valueElem) + " as " + quotedBytes(layoutElem));
}

Error timeParseMessage(std::string_view value, std::string_view message) {
  return Error("parsing time " + quotedBytes(value) + std::string(message));
}

// Reads a two-digit number (one digit allowed when !fixed) from the front of `s`.
bool timeGetNum(std::string_view& s, bool fixed, int& out) {
  // With fixed set a lone digit fails; otherwise "7:" reads 7 and leaves ":". Only the hour is
  // read unfixed.
  if (!timeDigit(s, 0)) return false;
  if (!timeDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

std::string timeFormatted(TimePoint t, TimeZone zone, TimeFraction fraction) {
  std::string out;
  timeAppend(out, t, zone, fraction);
  return out;
}

}  // namespace

// localtime_r applies the process's time zone; when it fails the offset is taken as zero, and
// formatting then prints Z.
int localUtcOffsetSeconds(TimePoint t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  struct tm tm {};
  if (localtime_r(&secs, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

void appendRfc3339(std::string& out, TimePoint t, TimeZone zone) {
  timeAppend(out, t, zone, TimeFraction::None);
}

std::string formatRfc3339(TimePoint t, TimeZone zone) { return timeFormatted(t, zone, TimeFraction::None); }

void appendRfc3339Nano(std::string& out, TimePoint t, TimeZone zone) {
  timeAppend(out, t, zone, TimeFraction::Trimmed);
}

std::string formatRfc3339Nano(TimePoint t, TimeZone zone) { return timeFormatted(t, zone, TimeFraction::Trimmed); }

void appendRfc3339Millis(std::string& out, TimePoint t, TimeZone zone) {
  timeAppend(out, t, zone, TimeFraction::Millis);
}

std::string formatRfc3339Millis(TimePoint t, TimeZone zone) { return timeFormatted(t, zone, TimeFraction::Millis); }

Result<TimePoint> parseRfc3339(std::string_view text) {
  // Walks the layout element by element; on failure the error names the element and the value
  // text still unread at its start.
  std::string_view v = text;
  auto literal = [&](char c) -> bool {
    if (v.empty() || v[0] != c) return false;
    v.remove_prefix(1);
    return true;
  };
  auto outOfRange = [&](std::string_view what) {
    return fail(timeParseMessage(text, ": " + std::string(what) + " out of range"));
  };

  if (v.size() < 4 || !timeDigit(v, 0) || !timeDigit(v, 1) || !timeDigit(v, 2) || !timeDigit(v, 3)) {
    return fail(timeCannotParse(text, v, "2006"));
  }
  const int64_t year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);

  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!literal('-')) return fail(timeCannotParse(text, v, "-"));
  std::string_view hold = v;
  if (!timeGetNum(v, true, month)) return fail(timeCannotParse(text, hold, "01"));
  if (month < 1 || month > 12) return outOfRange("month");
  if (!literal('-')) return fail(timeCannotParse(text, v, "-"));
  hold = v;
  if (!timeGetNum(v, true, day)) return fail(timeCannotParse(text, hold, "02"));
  // Day 0 and days past the month's end pass here and are refused after the offset and trailing
  // text are checked, so those errors are reported first.
  if (day > 31) return outOfRange("day");
  if (!literal('T')) return fail(timeCannotParse(text, v, "T"));
  hold = v;
  if (!timeGetNum(v, false, hour)) return fail(timeCannotParse(text, hold, "15"));
  if (hour >= 24) return outOfRange("hour");
  if (!literal(':')) return fail(timeCannotParse(text, v, ":"));
  hold = v;
  if (!timeGetNum(v, true, minute)) return fail(timeCannotParse(text, hold, "04"));
  if (minute >= 60) return outOfRange("minute");
  if (!literal(':')) return fail(timeCannotParse(text, v, ":"));
  hold = v;
  if (!timeGetNum(v, true, second)) return fail(timeCannotParse(text, hold, "05"));
  if (second >= 60) return outOfRange("second");

  // A fraction is accepted after the seconds; digits past the ninth are read but ignored.
  int64_t nanos = 0;
  // A separator counts as a fraction only when a digit follows: "05.Z" leaves ".Z", which then
  // fails as the offset.
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && timeDigit(v, 1)) {
    size_t n = 1;
    int kept = 0;
    for (; timeDigit(v, n); ++n) {
      if (kept < 9) {
        nanos = nanos * 10 + (v[n] - '0');
        ++kept;
      }
    }
    // Scales to nine digits: ".5" gives 500'000'000 ns and ".1234567891" keeps 123'456'789.
    for (; kept < 9; ++kept) nanos *= 10;
    v.remove_prefix(n);
  }

  hold = v;
  int offset = 0;
  if (!v.empty() && v[0] == 'Z') {
    v.remove_prefix(1);
  } else {
    int oh = 0, om = 0;
    // The offset must be exactly ±hh:mm; hh and mm are separate views, so timeGetNum reads them
    // without moving v.
    std::string_view hh = v.size() >= 6 ? v.substr(1, 2) : std::string_view();
    std::string_view mm = v.size() >= 6 ? v.substr(4, 2) : std::string_view();
    if (v.size() < 6 || v[3] != ':' || (v[0] != '+' && v[0] != '-') || !timeGetNum(hh, true, oh) ||
        !timeGetNum(mm, true, om)) {
      return fail(timeCannotParse(text, hold, "Z07:00"));
    }
    offset = (oh * 60 + om) * 60;
    if (v[0] == '-') offset = -offset;
    v.remove_prefix(6);
  }
  if (!v.empty()) return fail(timeParseMessage(text, ": extra text: " + quotedBytes(v)));
  // February 29 passes only in leap years, for example 2024 but not 2100.
  if (day < 1 || unsigned(day) > timeDaysIn(unsigned(month), year)) return outOfRange("day");

  const int64_t days = timeDaysFromCivil(year, unsigned(month), unsigned(day));
  // Example: 1970-01-02T00:00:00+01:00 gives 86400 - 3600 = 82800 seconds.
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  // A time point counts nanoseconds in 64 bits (years 1678 to 2261); refuse rather than wrap.
  if (secs < kTimeMinSeconds || secs > kTimeMaxSeconds) {
    return fail(timeParseMessage(text, ": year outside of the range 1678 to 2261"));
  }
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(
      std::chrono::nanoseconds(secs * kTimeNanosPerSecond + nanos)));
}

}  // namespace korvex
