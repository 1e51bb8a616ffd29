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

bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && matchFoldAsciiAt(a, 0, b);
}

bool matchFoldAsciiAt(std::string_view text, size_t pos, std::string_view word) {
  if (pos > text.size() || word.size() > text.size() - pos) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (asciiLower(text[pos + k]) != asciiLower(word[k])) return false;
  }
  return true;
}

size_t findFoldAscii(std::string_view text, std::string_view sought, size_t from) {
  if (from > text.size() || sought.size() > text.size() - from) return std::string_view::npos;
  for (size_t i = from; i + sought.size() <= text.size(); ++i) {
    if (matchFoldAsciiAt(text, i, sought)) return i;
  }
  return std::string_view::npos;
}

}  // namespace korvex
