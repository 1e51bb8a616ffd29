/*
 * Quote-aware scanning of SQL text: whole-word keyword search, list splitting, parenthesis
 * matching, blank collapsing, balance checking and comment stripping. Every scan passes over
 * quoted runs with skipQuotedRun, so nothing inside single, double or back quotes is read as
 * syntax. The public functions are wrappers that fix the QuoteRule. Under Standard only a doubled
 * quote stays inside a run; under MySQL a backslash also escapes the byte after it.
 */
#include "sql/text/sql_scan.h"

#include <array>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"

namespace korvex {

namespace {

// Whether the keyword's bytes stand at text[i] (ASCII letters compared without case) as a whole
// word. The caller guarantees i < text.size() and a non-empty keyword.
bool scanKeywordAt(std::string_view text, size_t i, std::string_view keyword) {
  if (!matchFoldAsciiAt(text, i, keyword)) return false;
  // Both boundaries count here, unlike ddlKeywordAt: neither "xfrom" nor "fromx" matches FROM.
  if (i > 0 && isSqlWordByte(text[i - 1])) return false;
  size_t end = i + keyword.size();
  return end == text.size() || !isSqlWordByte(text[end]);
}

ptrdiff_t scanFindKeyword(std::string_view text, std::string_view keyword, QuoteRule rule,
                          bool topLevelOnly) {
  if (keyword.empty()) return -1;
  ptrdiff_t found = -1;
  if (topLevelOnly) {
    walkTopLevel(text, rule, [&](size_t i) -> size_t {
      if (!scanKeywordAt(text, i, keyword)) return 1;
      found = static_cast<ptrdiff_t>(i);
      return 0;
    });
    return found;
  }
  // Only a quote byte or the keyword's first letter, in either case, stops the scan: the bytes
  // between are passed over with one table look-up each.
  std::array<bool, 256> stops{};
  for (unsigned char quote : {'\'', '"', '`'}) stops[quote] = true;
  // For the keyword FROM the scan halts only at f, F and the three quote bytes. Halting at a quote
  // is what keeps literals from matching.
  stops[static_cast<unsigned char>(asciiLower(keyword[0]))] = true;
  stops[static_cast<unsigned char>(asciiUpper(keyword[0]))] = true;
  size_t i = 0;
  while (i < text.size()) {
    if (!stops[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    if (isSqlQuoteByte(text[i])) {
      i = skipQuotedRun(text, i, rule);
      continue;
    }
    if (scanKeywordAt(text, i, keyword)) return static_cast<ptrdiff_t>(i);
    ++i;
  }
  return -1;
}

std::vector<std::string_view> scanSplitTopLevel(std::string_view text, char separator,
                                                QuoteRule rule) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  walkTopLevel(text, rule, [&](size_t i) -> size_t {
    if (text[i] == separator) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    return 1;
  });
  // The last piece is always added, so empty pieces are kept: "a,,b" gives a, an empty piece and
  // b.
  pieces.push_back(text.substr(start));
  return pieces;
}

std::vector<std::string_view> scanSplitTrim(std::string_view text, std::string_view separator,
                                            QuoteRule rule) {
  std::vector<std::string_view> raw;
  // Only a one-byte separator is split with quotes regarded; a longer separator is found by plain
  // search, which ignores quotes and parentheses.
  if (separator.size() == 1) {
    raw = scanSplitTopLevel(text, separator[0], rule);
  } else if (separator.empty()) {
    // Between UTF-8 characters, an invalid byte standing alone.
    for (size_t i = 0; i < text.size();) {
      size_t width = static_cast<size_t>(decodeRune(text, i).width);
      raw.push_back(text.substr(i, width));
      i += width;
    }
  } else {
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
      raw.push_back(text.substr(start, at - start));
      start = at + separator.size();
    }
    raw.push_back(text.substr(start));
  }
  std::vector<std::string_view> pieces;
  pieces.reserve(raw.size());
  for (std::string_view piece : raw) {
    piece = trimWhiteSpace(piece);
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

ptrdiff_t scanMatchingParen(std::string_view text, ptrdiff_t open, QuoteRule rule) {
  // Nesting counts the opening parenthesis itself, so the match is the ')' that brings it back
  // from 1. In "f(a,(b))" with open 1 the result is 7; in "(')')" the quoted ')' is passed over
  // and the result is 4.
  if (open < 0 || static_cast<size_t>(open) >= text.size() || text[open] != '(') return -1;
  size_t nesting = 0;
  size_t i = static_cast<size_t>(open);
  while (i < text.size()) {
    char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i, rule);
      continue;
    }
    if (c == '(') {
      ++nesting;
    } else if (c == ')') {
      if (nesting == 1) return static_cast<ptrdiff_t>(i);
      --nesting;
    }
    ++i;
  }
  return -1;
}

std::string scanCollapse(std::string_view text, QuoteRule rule) {
  // Traced: "  SELECT \t a ,  'x  y' " becomes "SELECT a , 'x  y'". Leading blanks write nothing,
  // each blank run becomes one space, the quoted run stays verbatim and the trailing space is
  // removed.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The bytes up to the next blank or quote go out as one piece.
    size_t j = i;
    while (j < text.size() && !isAsciiSpace(text[j]) && !isSqlQuoteByte(text[j])) ++j;
    out.append(text.data() + i, j - i);
    i = j;
    if (i == text.size()) break;
    if (isSqlQuoteByte(text[i])) {
      size_t end = skipQuotedRun(text, i, rule);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // A quoted run always ends in its quote (or runs to the end of the text), so a space at the
    // end of the output can only be one this loop wrote.
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
    ++i;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

// Returns the index just after the closing quote, and a doubled quote stays inside the run: for
// "'it''s' x" from 0 the result is 7. An unclosed run gives text.size(). Under MySQL a backslash
// skips the byte after it, unless the backslash is the last byte.
size_t skipQuotedRun(std::string_view text, size_t open, QuoteRule rule) {
  const char quote = text[open];
  size_t i = open + 1;
  while (i < text.size()) {
    char c = text[i];
    if (rule == QuoteRule::MySQL && c == '\\' && i + 1 < text.size()) {
      i += 2;
      continue;
    }
    if (c == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

ptrdiff_t findKeywordLiteral(std::string_view text, std::string_view keyword) {
  return scanFindKeyword(text, keyword, QuoteRule::Standard, false);
}

ptrdiff_t findKeywordLiteralMySQL(std::string_view text, std::string_view keyword) {
  return scanFindKeyword(text, keyword, QuoteRule::MySQL, false);
}

ptrdiff_t findTopLevelKeyword(std::string_view text, std::string_view keyword) {
  return scanFindKeyword(text, keyword, QuoteRule::Standard, true);
}

ptrdiff_t findKeywordOutsideParens(std::string_view text, std::string_view keyword) {
  if (keyword.empty()) return -1;
  ptrdiff_t found = -1;
  walkTopLevel(text, QuoteRule::Standard, [&](size_t i) -> size_t {
    // Unlike the other keyword searches, this one compares bytes exactly, letter case included. It
    // accepts only a space or ')' before the word and a space or '(' after it, so neither "x,FROM"
    // nor "from" matches FROM.
    if (text.compare(i, keyword.size(), keyword) != 0) return 1;
    const bool before = i == 0 || text[i - 1] == ' ' || text[i - 1] == ')';
    const size_t end = i + keyword.size();
    const bool after = end == text.size() || text[end] == ' ' || text[end] == '(';
    if (!before || !after) return 1;
    found = static_cast<ptrdiff_t>(i);
    return 0;
  });
  return found;
}

std::vector<std::string_view> splitTopLevelLiteral(std::string_view text, char separator) {
  return scanSplitTopLevel(text, separator, QuoteRule::Standard);
}

std::vector<std::string_view> splitTopLevelLiteralMySQL(std::string_view text, char separator) {
  return scanSplitTopLevel(text, separator, QuoteRule::MySQL);
}

std::vector<std::string_view> splitTrimLiteral(std::string_view text, std::string_view separator) {
  return scanSplitTrim(text, separator, QuoteRule::Standard);
}

std::vector<std::string_view> splitTrimLiteralMySQL(std::string_view text,
                                                    std::string_view separator) {
  return scanSplitTrim(text, separator, QuoteRule::MySQL);
}

ptrdiff_t findMatchingParenLiteral(std::string_view text, ptrdiff_t open) {
  return scanMatchingParen(text, open, QuoteRule::Standard);
}

ptrdiff_t findMatchingParenLiteralMySQL(std::string_view text, ptrdiff_t open) {
  return scanMatchingParen(text, open, QuoteRule::MySQL);
}

std::string collapseSQLWhitespace(std::string_view text) {
  return scanCollapse(text, QuoteRule::Standard);
}

std::string collapseSQLWhitespaceMySQL(std::string_view text) {
  return scanCollapse(text, QuoteRule::MySQL);
}

SqlBalance checkSQLBalance(std::string_view text) {
  // Quotes are read with doubled quotes only, never backslash escapes. The first unclosed quote
  // returns OpenQuote whatever the parentheses, and the first unmatched ')' returns
  // StrayCloseParen. So "(a))" gives StrayCloseParen and "((a)" gives OpenParen.
  size_t depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      // The run's closing quote is a lone quote byte: a doubled one stands inside the run.
      size_t j = i + 1;
      for (;;) {
        if (j >= text.size()) return SqlBalance::OpenQuote;
        if (text[j] != c) {
          ++j;
        } else if (j + 1 < text.size() && text[j + 1] == c) {
          j += 2;
        } else {
          break;
        }
      }
      i = j + 1;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return SqlBalance::StrayCloseParen;
      --depth;
    }
    ++i;
  }
  return depth == 0 ? SqlBalance::Balanced : SqlBalance::OpenParen;
}

CommentFreeText stripSQLComments(std::string_view text) {
  CommentFreeText out;
  // Most statements hold no comment at all: they come back as they are without a second pass.
  if (text.find("--") == std::string_view::npos && text.find("/*") == std::string_view::npos) {
    out.text = std::string(text);
    return out;
  }
  out.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      // Quoted runs go out verbatim, so the "--" inside 'a--b' is kept.
      size_t end = skipQuotedRun(text, i, QuoteRule::Standard);
      out.text.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '-' && next == '-') {
      size_t end = text.find('\n', i);
      // A line comment becomes one space; its newline is not part of it and the loop then copies
      // it.
      i = end == std::string_view::npos ? text.size() : end;
      out.text.push_back(' ');
      continue;
    }
    if (c == '/' && next == '*') {
      const size_t start = i;
      size_t depth = 0;
      while (i < text.size()) {
        if (text.compare(i, 2, "/*") == 0) {
          ++depth, i += 2;
        } else if (text.compare(i, 2, "*/") == 0) {
          --depth, i += 2;
          if (depth == 0) break;
        } else {
          ++i;
        }
      }
      if (depth != 0) {
        out.unterminated = true;
        // An unclosed block comment is copied verbatim to the end of the text and flagged. i is
        // already at the end, so the loop stops.
        out.text.append(text.substr(start));
      } else {
        out.text.push_back(' ');
      }
      continue;
    }
    out.text.push_back(c);
    ++i;
  }
  return out;
}

}  // namespace korvex
