// Duration text: the "1h2m3.5s" form our settings, logs and replies use, and its parser.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

// "0s", "7ns", "850µs" (U+00B5), "12.5ms", "1.5s", "2m3.5s", "1h0m0s", "-1.5s": below one second a
// single unit with a fraction; from one second on hours, minutes and seconds, the larger units only
// when non-zero, the seconds' fraction without trailing zeros.
void appendDuration(std::string& out, std::chrono::nanoseconds d);
std::string formatDuration(std::chrono::nanoseconds d);

// Parses a signed sequence of decimal numbers, each with an optional fraction and a unit suffix
// ("300ms", "-1.5h", "2h45m"); units ns, us, µs (U+00B5), μs (U+03BC), ms, s, m, h. A bare "0" is
// zero. Errors: `time: invalid duration "x"`, `time: missing unit in duration "5"`,
// `time: unknown unit "d" in duration "5d"`; the quoted texts escape `"` and `\` with a backslash
// and every byte of a control or non-ASCII character as \xNN.
Result<std::chrono::nanoseconds> parseDuration(std::string_view text);

}  // namespace korvex
