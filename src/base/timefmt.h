// RFC 3339 time text, in UTC or in the process's local time zone.
//
// The offset is written "Z" whenever it is zero (also for local time in a zone at UTC) and
// "+03:00" / "-05:30" otherwise. Fractions are truncated, never rounded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

using TimePoint = std::chrono::system_clock::time_point;

enum class TimeZone { Utc, Local };

// "2006-01-02T15:04:05Z07:00": whole seconds.
void appendRfc3339(std::string& out, TimePoint t, TimeZone zone);
std::string formatRfc3339(TimePoint t, TimeZone zone);

// "2006-01-02T15:04:05.999999999Z07:00": up to nine fraction digits, trailing zeros dropped, no point
// when the fraction is zero.
void appendRfc3339Nano(std::string& out, TimePoint t, TimeZone zone);
std::string formatRfc3339Nano(TimePoint t, TimeZone zone);

// "2006-01-02T15:04:05.000Z07:00": exactly three fraction digits.
void appendRfc3339Millis(std::string& out, TimePoint t, TimeZone zone);
std::string formatRfc3339Millis(TimePoint t, TimeZone zone);

// The local zone's offset from UTC at `t`, in seconds east.
int localUtcOffsetSeconds(TimePoint t);

// Parses "2006-01-02T15:04:05Z07:00" text, with an optional fraction of up to nine significant
// digits after the seconds ("." or ","), into the instant it names. The hour may have one digit;
// every other field has a fixed width. Failures read like
// `parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006"`,
// `parsing time "2024-13-01T00:00:00Z": month out of range`, or `...: extra text: "x"`. Instants a
// TimePoint cannot hold (before 1678 or after 2261, such as the zero time "0001-01-01T00:00:00Z")
// are refused with `...: year outside of the range 1678 to 2261`.
Result<TimePoint> parseRfc3339(std::string_view text);

}  // namespace korvex
