// Readers of number texts: whole texts only, no blanks around them (trim first where a caller
// allows them).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace korvex {

// A decimal signed 64-bit integer: optional sign, then digits only. None when the text is not one
// or does not fit.
std::optional<int64_t> parseInt64Text(std::string_view s);

// A 64-bit float in decimal or hexadecimal (0x…p…) notation with optional sign and exponent, or
// one of the words inf, infinity (optionally signed) and nan in any letter case. None when the
// text is not a number or lies beyond the float range; a value too small for the range reads as
// zero of its sign.
std::optional<double> parseFloat64Text(std::string_view s);

// Why a float text was refused: it is no number, or a number too large for the float range.
enum class NumberTextError : uint8_t { Syntax, Range };

// parseFloat64Text, telling the two refusals apart.
std::expected<double, NumberTextError> readFloat64Text(std::string_view s);

// Whether every '_' of a number text (sign and base prefix 0b, 0o, 0x allowed) stands between two
// digits, or between the base prefix and a digit: "1_000" and "0x_ff" pass, "_1", "1__0" and "1_"
// do not. A text without underscores passes.
bool underscoresSeparateDigits(std::string_view s);

}  // namespace korvex
