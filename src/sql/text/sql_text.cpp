/*
 * Unquotes names and literals, checks literal and column shapes, and searches, splits and rewrites
 * SQL text outside quoted runs. The scans step over quoted runs by the standard rule, either
 * through skipQuotedRun or through walkTopLevel and findMatchingParenLiteral, so a quote,
 * parenthesis or keyword inside a literal never counts. No function keeps state between calls;
 * results are views into the input or fresh strings.
 */
#include "sql/text/sql_text.h"

#include <re2/re2.h>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "sql/text/ddl_text.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

// An identifier of letters, decimal digits and '_' of any alphabet, not starting with a digit.
bool textIsUnicodeIdentifier(std::string_view s) {
  // Expects non-empty text, as looksLikeColumnRef ensures. All-ASCII text is checked byte by byte,
  // so the regular expression runs only on text holding bytes of 0x80 and above.
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    if (!(isAsciiLetter(s[0]) || s[0] == '_')) return false;
    for (char c : s) {
      if (!isSqlWordByte(c)) return false;
    }
    return true;
  }
  if (!isValidUtf8(s)) return false;  // a byte that is not valid UTF-8 is no letter
  // Compiled once, on first use; \p{L} takes letters of any alphabet and \p{Nd} decimal digits, so
  // "größe" and "_x1" match and "1x" does not.
  static const RE2 identifier(R"([\p{L}_][\p{L}\p{Nd}_]*)");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), identifier);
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
    // The second of a doubled quote is skipped: inner it''s pushes i, t, the quote at index 2,
    // skips index 3, then s, giving it's. A lone quote inside is copied as it stands.
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

bool isBareLiteral(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (s.empty()) return false;
  // Only a single quote opens a literal here; double- and back-quoted text is a name.
  if (s.front() == '\'') return true;
  if (parseFloat64Text(s).has_value()) return true;
  for (std::string_view word : {"NULL", "TRUE", "FALSE"}) {
    if (equalFoldAscii(s, word)) return true;
  }
  return false;
}

bool looksLikeColumnRef(std::string_view text) {
  std::string_view s = stripNameQuotes(trimWhiteSpace(text));
  // Only the part after the last '.' is tested, so what qualifies it may hold any bytes.
  if (size_t dot = s.rfind('.'); dot != std::string_view::npos) s = s.substr(dot + 1);
  s = stripNameQuotes(s);
  return !s.empty() && textIsUnicodeIdentifier(s);
}

std::string_view stripColQualifier(std::string_view text) {
  std::string_view s = trimWhiteSpace(text);
  if (size_t cast = s.find("::"); cast != std::string_view::npos) {
    // The cast is cut only when no quote stands before "::", so in 'a::b'::text the text is kept
    // whole and then returned because it starts with a quote.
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
  // "t." leaves nothing after the dot, so the trimmed text comes back unchanged.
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
    // walkTopLevel calls this only at depth 0 outside quoted runs. A match steps over all of " AND
    // " and returns its length. So "a = 1 AND (b AND c)" gives "a = 1" and "(b AND c)".
    if (!matchFoldAsciiAt(text, i, kAnd)) return 1;
    pieces.push_back(trimWhiteSpace(text.substr(start, i - start)));
    start = i + kAnd.size();
    return kAnd.size();
  });
  pieces.push_back(trimWhiteSpace(text.substr(start)));
  return pieces;
}

std::vector<std::string_view> splitBlankWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    // Trailing blanks move i to the end with start == i, so no empty word is added.
    i = skipAsciiSpace(text, i);
    const size_t start = i;
    while (i < text.size() && !isAsciiSpace(text[i])) ++i;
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
    if (matchFoldAsciiAt(text, i, sought)) return static_cast<ptrdiff_t>(i);
    if (isSqlQuoteByte(text[i])) {
      // An unclosed run reaches the end of the text, so nothing after its quote can be found.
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
    // Both ends are checked in the original text, so "XILIKE" is no match for ILIKE. After a
    // replacement the scan resumes past the phrase, so the replacement itself is never rescanned.
    if (!phrase.empty() && matchFoldAsciiAt(text, i, phrase) &&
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
      size_t word = skipAsciiSpace(text, i + 1);
      // SELECT must be a whole word: SUM(selected) is an aggregate over a column, no subquery.
      bool subquery = matchFoldAsciiAt(text, word, kSelect) &&
                      (word + kSelect.size() == text.size() ||
                       !isSqlWordByte(text[word + kSelect.size()]));
      if (subquery) {
        // Read by the same standard rule as this loop, so a ')' inside a literal of the subquery
        // does not end it.
        ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i));
        out.push_back(' ');
        // With no closing parenthesis the rest of the text is dropped. "a, (SELECT max(x) FROM t)
        // AS m" gives "a, ", one blank, then " AS m".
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
