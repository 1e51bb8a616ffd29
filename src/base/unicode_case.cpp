#include "base/unicode_case.h"

#include <unicode/uchar.h>

#include "base/gofmt.h"

namespace korvex {
namespace {

template <UChar32 (*Map)(UChar32), char (*MapAscii)(char)>
std::string mapCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(MapAscii(static_cast<char>(c)));
      ++i;
      continue;
    }
    DecodedRune r = decodeRune(s, i);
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

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

std::string toLowerUnicode(std::string_view s) { return mapCase<u_tolower, lowerAscii>(s); }

std::string_view lowerUnicodeView(std::string_view s, std::string& buf) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z')) {
      buf = toLowerUnicode(s);
      return buf;
    }
  }
  return s;
}
std::string toUpperUnicode(std::string_view s) { return mapCase<u_toupper, upperAscii>(s); }

}  // namespace korvex
