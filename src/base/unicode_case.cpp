/*
 * Maps UTF-8 text to lower or upper case rune by rune: one template copies the text, maps its
 * leading ASCII run in place, then decodes the rest, mapping each rune through an ICU function and
 * keeping invalid bytes; lowerUnicodeView skips the copy when nothing can change.
 */
#include "base/unicode_case.h"

#include <unicode/uchar.h>

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace korvex {
namespace {

template <UChar32 (*Map)(UChar32), char (*MapAscii)(char)>
std::string mapCase(std::string_view s) {
  // The ASCII run at the start, mostly the whole text, is mapped in place in one pass.
  std::string out(s);
  size_t i = 0;
  for (; i < out.size() && static_cast<unsigned char>(out[i]) < 0x80; ++i) out[i] = MapAscii(out[i]);
  if (i == out.size()) return out;
  // Keep only the mapped ASCII prefix and append the rest rune by rune, since a mapped rune may
  // change byte width.
  out.resize(i);
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(MapAscii(static_cast<char>(c)));
      ++i;
      continue;
    }
    DecodedRune r = decodeRune(s, i);
    // An encoded U+FFFD is wider than one byte, so only a lone invalid byte takes this path.
    if (r.width <= 1 && r.rune == 0xFFFD) {  // an invalid byte: keep it
      out.push_back(s[i]);
      ++i;
      continue;
    }
    appendRune(out, static_cast<char32_t>(Map(static_cast<UChar32>(r.rune))));
    i += static_cast<size_t>(r.width);
  }
  return out;
}

}  // namespace

std::string toLowerUnicode(std::string_view s) { return mapCase<u_tolower, asciiLower>(s); }

std::string_view lowerUnicodeView(std::string_view s, std::string& buf) {
  for (char c : s) {
    // Any non-ASCII byte may change, so "abc" returns `s` itself while "Abc" fills `buf` with
    // "abc".
    if (static_cast<unsigned char>(c) >= 0x80 || isAsciiUpper(c)) {
      buf = toLowerUnicode(s);
      return buf;
    }
  }
  return s;
}
std::string toUpperUnicode(std::string_view s) { return mapCase<u_toupper, asciiUpper>(s); }

}  // namespace korvex
