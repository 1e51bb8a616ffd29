// UTF-8 decoding and encoding, one rune at a time, by the rule every text form of ours relies on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // kRuneError with width 1 for a byte that does not start a valid sequence
  int width;      // bytes consumed, at least 1
};

// Decodes the rune starting at s[pos] (pos < s.size()). Overlong forms, surrogates and values above
// U+10FFFF are invalid; an invalid sequence yields (U+FFFD, 1) so callers step one byte at a time.
DecodedRune decodeRune(std::string_view s, size_t pos);

// Appends the UTF-8 encoding of a valid rune.
void appendRune(std::string& out, char32_t r);

// Decodes the rune that ends s (s not empty) by the same rule: (U+FFFD, 1) when the last bytes
// are no complete valid sequence.
DecodedRune decodeLastRune(std::string_view s);

// Whether every byte belongs to a valid sequence.
bool isValidUtf8(std::string_view s);

// The text with every byte that belongs to no valid sequence replaced by U+FFFD (one replacement
// per byte, so a character count of the result equals runeCount of the text).
std::string replaceInvalidUtf8(std::string_view s);

// The number of runes, each invalid byte counting as one.
size_t runeCount(std::string_view s);

}  // namespace korvex
