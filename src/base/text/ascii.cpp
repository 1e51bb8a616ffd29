#include "base/text/ascii.h"

namespace korvex {

std::string toAsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

std::string toAsciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

size_t findFoldAscii(std::string_view text, std::string_view sought, size_t from) {
  if (from > text.size() || sought.size() > text.size() - from) return std::string_view::npos;
  for (size_t i = from; i + sought.size() <= text.size(); ++i) {
    if (matchFoldAsciiAt(text, i, sought)) return i;
  }
  return std::string_view::npos;
}

}  // namespace korvex
