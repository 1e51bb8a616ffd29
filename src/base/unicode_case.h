// Unicode case mapping of UTF-8 text, rune by rune with the simple (one-to-one) mappings.
// Table and sequence names are case-insensitive through toLowerUnicode.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// Lower-cases every rune; bytes that are not valid UTF-8 are kept as they are.
std::string toLowerUnicode(std::string_view s);
// Upper-cases every rune; bytes that are not valid UTF-8 are kept as they are.
std::string toUpperUnicode(std::string_view s);

}  // namespace korvex
