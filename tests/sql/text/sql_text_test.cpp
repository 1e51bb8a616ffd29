/*
 * Checks the SQL text helpers against literal expectations: quote stripping and literal unquoting,
 * spotting bare literals and column references, pulling names out of qualified or cast
 * expressions, splitting on top-level AND, finding or replacing words outside quotes, and blanking
 * SELECT subqueries. Each test walks a table of inputs and wanted results, and SCOPED_TRACE tags
 * any failure with the input, so a new edge case is one more row.
 */
#include "sql/text/sql_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

TEST(SqlTextTest, Unquoting) {
  struct Case {
    const char* text;
    const char* stripped;  // stripQuotes
    const char* literal;   // unquoteStringLiteral
  };
  // stripQuotes trims blanks and drops one matching outer pair of ', " or ` but keeps doubled
  // quotes inside; unquoteStringLiteral also turns each doubled quote into one, for ' and " only.
  // A lone quote or mismatched ends leave the text unchanged, so "'a" comes back whole from both.
  const Case cases[] = {
      {"'it''s'", "it''s", "it's"},
      {"'a", "'a", "'a"},
      {"  \"Na\"\"me\"  ", "Na\"\"me", "Na\"me"},
      {"`col`", "col", "`col`"},  // back quotes are names, not literals
      {"''", "", ""},
      {"'", "'", "'"},
      {"x", "x", "x"},
      {"'a\"", "'a\"", "'a\""},
      {" plain ", "plain", "plain"},
      {"'a''''b'", "a''''b", "a''b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stripQuotes(c.text), c.stripped);
    EXPECT_EQ(unquoteStringLiteral(c.text), c.literal);
  }
}

TEST(SqlTextTest, BareLiteral) {
  struct Case {
    const char* text;
    bool want;
  };
  // As the rows show, keywords match in any case and inside blanks, numbers include hex floats,
  // exponents, Infinity and nan, and single-quoted text counts even unclosed; double-quoted text
  // is a name, and trailing letters ("1.5x", "NULLS") make no literal.
  const Case cases[] = {
      {"-1.5", true},    {"null", true},     {" TRUE ", true},  {"False", true},
      {"'abc'", true},   {"'unclosed", true}, {"0x1p4", true},  {"1e5", true},
      {"Infinity", true}, {"nan", true},     {"\"Name\"", false}, {"word", false},
      {"", false},       {"   ", false},     {"1.5x", false},   {"NULLS", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isBareLiteral(c.text), c.want);
  }
}

TEST(SqlTextTest, LooksLikeColumnRef) {
  struct Case {
    const char* text;
    bool want;
  };
  // Only the segment after the last '.' is tested: it must be non-empty and start with a letter of
  // any script or '_'; a digit, even a non-ASCII one, may follow but not lead.
  const Case cases[] = {
      {"t.\"Name\"", true},
      {"_x1", true},
      {"`schema`.`tbl`.`col`", true},
      {"\xc3\xa9t\xc3\xa9", true},        // letters of any alphabet
      {"t.\xd9\xa3x", false},             // an Arabic-Indic digit may not come first
      {"x\xd9\xa3", true},                // but may follow
      {"1.5", false},
      {"'abc'", false},
      {"x + 1", false},
      {"t.", false},
      {"", false},
      {"x\xff", false},                   // invalid UTF-8 is no letter
      {"9 bad.name", true},               // only the part after the last '.' is examined
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looksLikeColumnRef(c.text), c.want);
  }
}

TEST(SqlTextTest, ColumnNames) {
  struct Case {
    const char* text;
    const char* bare;       // stripColQualifier
    const char* extracted;  // extractColName
  };
  // stripColQualifier keeps what follows the last '.' and drops a ::cast only when that leaves a
  // plain name, so quoted, spaced or call text comes back whole; extractColName keeps everything
  // after the first '.', cast included, and strips one pair of quotes.
  const Case cases[] = {
      {"t.id", "id", "id"},
      {"o.id::text", "id", "id::text"},
      {" id ", "id", "id"},
      {"'a.b'", "'a.b'", "b'"},
      {"'a'::text", "'a'::text", "'a'::text"},  // a quote before the cast keeps it
      {"lower(t.x)", "lower(t.x)", "x)"},
      {"t.first name", "t.first name", "first name"},
      {"a.b.c", "c", "b.c"},
      {"t.\"Col\"", "t.\"Col\"", "Col"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stripColQualifier(c.text), c.bare);
    EXPECT_EQ(extractColName(c.text), c.extracted);
  }
}

TEST(SqlTextTest, SplitTopLevelAnd) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // AND splits only as a word with a blank on each side, in any case, outside parentheses and
  // quotes, and BETWEEN gets no special handling; pieces are trimmed, and an empty input or gap
  // still yields an empty piece, so "a AND  AND b" gives three.
  const Case cases[] = {
      {"a = 1 AND (b = 2 AND c = 3)", {"a = 1", "(b = 2 AND c = 3)"}},
      {"x BETWEEN 1 AND 5", {"x BETWEEN 1", "5"}},
      {"a = 1 and b = 'x AND y' AnD c = \"p AND q\"", {"a = 1", "b = 'x AND y'", "c = \"p AND q\""}},
      {"", {""}},
      {"a AND", {"a AND"}},  // no blank after AND: no separator
      {"a AND ", {"a", ""}},
      {"a AND  AND b", {"a", "", "b"}},
      {"a) AND b", {"a)", "b"}},
      {"brand = 1 AND android = 2", {"brand = 1", "android = 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string_view> got = splitTopLevelAnd(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.want);
  }
}

TEST(SqlTextTest, IndexOutsideQuotes) {
  struct Case {
    const char* text;
    const char* sought;
    ptrdiff_t want;
  };
  // Matching ignores case and word boundaries and skips text inside ', " and ` quotes; the result
  // is the byte offset or -1, and an empty sought text or an unclosed quote before the match also
  // gives -1.
  const Case cases[] = {
      {"name LIKE 'a like b'", " like ", 4},
      {"'x like y' LIKE z", " LIKE ", 10},
      {"'it''s like' x", "LIKE", -1},
      {"\"like\" `like` 'like'", "like", -1},
      {"alike", "LIKE", 1},  // no word boundary needed
      {"abc", "", -1},
      {"a 'b", "b", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(indexOutsideQuotes(c.text, c.sought), c.want);
  }
}

TEST(SqlTextTest, ReplaceKeyword) {
  struct Case {
    const char* text;
    const char* phrase;
    const char* replacement;
    const char* want;
  };
  // The phrase matches in any case only as whole words outside quotes: a letter or '_' touching
  // either end blocks it, a parenthesis does not; each match becomes the replacement as written.
  const Case cases[] = {
      {"a left outer join b", "LEFT OUTER JOIN", "LEFT JOIN", "a LEFT JOIN b"},
      {"'left outer join'", "LEFT OUTER JOIN", "LEFT JOIN", "'left outer join'"},
      {"a LEFT OUTER JOIN b Left Outer Join c", "LEFT OUTER JOIN", "LEFT JOIN",
       "a LEFT JOIN b LEFT JOIN c"},
      {"xleft outer join b", "LEFT OUTER JOIN", "LEFT JOIN", "xleft outer join b"},
      {"a left outer join_b", "LEFT OUTER JOIN", "LEFT JOIN", "a left outer join_b"},
      {"(left outer join)", "LEFT OUTER JOIN", "LEFT JOIN", "(LEFT JOIN)"},
      {"'it''s left outer join' left outer join x", "LEFT OUTER JOIN", "LEFT JOIN",
       "'it''s left outer join' LEFT JOIN x"},
      {"abc", "", "X", "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(replaceKeywordCI(c.text, c.phrase, c.replacement), c.want);
  }
}

TEST(SqlTextTest, StripSubqueries) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Each parenthesised group whose first word, after any blanks, is SELECT becomes one space,
  // nested parentheses included; the blank before the group stays, hence two trailing blanks in
  // the first row.
  const Case cases[] = {
      {"COUNT(*), ( select MAX(x) FROM t)", "COUNT(*),  "},
      {"a, (SELECT (1)) AS b, c", "a,   AS b, c"},
      {"(SELECT x FROM t", " "},  // unclosed: runs to the end
      // A parenthesis inside a literal neither opens nor closes a subquery.
      {"(SELECT MAX(x) FROM t WHERE y = ')'), COUNT(*)", " , COUNT(*)"},
      {"'(select', COUNT(*)", "'(select', COUNT(*)"},
      // SELECT must be a whole word: these are calls over columns, not subqueries.
      {"SUM(selected), MAX(selection_id)", "SUM(selected), MAX(selection_id)"},
      {"(\tSELECT\n1)", " "},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stripSubqueries(c.text), c.want);
  }
}

}  // namespace
}  // namespace korvex
