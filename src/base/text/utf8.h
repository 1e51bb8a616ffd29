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

}  // namespace korvex
