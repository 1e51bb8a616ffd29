// Unicode case mapping of UTF-8 text, rune by rune with the simple (one-to-one) mappings.
// Table and sequence names are case-insensitive through toLowerUnicode.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// Lower-cases every rune; bytes that are not valid UTF-8 are kept as they are.
std::string toLowerUnicode(std::string_view s);
// toLowerUnicode of `s` as a view: `s` itself when no byte can change (ASCII without capitals),
// else the lowered text, kept in `buf`. For hot comparisons that are mostly lower-case already.
std::string_view lowerUnicodeView(std::string_view s, std::string& buf);
// Upper-cases every rune; bytes that are not valid UTF-8 are kept as they are.
std::string toUpperUnicode(std::string_view s);

}  // namespace korvex
