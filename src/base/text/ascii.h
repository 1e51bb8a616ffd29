// ASCII character classes, case mapping and case-insensitive comparison.
//
// These touch only the ASCII letters A-Z and a-z: every other byte (digits, punctuation, the bytes
// of multi-byte UTF-8 characters) compares and maps as itself, so a mapped copy keeps every byte
// where it was and positions found in it index the original text. Text that needs Unicode case
// rules goes through base/unicode_case.h instead.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvex {

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isAsciiLetter(char c) { return isAsciiUpper(c) || isAsciiLower(c); }
constexpr bool isAsciiAlnum(char c) { return isAsciiLetter(c) || isAsciiDigit(c); }
// The six ASCII white-space bytes: blank, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// The narrower set JSON and statement texts skip: blank, tab, line feed and carriage return (no
// vertical tab or form feed). As a set of bytes for trimBytes and its kin, kBlankOrNewline.
inline constexpr std::string_view kBlankOrNewline = " \t\n\r";
constexpr bool isBlankOrNewline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

constexpr char asciiLower(char c) { return isAsciiUpper(c) ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char asciiUpper(char c) { return isAsciiLower(c) ? static_cast<char>(c - ('a' - 'A')) : c; }

// The first position at or after `from` that does not hold ASCII white space (text.size() when
// there is none).
inline size_t skipAsciiSpace(std::string_view text, size_t from) {
  while (from < text.size() && isAsciiSpace(text[from])) ++from;
  return from;
}

// Whether any byte of `set` occurs in `text`: one vectorised search per byte of the set, where
// find_first_of would call memchr once per byte of the text.
inline bool containsAnyByte(std::string_view text, std::string_view set) {
  for (char c : set) {
    if (text.find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Copies with the ASCII letters mapped; same length as the input.
std::string toAsciiLower(std::string_view s);
std::string toAsciiUpper(std::string_view s);

// Whether `word` stands at text[pos] (ASCII letters compared without case); false when pos is past
// the end or the word runs beyond it. Inline: the SQL scanners try it at every byte of a statement.
inline bool matchFoldAsciiAt(std::string_view text, size_t pos, std::string_view word) {
  if (pos > text.size() || word.size() > text.size() - pos) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (asciiLower(text[pos + k]) != asciiLower(word[k])) return false;
  }
  return true;
}

// Whether the texts are equal with ASCII letters compared without case.
inline bool equalFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && matchFoldAsciiAt(a, 0, b);
}

inline bool startsWithFoldAscii(std::string_view text, std::string_view prefix) {
  return matchFoldAsciiAt(text, 0, prefix);
}

// Position of the first occurrence of `sought` at or after `from` (ASCII letters compared without
// case), or npos. An empty `sought` is found at `from` when from <= text.size().
size_t findFoldAscii(std::string_view text, std::string_view sought, size_t from = 0);

}  // namespace korvex
