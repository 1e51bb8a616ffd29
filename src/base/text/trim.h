// Trimming: each function removes one set of characters from the ends of a text, and is named by
// that set. The result is a view into the argument.
#pragma once

#include <string_view>

namespace korvex {

// Whether a rune is Unicode white space: the ASCII white space, NEL, the no-break space and the
// space, line and paragraph separators (U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool isSpaceRune(char32_t r);

// The text without the Unicode white space (isSpaceRune) around it, so texts pasted from other
// programs still read as numbers and names. Bytes of invalid UTF-8 are never white space.
std::string_view trimWhiteSpace(std::string_view s);

// The text without the six ASCII white-space bytes (isAsciiSpace) around it.
std::string_view trimAsciiSpace(std::string_view s);

// The text without any of the bytes of `set` at its start, its end or both ends.
std::string_view trimLeftBytes(std::string_view s, std::string_view set);
std::string_view trimRightBytes(std::string_view s, std::string_view set);
std::string_view trimBytes(std::string_view s, std::string_view set);

}  // namespace korvex
