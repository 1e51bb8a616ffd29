/*
 * Trims text by narrowing views, never copying. trimWhiteSpace decodes runes from each end and
 * stops at the first one isSpaceRune rejects, trimAsciiSpace works byte by byte, and the set-based
 * trims use find_first_not_of and find_last_not_of, with trimBytes applying the left trim before
 * the right.
 */
#include "base/text/trim.h"

#include <unicode/uchar.h>

#include "base/text/ascii.h"
#include "base/text/utf8.h"

namespace korvex {

bool isSpaceRune(char32_t r) {
  if (r < 0x80) return isAsciiSpace(static_cast<char>(r));
  // Values above U+10FFFF are refused before the ICU lookup, so they never count as space.
  return r <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(r));
}

// Bytes of invalid UTF-8 decode as U+FFFD, which is no space.
std::string_view trimWhiteSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = decodeRune(s, 0);
    if (!isSpaceRune(r.rune)) break;
    s.remove_prefix(static_cast<size_t>(r.width));
  }
  while (!s.empty()) {
    DecodedRune r = decodeLastRune(s);
    if (!isSpaceRune(r.rune)) break;
    s.remove_suffix(static_cast<size_t>(r.width));
  }
  return s;
}

std::string_view trimAsciiSpace(std::string_view s) {
  while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimLeftBytes(std::string_view s, std::string_view set) {
  size_t start = s.find_first_not_of(set);
  // A text made only of set bytes yields an empty view positioned at the end of s.
  return start == std::string_view::npos ? s.substr(s.size()) : s.substr(start);
}

std::string_view trimRightBytes(std::string_view s, std::string_view set) {
  size_t last = s.find_last_not_of(set);
  return last == std::string_view::npos ? s.substr(0, 0) : s.substr(0, last + 1);
}

std::string_view trimBytes(std::string_view s, std::string_view set) {
  return trimRightBytes(trimLeftBytes(s, set), set);
}

}  // namespace korvex
