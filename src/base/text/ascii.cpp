#include "base/text/ascii.h"

#include <algorithm>
#include <cstring>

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
  if (sought.empty()) return from;
  // Candidates are the places of the first byte in either case, which memchr finds many bytes
  // at a time: statements searched this way run to megabytes of INSERT values.
  const size_t lastStart = text.size() - sought.size();
  auto next = [&](char c, size_t at) {
    if (at > lastStart) return std::string_view::npos;
    const void* hit = std::memchr(text.data() + at, c, lastStart + 1 - at);
    return hit == nullptr ? std::string_view::npos : size_t(static_cast<const char*>(hit) - text.data());
  };
  const char lower = asciiLower(sought[0]);
  const char upper = asciiUpper(sought[0]);
  size_t atLower = next(lower, from);
  size_t atUpper = upper == lower ? std::string_view::npos : next(upper, from);
  while (atLower != std::string_view::npos || atUpper != std::string_view::npos) {
    const size_t at = std::min(atLower, atUpper);
    if (matchFoldAsciiAt(text, at, sought)) return at;
    if (at == atLower) {
      atLower = next(lower, at + 1);
    } else {
      atUpper = next(upper, at + 1);
    }
  }
  return std::string_view::npos;
}

}  // namespace korvex
