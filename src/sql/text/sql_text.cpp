#include "sql/text/sql_text.h"

#include <re2/re2.h>

#include "base/gofmt.h"
#include "engine/value.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

inline char textAsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline bool textAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ASCII letters compared without case.
bool textEqualFoldAt(std::string_view text, size_t i, std::string_view word) {
  if (word.size() > text.size() - i) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (textAsciiUpper(text[i + k]) != textAsciiUpper(word[k])) return false;
  }
  return true;
}

// Removes every leading and trailing double quote and back quote.
std::string_view textTrimNameQuotes(std::string_view s) {
  while (!s.empty() && (s.front() == '"' || s.front() == '`')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '"' || s.back() == '`')) s.remove_suffix(1);
  return s;
}

// An identifier of letters, decimal digits and '_' of any alphabet, not starting with a digit.
bool textIsUnicodeIdentifier(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    if (!(textAsciiAlpha(s[0]) || s[0] == '_')) return false;
    for (char c : s) {
      if (!isSqlWordByte(c)) return false;
    }
    return true;
  }
  // A byte that is not valid UTF-8 is no letter.
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = decodeRune(s, i);
    if (r.rune == kRuneError && r.width == 1) return false;
    i += static_cast<size_t>(r.width);
  }
  static const RE2 identifier(R"([\p{L}_][\p{L}\p{Nd}_]*)");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), identifier);
}

inline bool textIsBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view stripQuotes(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() <= 1) return s;
  if (isSqlQuoteByte(s.front()) && s.front() == s.back()) return s.substr(1, s.size() - 2);
  return s;
}

std::string unquoteStringLiteral(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.size() <= 1) return std::string(s);
  char q = s.front();
  if ((q != '\'' && q != '"') || s.back() != q) return std::string(s);
  std::string_view inner = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

bool isBareLiteral(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.empty()) return false;
  if (s.front() == '\'') return true;
  if (parseFloat64Text(s).has_value()) return true;
  for (std::string_view word : {"NULL", "TRUE", "FALSE"}) {
    if (s.size() == word.size() && textEqualFoldAt(s, 0, word)) return true;
  }
  return false;
}

bool looksLikeColumnRef(std::string_view text) {
  std::string_view s = textTrimNameQuotes(trimWhiteSpace(text));
  if (size_t dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(dot + 1);
  s = textTrimNameQuotes(s);
  return !s.empty() && textIsUnicodeIdentifier(s);
}

std::string_view stripColQualifier(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (size_t cast = s.find("::"); cast != std::string_view::npos) {
    if (s.substr(0, cast).find_first_of("'\"") == std::string_view::npos) {
      s = trimWhiteSpace(s.substr(0, cast));
    }
  }
  if (s.empty() || s.front() == '\'' || s.front() == '"' ||
      s.find('(') != std::string_view::npos) {
    return s;
  }
  std::string_view last = s;
  if (size_t dot = s.rfind('.'); dot != std::string_view::npos) last = s.substr(dot + 1);
  if (last.empty()) return s;
  for (char c : last) {
    if (!isSqlWordByte(c)) return s;
  }
  return last;
}

std::string_view extractColName(std::string_view text) {
  if (size_t dot = text.find('.'); dot != std::string_view::npos) {
    return stripQuotes(text.substr(dot + 1));
  }
  return stripQuotes(text);
}

std::vector<std::string_view> splitTopLevelAnd(std::string_view text) {
  static constexpr std::string_view kAnd = " AND ";
  std::vector<std::string_view> pieces;
  size_t start = 0;
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    if (!textEqualFoldAt(text, i, kAnd)) return 1;
    pieces.push_back(trimWhiteSpace(text.substr(start, i - start)));
    start = i + kAnd.size();
    return kAnd.size();
  });
  pieces.push_back(trimWhiteSpace(text.substr(start)));
  return pieces;
}

std::vector<std::string_view> splitBlankWords(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

ptrdiff_t indexOutsideQuotes(std::string_view text, std::string_view sought) {
  if (sought.empty()) return -1;
  size_t i = 0;
  while (i < text.size()) {
    // Tested before the quote check, so a sought text that begins with a quote can be found; an
    // occurrence that starts inside a run never is.
    if (textEqualFoldAt(text, i, sought)) return static_cast<ptrdiff_t>(i);
    if (isSqlQuoteByte(text[i])) {
      i = skipQuotedRun(text, i);
      continue;
    }
    ++i;
  }
  return -1;
}

std::string replaceKeywordCI(std::string_view text, std::string_view phrase,
                             std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isSqlQuoteByte(c)) {
      size_t end = skipQuotedRun(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (!phrase.empty() && textEqualFoldAt(text, i, phrase) &&
        (i == 0 || !isSqlWordByte(text[i - 1])) &&
        (i + phrase.size() == text.size() || !isSqlWordByte(text[i + phrase.size()]))) {
      out.append(replacement);
      i += phrase.size();
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string stripSubqueries(std::string_view text) {
  static constexpr std::string_view kSelect = "SELECT";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isSqlQuoteByte(c)) {
      size_t end = skipQuotedRun(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '(') {
      size_t word = i + 1;
      while (word < text.size() && textIsBlankByte(text[word])) ++word;
      // SELECT must be a whole word: SUM(selected) is an aggregate over a column, no subquery.
      bool subquery = textEqualFoldAt(text, word, kSelect) &&
                      (word + kSelect.size() == text.size() ||
                       !isSqlWordByte(text[word + kSelect.size()]));
      if (subquery) {
        ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i));
        out.push_back(' ');
        i = close < 0 ? text.size() : static_cast<size_t>(close) + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace korvex
