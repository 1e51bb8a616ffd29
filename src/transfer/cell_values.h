// Typing the cells of delimited text, and the ASCII case-insensitive comparison of column names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/value.h"

namespace korvex {

// The typed value of one delimited cell: the empty text and "null" (any case) give null; "true"
// and "false" (any case) booleans; then a 64-bit integer, then a float; anything else stays the
// text exactly as read.
Value coerceImportValue(std::string_view cell);

// An optional sign and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<int64_t> tryParseInt(std::string_view text);

// After an optional sign, digits and at most one point (at least one digit) up to the first "e"
// or "E"; the number is then read from the start — fraction, then exponent with optional sign and
// digits — and whatever follows it is ignored ("1e5abc" is 100000). An exponent without digits
// ("1e", "1e+") or a magnitude beyond the float range is no float.
std::optional<double> tryParseFloat(std::string_view text);

// Equal up to the letter case of ASCII letters; bytes of 128 and above must match exactly.
bool equalsFoldFast(std::string_view a, std::string_view b);
// The same comparison, made by lowering the ASCII letters of both texts first.
bool foldEqual(std::string_view a, std::string_view b);

}  // namespace korvex
