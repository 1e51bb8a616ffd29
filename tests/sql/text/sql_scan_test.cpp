#include "sql/text/sql_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

using ScanPieces = std::vector<std::string>;

ScanPieces scanPieceTexts(const std::vector<std::string_view>& views) {
  return ScanPieces(views.begin(), views.end());
}

struct ScanKeywordCase {
  const char* text;
  const char* keyword;
  ptrdiff_t standard;  // findKeywordLiteral
  ptrdiff_t mysql;     // findKeywordLiteralMySQL
  ptrdiff_t topLevel;  // findTopLevelKeyword
};

TEST(SqlScanTest, KeywordSearch) {
  const ScanKeywordCase cases[] = {
      // The FROM inside the literal does not count.
      {"SELECT 'a FROM b' FROM t", "FROM", 18, 18, 18},
      // Doubled quotes stay inside their run, for all three kinds of run.
      {"'it''s, FROM'", "FROM", -1, -1, -1},
      {"\"it\"\"s, FROM\"", "FROM", -1, -1, -1},
      {"`it``s, FROM`", "FROM", -1, -1, -1},
      // A backslash ends nothing in standard text; in MySQL text it escapes the quote.
      {"'it\\'s FROM x' FROM t", "FROM", 7, 15, 7},
      {"`a\\`b FROM` FROM t", "FROM", 6, 12, 6},
      {"'a\\\\' FROM t", "FROM", 6, 6, 6},      // MySQL: an escaped backslash, then the quote
      // Word boundaries.
      {"INTOX", "INTO", -1, -1, -1},
      {"X_INTO", "INTO", -1, -1, -1},
      {"INTO2", "INTO", -1, -1, -1},
      {"(INTO", "INTO", 1, 1, -1},
      {"t.INTO", "INTO", 2, 2, 2},
      {"XFROM FROM", "FROM", 6, 6, 6},  // rejected for a word byte, found further on
      {"caf\xc3\xa9" "FROM", "FROM", 5, 5, 5},  // bytes >= 0x80 are boundaries
      // Letter case.
      {"insert into t VALUES (1)", "values", 14, 14, 14},
      {"insert into t Values (1)", "VALUES", 14, 14, 14},
      // A keyword with a blank needs exactly one space there.
      {"INSERT ... ON  CONFLICT", "ON CONFLICT", -1, -1, -1},
      {"INSERT ... ON CONFLICT", "ON CONFLICT", 11, 11, 11},
      // An unterminated quote hides the rest of the text.
      {"SELECT 'abc WHERE x", "WHERE", -1, -1, -1},
      // Depth.
      {"CAST(x AS INT)", "AS", 7, 7, -1},
      {"CAST(x AS INT) AS y", "AS", 7, 7, 15},
      {"a) AS b", "AS", 3, 3, 3},  // a stray ')' at depth 0 is ignored
      {"(')' AS x) AS y", "AS", 5, 5, 11},
      // Empty keyword and empty text.
      {"abc", "", -1, -1, -1},
      {"", "FROM", -1, -1, -1},
  };
  for (const ScanKeywordCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.keyword);
    EXPECT_EQ(findKeywordLiteral(c.text, c.keyword), c.standard);
    EXPECT_EQ(findKeywordLiteralMySQL(c.text, c.keyword), c.mysql);
    EXPECT_EQ(findTopLevelKeyword(c.text, c.keyword), c.topLevel);
  }
}

struct ScanSplitCase {
  const char* text;
  char separator;
  ScanPieces standard;
  ScanPieces mysql;
};

TEST(SqlScanTest, TopLevelSplit) {
  const ScanSplitCase cases[] = {
      {"a,(b,c),'d,e'", ',', {"a", "(b,c)", "'d,e'"}, {"a", "(b,c)", "'d,e'"}},
      {"a),b", ',', {"a)", "b"}, {"a)", "b"}},
      {"", ',', {""}, {""}},
      {"a,,b", ',', {"a", "", "b"}, {"a", "", "b"}},
      {" a , b ", ',', {" a ", " b "}, {" a ", " b "}},
      {"a,'b,c", ',', {"a", "'b,c"}, {"a", "'b,c"}},
      {"'it''s, x',y", ',', {"'it''s, x'", "y"}, {"'it''s, x'", "y"}},
      {"\"a,b\",`c,d`,e", ',', {"\"a,b\"", "`c,d`", "e"}, {"\"a,b\"", "`c,d`", "e"}},
      {"'a\\',b',c", ',', {"'a\\'", "b',c"}, {"'a\\',b'", "c"}},
      // Quote bytes and parentheses never split.
      {"a'b'c", '\'', {"a'b'c"}, {"a'b'c"}},
      {"a(b)c", '(', {"a(b)c"}, {"a(b)c"}},
      {"a;b", ';', {"a", "b"}, {"a", "b"}},
  };
  for (const ScanSplitCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scanPieceTexts(splitTopLevelLiteral(c.text, c.separator)), c.standard);
    EXPECT_EQ(scanPieceTexts(splitTopLevelLiteralMySQL(c.text, c.separator)), c.mysql);
  }
}

TEST(SqlScanTest, SplitPiecesAreViewsIntoTheInput) {
  std::string text = "a, (b, c), 'd'";
  for (std::string_view piece : splitTopLevelLiteral(text, ',')) {
    EXPECT_GE(piece.data(), text.data());
    EXPECT_LE(piece.data() + piece.size(), text.data() + text.size());
  }
}

struct ScanTrimSplitCase {
  const char* text;
  const char* separator;
  ScanPieces standard;
  ScanPieces mysql;
};

TEST(SqlScanTest, TrimmedSplit) {
  const ScanTrimSplitCase cases[] = {
      {"  \t ", ",", {}, {}},
      {"", ",", {}, {}},
      {" a , , b ", ",", {"a", "b"}, {"a", "b"}},
      {"a, (b, c), 'd, e'", ",", {"a", "(b, c)", "'d, e'"}, {"a", "(b, c)", "'d, e'"}},
      {"'x\\', y', z", ",", {"'x\\'", "y', z"}, {"'x\\', y'", "z"}},
      // A longer separator splits everywhere, literals and parentheses included.
      {"a, (b, c), 'd, e'", ", ", {"a", "(b", "c)", "'d", "e'"}, {"a", "(b", "c)", "'d", "e'"}},
      {"a AND b AND  c", "AND", {"a", "b", "c"}, {"a", "b", "c"}},
      // An empty separator splits between UTF-8 characters.
      {"a \xc3\xa9", "", {"a", "\xc3\xa9"}, {"a", "\xc3\xa9"}},
  };
  for (const ScanTrimSplitCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.separator);
    EXPECT_EQ(scanPieceTexts(splitTrimLiteral(c.text, c.separator)), c.standard);
    EXPECT_EQ(scanPieceTexts(splitTrimLiteralMySQL(c.text, c.separator)), c.mysql);
  }
}

struct ScanParenCase {
  const char* text;
  ptrdiff_t open;
  ptrdiff_t standard;
  ptrdiff_t mysql;
};

TEST(SqlScanTest, MatchingParenthesis) {
  const ScanParenCase cases[] = {
      {"(a, ')', (b))", 0, 12, 12},
      {"(a, ')', (b))", 9, 11, 11},
      {"(a, ')', (b))", 1, -1, -1},  // no '(' there
      {"(a, (b)", 0, -1, -1},
      {"('a\\')b')", 0, 5, 8},
      {"(\"x)\" `y)`)", 0, 10, 10},
      {"f('unterminated)", 1, -1, -1},
      {"()", -1, -1, -1},
      {"()", 2, -1, -1},
      {"", 0, -1, -1},
  };
  for (const ScanParenCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.open));
    EXPECT_EQ(findMatchingParenLiteral(c.text, c.open), c.standard);
    EXPECT_EQ(findMatchingParenLiteralMySQL(c.text, c.open), c.mysql);
  }
}

TEST(SqlScanTest, KeywordOutsideParens) {
  struct Case {
    const char* text;
    const char* keyword;
    ptrdiff_t want;
  };
  const Case cases[] = {
      {"SELECT (SELECT A FROM T) FROM U", "FROM", 25},
      {"SELECT A FROMX", "FROM", -1},
      {"SELECT A,B FROM(SELECT 1)", "FROM", 11},
      {"FROM T", "FROM", 0},
      {"SELECT A FROM", "FROM", 9},
      {"SELECT (A)FROM T", "FROM", 10},
      {"SELECT A.FROM T", "FROM", -1},   // only a space or ')' before, a space or '(' after
      {"SELECT A, B) FROM T", "FROM", 13},
      {"SELECT A ORDER  BY B", "ORDER BY", -1},
      {"SELECT A FROM T ORDER BY B", "ORDER BY", 16},
      {"select a from t", "FROM", -1},  // exact comparison: callers pass upper-cased text
      // A keyword or a parenthesis inside a quoted run does not count.
      {"SELECT 'A FROM B'", "FROM", -1},
      {"SELECT 'X FROM Y' AS L, A FROM T", "FROM", 26},
      {"SELECT '(' AS P, A FROM T", "FROM", 19},
      {"SELECT \"FROM\" FROM T", "FROM", 14},
      {"SELECT A FROM T WHERE B = 'C ORDER BY D'", "ORDER BY", -1},
      {"", "FROM", -1},
      {"FROM", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(findKeywordOutsideParens(c.text, c.keyword), c.want);
  }
}

TEST(SqlScanTest, CollapseWhiteSpace) {
  struct Case {
    const char* text;
    const char* standard;
    const char* mysql;
  };
  const Case cases[] = {
      {"  INSERT INTO t\n\t(a,  b)\r\n VALUES (1,\v\f2)  ", "INSERT INTO t (a, b) VALUES (1, 2)",
       "INSERT INTO t (a, b) VALUES (1, 2)"},
      {"", "", ""},
      {" \t\n ", "", ""},
      {"a 'x  \t y'  \"b  c\"  `d  e`", "a 'x  \t y' \"b  c\" `d  e`",
       "a 'x  \t y' \"b  c\" `d  e`"},
      {"'it''s   x'  y", "'it''s   x' y", "'it''s   x' y"},
      // A PostgreSQL literal that ends in a backslash: the next literal keeps its blanks.
      {"VALUES ('C:\\',   'b    c')", "VALUES ('C:\\', 'b    c')",
       "VALUES ('C:\\',   'b c')"},
      // A MySQL escaped quote keeps its literal open.
      // (In standard text the second quote opens a run that hides the last blanks.)
      {"'it\\'s   x'  y", "'it\\'s x'  y", "'it\\'s   x' y"},
      // Unterminated run: copied to the end (the one trailing blank still goes).
      {"a  'b  ", "a 'b ", "a 'b "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collapseSQLWhitespace(c.text), c.standard);
    EXPECT_EQ(collapseSQLWhitespaceMySQL(c.text), c.mysql);
  }
}

// The stages that read statement text one after the other must agree on where every literal ends:
// a literal that the collapsing stage keeps intact is one literal to the standard scanners too.
TEST(SqlScanTest, CollapsedTextKeepsLiteralsForTheScanners) {
  std::string collapsed = collapseSQLWhitespace("INSERT INTO t VALUES ('C:\\',   'x ,  y')");
  ptrdiff_t open = findKeywordLiteral(collapsed, "VALUES") + 7;
  ptrdiff_t close = findMatchingParenLiteral(collapsed, open);
  ASSERT_GT(close, open);
  std::string_view list = std::string_view(collapsed).substr(open + 1, close - open - 1);
  EXPECT_EQ(scanPieceTexts(splitTrimLiteral(list, ",")), (ScanPieces{"'C:\\'", "'x ,  y'"}));
}

TEST(SqlScanTest, StripComments) {
  struct Case {
    const char* text;
    const char* stripped;
    bool unterminated;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1", false},
      {"-- c\nSELECT 1", " \nSELECT 1", false},
      {"SELECT 1 -- c", "SELECT 1  ", false},
      {"SELECT/**/1", "SELECT 1", false},
      {"a /* x /* y */ z */ b", "a   b", false},
      {"a /* x */ */ b", "a   */ b", false},
      {"5--3", "5 ", false},
      {"'--' \"/*\" `--` x", "'--' \"/*\" `--` x", false},
      {"'it''s -- no' -- yes", "'it''s -- no'  ", false},
      {"a /* open", "a /* open", true},
      {"a /* /* */ open", "a /* /* */ open", true},
      {"a - -b / *c", "a - -b / *c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CommentFreeText out = stripSQLComments(c.text);
    EXPECT_EQ(out.text, c.stripped);
    EXPECT_EQ(out.unterminated, c.unterminated);
  }
}

TEST(SqlScanTest, Balance) {
  const std::pair<const char*, SqlBalance> cases[] = {
      {"f(a, (b)) 'x(' \")\"", SqlBalance::Balanced},
      {"'it''s'", SqlBalance::Balanced},
      {"'it''s", SqlBalance::OpenQuote},
      {"'abc''", SqlBalance::OpenQuote},
      {"SELECT (age FROM t", SqlBalance::OpenParen},
      {"a) (b", SqlBalance::StrayCloseParen},
      {"(a))", SqlBalance::StrayCloseParen},
      {"('a", SqlBalance::OpenQuote},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(checkSQLBalance(text), want) << text;
}

}  // namespace
}  // namespace korvex
