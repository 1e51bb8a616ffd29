// Points in time as the expression engine reads and computes them: parsing a value into one, the
// calendar arithmetic of the date functions' modifiers, and their text forms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace korvex {

enum class ZoneKind : uint8_t { Utc, Fixed, Local };

// An instant with the zone it is shown in.
struct DateTime {
  int64_t sec = 0;   // seconds since 1970-01-01 00:00:00 UTC
  int32_t nsec = 0;  // 0 .. 999,999,999
  ZoneKind zone = ZoneKind::Utc;
  int32_t offset = 0;  // seconds east of UTC, for a Fixed zone
};

// The wall-clock reading of an instant in its zone.
struct CivilTime {
  int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int32_t nsec = 0;
  int weekday = 0;  // Sunday 0 .. Saturday 6
  int yearDay = 1;  // 1 .. 366
  int isoWeek = 1;
};

// Instants are kept within about a million years of 1970: enough for any calendar date anyone
// stores, and far from the ends of 64-bit arithmetic. Operations leaving that range fail.
inline constexpr int64_t kMaxAbsDateSeconds = int64_t{31556952} * 1000000;

CivilTime civilOf(const DateTime& t);

// The current time in UTC.
DateTime nowUtc();

// A point in time from a value: an integer (or a float, truncated) as seconds since the epoch in
// UTC; anything else by its default text, trimmed, in the first of these forms that accepts all
// of it: "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DDTHH:MM:SS" with Z or ±HH:MM, "YYYY-MM-DDTHH:MM:SS",
// "YYYY-MM-DD", "HH:MM:SS" (January 1 of year 0). The hour may have one digit and a fraction
// (after "." or ",") may follow the seconds. Forms without a zone are UTC.
std::optional<DateTime> parseAnyTimestamp(const Value& v);

// DATE, TIME and DATETIME: the first value is the start ("now" or a point in time), each further
// value a modifier ("utc", "localtime", "start of day|month|year", "N day|month|year|hour|minute|
// second" with an optional plural s). The result is text in the final zone ("YYYY-MM-DD",
// "HH:MM:SS", "YYYY-MM-DD HH:MM:SS"), or NULL when anything cannot be read.
Value evalSQLiteDatetime(std::string_view name, std::span<const Value> values);

// "YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DDTHH:MM:SSZ" (the last for an
// instant shown in UTC).
std::string formatDate(const DateTime& t);
std::string formatClock(const DateTime& t);
std::string formatDateTime(const DateTime& t);
std::string formatIsoUtc(const DateTime& t);

}  // namespace korvex
