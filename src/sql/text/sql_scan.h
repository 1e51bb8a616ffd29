// Literal-aware scanning of SQL text.
//
// The SQL layer parses statements by hand, so every search for a keyword, every list split and
// every parenthesis match has to step over quoted literals ('…') and quoted names ("…", `…`): a
// comma, a parenthesis or a keyword inside them never counts. All such scanning lives here, so that
// the statement executors, the select parser and the PostgreSQL and MySQL translations read text
// by the same rules instead of each growing its own loop.
//
// Two quoting rules exist, one per SQL flavour:
//   - Standard (the common dialect and PostgreSQL): a quoted run ends at the next byte equal to
//     its opening quote, except that a doubled quote stands for one quote inside the run. A
//     backslash is an ordinary byte, so 'C:\' is a complete literal.
//   - MySQL: as the standard rule, and a backslash (that is not the last byte of the text) escapes
//     the byte after it, in all three kinds of run.
// A run that is never closed extends to the end of the text. Text handed from one stage to the next
// must be read by the same rule at every stage: a stage that disagrees about where a literal ends
// sees the literal's contents as SQL (and rewrites them). Statement text reaching the dispatcher is
// in the common dialect, so everything downstream of it uses the standard rule; the MySQL variants
// exist only for the MySQL translation while it still holds MySQL-flavoured text.
//
// Positions are byte offsets into the text exactly as passed; -1 means "not found". Pieces of
// splits are views into the input. Every function is a single forward pass and never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/ascii.h"

namespace korvex {

enum class QuoteRule : uint8_t { Standard, MySQL };

inline constexpr bool isSqlQuoteByte(char c) { return c == '\'' || c == '"' || c == '`'; }

// ASCII letter, ASCII digit or '_'; every other byte (bytes >= 0x80 included) is a word boundary.
inline constexpr bool isSqlWordByte(char c) { return isAsciiAlnum(c) || c == '_'; }

// Given that text[open] is a quote byte, the position just after the run it opens (after its
// closing quote), or text.size() when the run is never closed.
size_t skipQuotedRun(std::string_view text, size_t open, QuoteRule rule = QuoteRule::Standard);

// Calls visit(i) for every byte of `text` at parenthesis depth 0 outside quoted runs (each run,
// read by `rule`, skipped whole), parentheses themselves excluded: the positions where a clause
// keyword or a separator of the statement's own level can stand. visit returns how many bytes to
// move on (1 for "nothing here", a matched word's length to step over it) or 0 to stop the walk.
// A ')' without its '(' leaves the depth at 0.
template <class Visit>
void walkTopLevel(std::string_view text, QuoteRule rule, Visit&& visit) {
  size_t depth = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (isSqlQuoteByte(c)) {
      i = skipQuotedRun(text, i, rule);
    } else if (c == '(') {
      ++depth, ++i;
    } else if (c == ')') {
      if (depth > 0) --depth;
      ++i;
    } else if (depth > 0) {
      ++i;
    } else {
      const size_t step = visit(i);
      if (step == 0) return;
      i += step;
    }
  }
}

// ---- keyword search: whole words, any letter case, outside quoted runs ----
//
// A match needs no word byte right before or right after it; a keyword that holds blanks matches
// only where the text has exactly one space at each blank. An empty keyword is never found.

// The first match at any parenthesis depth.
ptrdiff_t findKeywordLiteral(std::string_view text, std::string_view keyword);
ptrdiff_t findKeywordLiteralMySQL(std::string_view text, std::string_view keyword);

// The first match at parenthesis depth 0 (a stray ')' at depth 0 is ignored).
ptrdiff_t findTopLevelKeyword(std::string_view text, std::string_view keyword);

// The select parser's search: the keyword's exact bytes (callers pass upper-cased text and an
// upper-case keyword) at parenthesis depth 0, preceded by the start of the text, a space or ')'
// and followed by the end of the text, a space or '('. Quoted runs are stepped over by the
// standard rule, like everywhere else, so a keyword or parenthesis inside a literal never counts.
ptrdiff_t findKeywordOutsideParens(std::string_view text, std::string_view keyword);

// ---- splitting ----

// Splits at every separator byte at depth 0 outside quoted runs. The pieces are untrimmed and
// empty ones are kept: n splitting separators give n+1 pieces, an empty text one empty piece. A
// quote byte or parenthesis as separator never splits.
std::vector<std::string_view> splitTopLevelLiteral(std::string_view text, char separator);
std::vector<std::string_view> splitTopLevelLiteralMySQL(std::string_view text, char separator);

// Trimmed, non-empty pieces. A one-byte separator splits as splitTopLevelLiteral(MySQL); a longer
// separator splits at every occurrence with no regard to quotes or parentheses (and an empty one
// between UTF-8 characters).
std::vector<std::string_view> splitTrimLiteral(std::string_view text, std::string_view separator);
std::vector<std::string_view> splitTrimLiteralMySQL(std::string_view text,
                                                    std::string_view separator);

// ---- parentheses ----

// The position of the ')' that closes the '(' at `open`, skipping quoted runs; -1 when `open` is
// out of range or does not hold '(', or when nothing closes it.
ptrdiff_t findMatchingParenLiteral(std::string_view text, ptrdiff_t open);
ptrdiff_t findMatchingParenLiteralMySQL(std::string_view text, ptrdiff_t open);

// ---- white space ----

// Every run of white space (tab, line feed, vertical tab, form feed, carriage return, space)
// outside quoted runs becomes one space; leading white space disappears and one trailing space is
// dropped. Quoted runs are copied unchanged.
std::string collapseSQLWhitespace(std::string_view text);
std::string collapseSQLWhitespaceMySQL(std::string_view text);

// ---- balance ----

// What a text leaves open, read by the standard rule: nothing, a quoted run never closed,
// parentheses never closed, or a ')' that closes nothing (the first fault in text order wins).
enum class SqlBalance : uint8_t { Balanced, OpenQuote, OpenParen, StrayCloseParen };
SqlBalance checkSQLBalance(std::string_view text);

// ---- comments ----

// The text with every comment outside quoted runs (standard rule) replaced by one blank, so that
// the words on both sides stay apart: "--" up to the end of its line (the line break stays), and
// "/*" up to its matching "*/", block comments nesting as in PostgreSQL. A block comment still
// open at the end of the text is kept as written and reported through `unterminated`, so that a
// later stage that strips comments again sees it too.
struct CommentFreeText {
  std::string text;
  bool unterminated = false;
};
CommentFreeText stripSQLComments(std::string_view text);

}  // namespace korvex
