#include "base/text/trim.h"

namespace korvex {
namespace {

// Length of the white-space character that starts at s[i], or 0. Besides ASCII white space this
// covers the Unicode spaces (NEL, no-break space and the Z-category spaces), so texts pasted from
// other programs still read as numbers.
size_t trimSpaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2 || i + 1 >= s.size()) return 0;
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  if (i + 2 >= s.size()) return 0;
  unsigned char c2 = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;                       // U+1680
  if (c == 0xE2 && c1 == 0x80) {
    return (c2 <= 0x8A && c2 >= 0x80) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;  // U+2000…
  }
  if (c == 0xE2) return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;                       // U+205F
  if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;                       // U+3000
  return 0;
}

// Length of the white-space character that ends s, or 0.
size_t trimSpaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (trimSpaceAt(s, s.size() - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = trimSpaceAt(s, 0)) > 0) s.remove_prefix(n);
  while (!s.empty() && (n = trimSpaceBefore(s)) > 0) s.remove_suffix(n);
  return s;
}

}  // namespace korvex
