/*
 * Implements SQLite-style date functions over DateTime, an instant in seconds and nanoseconds
 * since the Unix epoch plus a zone kind: UTC, a fixed offset or the process's local zone. Text is
 * parsed by trying a fixed list of layouts in order. dtFromWall turns the parsed wall reading into
 * an instant, and modifiers then shift it. civilOf converts the instant back to calendar fields
 * for formatting. Calendar arithmetic works on day counts with floor division, so pre-1970
 * instants and out-of-range fields normalise consistently. An instant outside ±kMaxAbsDateSeconds
 * gives nullopt, which evalSQLiteDatetime answers as NULL.
 */
#include "sql/expr/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/float_text.h"

namespace korvex {
namespace {

// Rounds toward negative infinity. dtFloorDiv(-1, 86400) is -1 where / gives 0, and dtFloorMod(-1,
// 86400) is 86399, so the last second before 1970 falls on the previous day at 23:59:59.
int64_t dtFloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t dtFloorMod(int64_t a, int64_t b) { return a - dtFloorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12, any day count).
int64_t dtDaysFromCivil(int64_t y, int m, int64_t d) {
  // The year is shifted to start in March, so the leap day is the last day of its year. Traced for
  // 2000-03-01: era 5, yoe 0, doy 0, doe 0, giving 730485 - 719468 = 11017 days. For 1970-01-01 it
  // gives 0.
  y -= m <= 2;
  const int64_t era = dtFloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void dtCivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // This is the inverse of dtDaysFromCivil. The 719468 shift counts days from 0000-03-01, so mp 0
  // is March and mp 10 and 11 are January and February of the following year.
  z += 719468;
  const int64_t era = dtFloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

bool dtIsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int dtDaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1..12 here; callers pass months that were already validated or normalised.
  return month == 2 && dtIsLeap(year) ? 29 : kDays[month - 1];
}

bool dtInRange(int64_t sec) { return sec >= -kMaxAbsDateSeconds && sec <= kMaxAbsDateSeconds; }

// The local zone's offset at an instant, in seconds east.
int32_t dtLocalOffset(int64_t sec) {
  time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  // A failed local conversion is answered as offset 0, the same as UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int32_t>(tm.tm_gmtoff);
}

int32_t dtOffsetOf(const DateTime& t) {
  switch (t.zone) {
    case ZoneKind::Utc: return 0;
    case ZoneKind::Fixed: return t.offset;
    // The local offset is looked up at the instant itself, so daylight-saving changes show up per
    // instant.
    case ZoneKind::Local: return dtLocalOffset(t.sec);
  }
  return 0;
}

// The instant of a wall-clock reading in a zone; the fields may be out of their ranges and are
// normalised (month 14 is February of the next year, day 0 the last day of the month before).
// Fails when the arithmetic or the result leaves the supported range.
std::optional<DateTime> dtFromWall(int64_t year, int64_t month, int64_t day, int64_t hour,
                                   int64_t minute, int64_t second, int64_t nsec, const DateTime& zoneOf) {
  // With every field bounded by 2^40, the largest term is day*86400, about 9.5e16, which stays
  // well below the int64 limit of about 9.2e18.
  constexpr int64_t kLimit = int64_t{1} << 40;  // far beyond any valid date, far below overflow
  if (std::abs(year) > kLimit || std::abs(month) > kLimit || std::abs(day) > kLimit ||
      std::abs(hour) > kLimit || std::abs(minute) > kLimit || std::abs(second) > kLimit) {
    return std::nullopt;
  }
  // Month 14 gives m0 13, year + 1 and m 2. Month 0 gives m0 -1, year - 1 and m 12.
  int64_t m0 = month - 1;
  year += dtFloorDiv(m0, 12);
  int m = static_cast<int>(dtFloorMod(m0, 12)) + 1;
  second += dtFloorDiv(nsec, 1000000000);
  nsec = dtFloorMod(nsec, 1000000000);
  // Days beyond the month simply carry over: January day 32 is February 1, and day 0 is the last
  // day of the previous month.
  int64_t days = dtDaysFromCivil(year, m, 1) + (day - 1);
  int64_t wall = days * 86400 + hour * 3600 + minute * 60 + second;
  DateTime out = zoneOf;
  out.nsec = static_cast<int32_t>(nsec);
  switch (zoneOf.zone) {
    case ZoneKind::Utc:
      out.sec = wall;
      break;
    case ZoneKind::Fixed:
      out.sec = wall - zoneOf.offset;
      break;
    case ZoneKind::Local: {
      // The offset in force at the instant; near a change the first guess may be off by it.
      int32_t off = dtLocalOffset(wall);
      int64_t utc = wall - off;
      int32_t off2 = dtLocalOffset(utc);
      // When the offset at the guessed UTC instant differs from the first guess, the reading lies
      // near a change, and the second offset is applied to the wall time instead.
      out.sec = off2 == off ? utc : wall - off2;
      break;
    }
  }
  // The range check comes after the zone shift, so it applies to the final instant.
  if (!dtInRange(out.sec)) return std::nullopt;
  return out;
}

void dtAppendNum(std::string& out, int64_t v, int width) {
  // The sign goes before the zero padding, so -5 with width 4 gives "-0005".
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  std::string digits = std::to_string(v);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

void dtAppendDate(std::string& out, const CivilTime& c) {
  dtAppendNum(out, c.year, 4);
  out.push_back('-');
  dtAppendNum(out, c.month, 2);
  out.push_back('-');
  dtAppendNum(out, c.day, 2);
}

void dtAppendClock(std::string& out, const CivilTime& c) {
  dtAppendNum(out, c.hour, 2);
  out.push_back(':');
  dtAppendNum(out, c.minute, 2);
  out.push_back(':');
  dtAppendNum(out, c.second, 2);
}

// ---- parsing ----

struct DtFields {
  // These defaults are what a form fills only in part: a clock alone parses as 0000-01-01 at that
  // time.
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
  bool utcZ = false;
  bool hasOffset = false;
  int32_t offset = 0;
};

bool dtDigit(std::string_view s, size_t i) { return i < s.size() && isAsciiDigit(s[i]); }

bool dtTwoDigits(std::string_view s, size_t& i, int& out) {
  if (!dtDigit(s, i) || !dtDigit(s, i + 1)) return false;
  out = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  return true;
}

bool dtExpect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

bool dtParseDate(std::string_view s, size_t& i, DtFields& f) {
  if (!(dtDigit(s, i) && dtDigit(s, i + 1) && dtDigit(s, i + 2) && dtDigit(s, i + 3))) return false;
  f.year = (s[i] - '0') * 1000 + (s[i + 1] - '0') * 100 + (s[i + 2] - '0') * 10 + (s[i + 3] - '0');
  i += 4;
  return dtExpect(s, i, '-') && dtTwoDigits(s, i, f.month) && f.month >= 1 && f.month <= 12 &&
         dtExpect(s, i, '-') && dtTwoDigits(s, i, f.day);
}

bool dtParseClock(std::string_view s, size_t& i, DtFields& f) {
  if (!dtDigit(s, i)) return false;
  // The hour may have one or two digits, so "9:05:00" is accepted; minutes and seconds need
  // exactly two.
  f.hour = s[i++] - '0';
  if (dtDigit(s, i)) f.hour = f.hour * 10 + (s[i++] - '0');
  if (f.hour > 23) return false;
  if (!dtExpect(s, i, ':') || !dtTwoDigits(s, i, f.minute) || f.minute > 59) return false;
  if (!dtExpect(s, i, ':') || !dtTwoDigits(s, i, f.second) || f.second > 59) return false;
  // A fraction needs a digit after '.' or ','. Only nine digits count and any further digits are
  // skipped: ".5" gives 500000000 ns.
  if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && dtDigit(s, i + 1)) {
    ++i;
    int64_t ns = 0;
    int n = 0;
    for (; dtDigit(s, i); ++i, ++n) {
      if (n < 9) ns = ns * 10 + (s[i] - '0');
    }
    for (; n < 9; ++n) ns *= 10;
    f.nsec = static_cast<int32_t>(ns);
  }
  return true;
}

bool dtParseZone(std::string_view s, size_t& i, DtFields& f) {
  if (i < s.size() && s[i] == 'Z') {
    ++i;
    f.utcZ = true;
    return true;
  }
  // The text must hold at least "+hh:mm" from i. Offsets of up to 24 hours and 60 minutes pass the
  // check, and "+05:30" gives 19800 seconds.
  if (s.size() - i < 6 || s[i + 3] != ':') return false;
  char sign = s[i];
  size_t j = i + 1;
  int hh = 0, mm = 0;
  if (!dtTwoDigits(s, j, hh)) return false;
  ++j;
  if (!dtTwoDigits(s, j, mm)) return false;
  if (hh > 24 || mm > 60 || (sign != '+' && sign != '-')) return false;
  f.hasOffset = true;
  f.offset = (hh * 60 + mm) * 60 * (sign == '-' ? -1 : 1);
  i = j;
  return true;
}

enum class DtForm { SpaceDateTime, IsoZoned, IsoZ, Iso, DateOnly, ClockOnly };

bool dtTryForm(std::string_view s, DtForm form, DtFields& f) {
  size_t i = 0;
  f = DtFields{};
  switch (form) {
    case DtForm::SpaceDateTime:
      if (!dtParseDate(s, i, f) || !dtExpect(s, i, ' ') || !dtParseClock(s, i, f)) return false;
      break;
    case DtForm::IsoZoned:
      if (!dtParseDate(s, i, f) || !dtExpect(s, i, 'T') || !dtParseClock(s, i, f) ||
          !dtParseZone(s, i, f)) {
        return false;
      }
      break;
    case DtForm::IsoZ:
      if (!dtParseDate(s, i, f) || !dtExpect(s, i, 'T') || !dtParseClock(s, i, f) ||
          !dtExpect(s, i, 'Z')) {
        return false;
      }
      f.utcZ = true;
      break;
    case DtForm::Iso:
      if (!dtParseDate(s, i, f) || !dtExpect(s, i, 'T') || !dtParseClock(s, i, f)) return false;
      break;
    case DtForm::DateOnly:
      if (!dtParseDate(s, i, f)) return false;
      break;
    case DtForm::ClockOnly:
      if (!dtParseClock(s, i, f)) return false;
      break;
  }
  // The whole text must be consumed, and the day must fit the month: 2023-02-29 is rejected,
  // 2024-02-29 accepted.
  if (i != s.size()) return false;
  return f.day >= 1 && f.day <= dtDaysIn(f.month, f.year);
}

std::optional<DateTime> dtFromSeconds(int64_t sec) {
  if (!dtInRange(sec)) return std::nullopt;
  return DateTime{sec, 0, ZoneKind::Utc, 0};
}

std::optional<DateTime> dtParseText(std::string_view s) {
  // The forms are tried in this order and the first full match wins.
  static constexpr DtForm kForms[] = {DtForm::SpaceDateTime, DtForm::IsoZoned, DtForm::IsoZ,
                                      DtForm::Iso,           DtForm::DateOnly, DtForm::ClockOnly};
  DtFields f;
  for (DtForm form : kForms) {
    if (!dtTryForm(s, form, f)) continue;
    DateTime utc;
    auto t = dtFromWall(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nsec, utc);
    if (!t) return std::nullopt;
    if (f.hasOffset) {
      // The seconds move back by the offset, e.g. 7200 for "+02:00", to reach the instant.
      t->sec -= f.offset;
      // An offset that is the local zone's at that instant is taken as the local zone itself.
      if (dtLocalOffset(t->sec) == f.offset) {
        t->zone = ZoneKind::Local;
      } else {
        t->zone = ZoneKind::Fixed;
        t->offset = f.offset;
      }
    }
    return t;
  }
  return std::nullopt;
}

// Splits at runs of white space; false unless there are exactly two words.
bool dtTwoWords(std::string_view s, std::string_view& a, std::string_view& b) {
  std::string_view words[3];
  int n = 0;
  size_t i = 0;
  while (i < s.size()) {
    i = skipAsciiSpace(s, i);
    if (i >= s.size()) break;
    size_t j = i;
    while (j < s.size() && !isAsciiSpace(s[j])) ++j;
    // A third word ends the scan at once.
    if (n == 2) return false;
    words[n++] = s.substr(i, j - i);
    i = j;
  }
  if (n != 2) return false;
  a = words[0];
  b = words[1];
  return true;
}

std::optional<DateTime> dtAddCalendar(const DateTime& t, int64_t years, int64_t months, int64_t days) {
  CivilTime c = civilOf(t);
  int64_t y, m, d;
  // Each sum is checked for int64 overflow before dtFromWall bounds and normalises it.
  if (__builtin_add_overflow(c.year, years, &y) || __builtin_add_overflow(int64_t{c.month}, months, &m) ||
      __builtin_add_overflow(int64_t{c.day}, days, &d)) {
    return std::nullopt;
  }
  // The wall clock is rebuilt in t's own zone and then normalised. For example, 2024-01-31 plus 1
  // month gives February 31, which becomes 2024-03-02.
  return dtFromWall(y, m, d, c.hour, c.minute, c.second, c.nsec, t);
}

std::optional<DateTime> dtAddNanos(const DateTime& t, double n, double unitNanos) {
  double total = n * unitNanos;
  // Beyond the span of a 64-bit count of nanoseconds (about 292 years) there is no duration.
  if (!(std::fabs(total) < 9.2e18)) return std::nullopt;
  int64_t ns = static_cast<int64_t>(total);
  // Whole seconds come from truncating division and the remainder is floored together with t.nsec.
  // For example, -1.5 s from nsec 0 gives sec - 1 - 1 and nsec 500000000, a total of -1.5 s.
  int64_t allNs = int64_t{t.nsec} + ns % 1000000000;
  DateTime out = t;
  out.sec = t.sec + ns / 1000000000 + dtFloorDiv(allNs, 1000000000);
  out.nsec = static_cast<int32_t>(dtFloorMod(allNs, 1000000000));
  if (!dtInRange(out.sec)) return std::nullopt;
  return out;
}

std::optional<DateTime> dtApplyModifier(const DateTime& t, const Value& modValue) {
  // The modifier is trimmed and lower-cased, so " Start Of Day " matches "start of day".
  std::string mod = toLowerUnicode(trimWhiteSpace(defaultText(modValue)));
  if (mod == "utc") {
    // Both "utc" and "localtime" change only the zone, so the same instant is rendered
    // differently; the instant itself stays the same.
    DateTime out = t;
    out.zone = ZoneKind::Utc;
    return out;
  }
  if (mod == "localtime") {
    DateTime out = t;
    out.zone = ZoneKind::Local;
    return out;
  }
  if (mod == "start of day" || mod == "start of month" || mod == "start of year") {
    CivilTime c = civilOf(t);
    int month = mod == "start of year" ? 1 : c.month;
    int day = mod == "start of day" ? c.day : 1;
    // Midnight is taken in t's own zone.
    return dtFromWall(c.year, month, day, 0, 0, 0, 0, t);
  }
  std::string_view num, unit;
  if (!dtTwoWords(mod, num, unit)) return std::nullopt;
  FloatText f = parseFloatText(num);
  if (f.status != FloatTextStatus::Ok || !std::isfinite(f.value)) return std::nullopt;
  // A trailing 's' is dropped, so "3 days" and "3 day" are the same modifier.
  if (unit.ends_with('s')) unit.remove_suffix(1);
  if (unit == "day" || unit == "month" || unit == "year") {
    // Calendar amounts are truncated ("1.9 days" adds 1 day), while hours, minutes and seconds
    // keep their fractions.
    double whole = std::trunc(f.value);
    if (std::fabs(whole) > 1e15) return std::nullopt;  // far beyond any date
    int64_t k = static_cast<int64_t>(whole);
    if (unit == "day") return dtAddCalendar(t, 0, 0, k);
    if (unit == "month") return dtAddCalendar(t, 0, k, 0);
    return dtAddCalendar(t, k, 0, 0);
  }
  if (unit == "hour") return dtAddNanos(t, f.value, 3600e9);
  if (unit == "minute") return dtAddNanos(t, f.value, 60e9);
  if (unit == "second") return dtAddNanos(t, f.value, 1e9);
  return std::nullopt;
}

}  // namespace

CivilTime civilOf(const DateTime& t) {
  // The zone offset turns the instant into a wall reading. The floor then places negative wall
  // seconds on the previous day with secs in 0..86399.
  int64_t wall = t.sec + dtOffsetOf(t);
  int64_t days = dtFloorDiv(wall, 86400);
  int64_t secs = wall - days * 86400;
  CivilTime c;
  dtCivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nsec = t.nsec;
  // Day 0 gives 4, so the weekday count runs 0 = Sunday through 6 = Saturday.
  c.weekday = static_cast<int>(dtFloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  c.yearDay = static_cast<int>(days - dtDaysFromCivil(c.year, 1, 1)) + 1;
  // ISO 8601: the week belongs to the year of its Thursday.
  int64_t thursday = days - (c.weekday + 6) % 7 + 3;
  int64_t ty;
  int tm, td;
  dtCivilFromDays(thursday, ty, tm, td);
  c.isoWeek = static_cast<int>((thursday - dtDaysFromCivil(ty, 1, 1)) / 7) + 1;
  return c;
}

DateTime nowUtc() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Flooring keeps nsec in 0..999999999 even for clocks before the epoch.
  return DateTime{dtFloorDiv(ns, 1000000000), static_cast<int32_t>(dtFloorMod(ns, 1000000000)),
                  ZoneKind::Utc, 0};
}

std::optional<DateTime> parseAnyTimestamp(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return dtFromSeconds(v.int64());
    case ValueKind::Uint64:
      // Values above the limit are rejected before the cast, so they cannot wrap.
      if (v.uint64() > static_cast<uint64_t>(kMaxAbsDateSeconds)) return std::nullopt;
      return dtFromSeconds(static_cast<int64_t>(v.uint64()));
    case ValueKind::Float64: {
      double d = std::trunc(v.float64());
      // The negated comparison also rejects NaN.
      if (!(std::fabs(d) <= static_cast<double>(kMaxAbsDateSeconds))) return std::nullopt;
      return dtFromSeconds(static_cast<int64_t>(d));
    }
    case ValueKind::Null:
      return std::nullopt;
    default:
      // Any other kind is read through its text form.
      return dtParseText(trimWhiteSpace(defaultText(v)));
  }
}

Value evalSQLiteDatetime(std::string_view name, std::span<const Value> values) {
  if (values.empty()) return Value();
  std::optional<DateTime> t;
  std::string first = defaultText(values[0]);
  // Only "now", in any case and with blanks around, takes the current time; every other first
  // argument, numbers included, goes through parseAnyTimestamp.
  if (toLowerUnicode(trimWhiteSpace(first)) == "now") {
    t = nowUtc();
  } else {
    t = parseAnyTimestamp(values[0]);
  }
  // Modifiers apply left to right, and the first one that fails ends the loop with NULL.
  for (size_t i = 1; t && i < values.size(); ++i) t = dtApplyModifier(*t, values[i]);
  if (!t) return Value();
  // name is compared exactly; any name other than "DATE" or "TIME" gives date and time together.
  if (name == "DATE") return Value(formatDate(*t));
  if (name == "TIME") return Value(formatClock(*t));
  return Value(formatDateTime(*t));
}

std::string formatDate(const DateTime& t) {
  std::string out;
  dtAppendDate(out, civilOf(t));
  return out;
}

std::string formatClock(const DateTime& t) {
  std::string out;
  dtAppendClock(out, civilOf(t));
  return out;
}

std::string formatDateTime(const DateTime& t) {
  CivilTime c = civilOf(t);
  std::string out;
  dtAppendDate(out, c);
  out.push_back(' ');
  dtAppendClock(out, c);
  return out;
}

std::string formatIsoUtc(const DateTime& t) {
  DateTime u = t;
  // The zone is forced to UTC, so every input zone renders the same instant; the nanoseconds are
  // not written.
  u.zone = ZoneKind::Utc;
  CivilTime c = civilOf(u);
  std::string out;
  dtAppendDate(out, c);
  out.push_back('T');
  dtAppendClock(out, c);
  out.push_back('Z');
  return out;
}

}  // namespace korvex
