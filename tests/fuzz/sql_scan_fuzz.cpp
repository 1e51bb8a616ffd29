// Fuzz target for the SQL text scanners and text routines (libFuzzer entry point).
//
// Build with clang: clang++ -std=c++23 -fsanitize=fuzzer,address,undefined -Isrc
//   tests/fuzz/sql_scan_fuzz.cpp <korvex_sql, korvex_engine, korvex_base libraries> -lre2 -lfmt
//
// The first input byte picks the keyword and the separator, the rest is the SQL text. Beyond not
// crashing, every scanner's answer is checked against properties that any correct answer has
// (found keywords really stand there as whole words, split pieces tile the text, collapsing white
// space touches nothing but white space, ...). The unit tests run the same checks on generated
// inputs, so sanitizer builds exercise them without clang.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/value.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex::fuzz {

namespace {

constexpr std::string_view kFuzzKeywords[] = {"FROM", "AS", "ON CONFLICT", "select", "and", "",
                                              "(", "'", "ORDER BY", "x"};
constexpr char kFuzzSeparators[] = {',', ';', ' ', '\'', '(', ')', 'a', '\\'};

char fuzzUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool fuzzEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fuzzUpper(a[i]) != fuzzUpper(b[i])) return false;
  }
  return true;
}

bool fuzzIsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string fuzzWithoutWhiteSpace(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!fuzzIsWhiteSpace(c)) out.push_back(c);
  }
  return out;
}

bool fuzzInside(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// A keyword match of the literal-aware family: the bytes (any case) and a non-word byte or an end
// on both sides.
bool fuzzWordMatch(std::string_view text, ptrdiff_t at, std::string_view keyword) {
  if (at < 0 || static_cast<size_t>(at) + keyword.size() > text.size()) return false;
  size_t i = static_cast<size_t>(at);
  if (!fuzzEqualFold(text.substr(i, keyword.size()), keyword)) return false;
  if (i > 0 && isSqlWordByte(text[i - 1])) return false;
  size_t end = i + keyword.size();
  return end == text.size() || !isSqlWordByte(text[end]);
}

std::string checkKeywordSearch(std::string_view text, std::string_view keyword) {
  ptrdiff_t standard = findKeywordLiteral(text, keyword);
  ptrdiff_t mysql = findKeywordLiteralMySQL(text, keyword);
  ptrdiff_t top = findTopLevelKeyword(text, keyword);
  for (ptrdiff_t r : {standard, mysql, top}) {
    if (r != -1 && !fuzzWordMatch(text, r, keyword)) return "keyword search: no whole-word match";
  }
  if (keyword.empty() && (standard != -1 || mysql != -1 || top != -1)) {
    return "keyword search: empty keyword found";
  }
  // A top-level match is a match at some depth, and the any-depth search finds the first one.
  if (top != -1 && (standard == -1 || standard > top)) {
    return "keyword search: top-level match before the first match";
  }
  ptrdiff_t outside = findKeywordOutsideParens(text, keyword);
  if (outside != -1) {
    size_t i = static_cast<size_t>(outside);
    if (keyword.empty() || i + keyword.size() > text.size() ||
        text.substr(i, keyword.size()) != keyword) {
      return "findKeywordOutsideParens: keyword not at the position";
    }
    size_t end = i + keyword.size();
    if ((i > 0 && text[i - 1] != ' ' && text[i - 1] != ')') ||
        (end < text.size() && text[end] != ' ' && text[end] != '(')) {
      return "findKeywordOutsideParens: no word boundary";
    }
  }
  return {};
}

std::string checkTopLevelSplit(std::string_view text, char separator, bool mysql) {
  std::vector<std::string_view> pieces =
      mysql ? splitTopLevelLiteralMySQL(text, separator) : splitTopLevelLiteral(text, separator);
  if (pieces.empty()) return "split: no piece";
  // The pieces and the splitting separators tile the text exactly.
  const char* expected = text.data();
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k].data() != expected && !(pieces[k].empty() && text.empty())) {
      return "split: pieces do not tile the text";
    }
    expected = pieces[k].data() + pieces[k].size();
    if (k + 1 < pieces.size()) {
      if (expected >= text.data() + text.size() || *expected != separator) {
        return "split: pieces not separated by the separator";
      }
      ++expected;
    }
  }
  if (expected != text.data() + text.size() && !text.empty()) return "split: text not covered";
  return {};
}

std::string checkTrimSplit(std::string_view text, std::string_view separator) {
  for (bool mysql : {false, true}) {
    std::vector<std::string_view> pieces =
        mysql ? splitTrimLiteralMySQL(text, separator) : splitTrimLiteral(text, separator);
    for (std::string_view piece : pieces) {
      if (piece.empty() || trimWhiteSpace(piece) != piece || !fuzzInside(piece, text)) {
        return "trimmed split: bad piece";
      }
    }
  }
  return {};
}

std::string checkParens(std::string_view text) {
  int tried = 0;
  for (size_t i = 0; i < text.size() && tried < 32; ++i) {
    if (text[i] != '(') continue;
    ++tried;
    for (ptrdiff_t r : {findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i)),
                        findMatchingParenLiteralMySQL(text, static_cast<ptrdiff_t>(i))}) {
      if (r != -1 && (r <= static_cast<ptrdiff_t>(i) || text[static_cast<size_t>(r)] != ')')) {
        return "matching parenthesis: not a ')' after the opening one";
      }
    }
  }
  ptrdiff_t size = static_cast<ptrdiff_t>(text.size());
  if (findMatchingParenLiteral(text, -1) != -1 || findMatchingParenLiteral(text, size) != -1) {
    return "matching parenthesis: found from outside the text";
  }
  return {};
}

std::string checkCollapse(std::string_view text) {
  for (bool mysql : {false, true}) {
    std::string out = mysql ? collapseSQLWhitespaceMySQL(text) : collapseSQLWhitespace(text);
    if (out.size() > text.size()) return "collapse: output grew";
    if (!out.empty() && out.front() == ' ') return "collapse: leading blank";
    // Only white space is removed or turned into blanks.
    if (fuzzWithoutWhiteSpace(out) != fuzzWithoutWhiteSpace(text)) {
      return "collapse: changed bytes other than white space";
    }
  }
  return {};
}

// Stripping comments only ever turns a comment into one blank: the result is no longer than the
// text, and since a blank cannot open a comment or a quoted run, stripping it again changes
// nothing (unless a block comment was left open, which is kept whole and reported every time).
std::string checkComments(std::string_view text) {
  CommentFreeText out = stripSQLComments(text);
  if (out.text.size() > text.size()) return "stripSQLComments: grew";
  CommentFreeText again = stripSQLComments(out.text);
  if (again.unterminated != out.unterminated) return "stripSQLComments: second pass disagrees on an open comment";
  if (!out.unterminated && again.text != out.text) return "stripSQLComments: a comment survived";
  (void)checkSQLBalance(text);
  return {};
}

std::string checkTextRoutines(std::string_view text, std::string_view keyword) {
  if (!fuzzInside(stripQuotes(text), text) || !fuzzInside(stripColQualifier(text), text) ||
      !fuzzInside(extractColName(text), text)) {
    return "text routines: result outside the input";
  }
  if (unquoteStringLiteral(text).size() > text.size()) return "unquoteStringLiteral: grew";
  (void)isBareLiteral(text);
  (void)looksLikeColumnRef(text);
  for (std::string_view piece : splitTopLevelAnd(text)) {
    if (!fuzzInside(piece, text)) return "splitTopLevelAnd: piece outside the input";
  }
  ptrdiff_t at = indexOutsideQuotes(text, keyword);
  if (at != -1 && (static_cast<size_t>(at) + keyword.size() > text.size() ||
                   !fuzzEqualFold(text.substr(static_cast<size_t>(at), keyword.size()), keyword))) {
    return "indexOutsideQuotes: not at the position";
  }
  // Replacing a phrase by itself changes nothing but letter case.
  std::string same = replaceKeywordCI(text, keyword, keyword);
  if (!fuzzEqualFold(same, text)) return "replaceKeywordCI: self-replacement changed the text";
  if (replaceKeywordCI(text, "LEFT OUTER JOIN", "LEFT JOIN").size() > text.size()) {
    return "replaceKeywordCI: shorter replacement grew the text";
  }
  if (stripSubqueries(text).size() > text.size()) return "stripSubqueries: grew";
  return {};
}

}  // namespace

// Empty when every property held for this input, else what failed.
std::string checkSqlScanProperties(std::string_view input) {
  if (input.empty()) return {};
  unsigned char selector = static_cast<unsigned char>(input[0]);
  std::string_view text = input.substr(1);
  std::string_view keyword = kFuzzKeywords[selector % std::size(kFuzzKeywords)];
  char separator = kFuzzSeparators[(selector / 16) % std::size(kFuzzSeparators)];

  std::string failure = checkKeywordSearch(text, keyword);
  if (failure.empty()) failure = checkTopLevelSplit(text, separator, false);
  if (failure.empty()) failure = checkTopLevelSplit(text, separator, true);
  if (failure.empty()) failure = checkTrimSplit(text, std::string_view(&separator, 1));
  if (failure.empty()) failure = checkTrimSplit(text, keyword);
  if (failure.empty()) failure = checkParens(text);
  if (failure.empty()) failure = checkCollapse(text);
  if (failure.empty()) failure = checkComments(text);
  if (failure.empty()) failure = checkTextRoutines(text, keyword);
  return failure;
}

}  // namespace korvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string failure = korvex::fuzz::checkSqlScanProperties(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "sql scan property failed: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
