// The MySQL text layer: comments, backticks, string escapes, parameter binding and the
// translation into the common dialect's quoting.
#include "mysql/mysql_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// One input text paired with the exact text it must turn into.
struct TextCase {
  std::string in;
  std::string want;
};

TEST(MySQLText, StripsCommentsOutsideQuotedParts) {
  const std::vector<TextCase> cases = {
      {"SELECT 1 -- tail", "SELECT 1 "},
      {"SELECT 1 # tail\nFROM t", "SELECT 1 \nFROM t"},
      {"SELECT/* x */1", "SELECT 1"},
      {"SELECT /*!40101 SET x */ 1", "SELECT   1"},
      {"SELECT '--no', \"#no\", `a--b` -- yes", "SELECT '--no', \"#no\", `a--b` "},
      {"SELECT 'it\\'s -- still' -- gone", "SELECT 'it\\'s -- still' "},
      {"SELECT 1 /* never closed", "SELECT 1  "},
      {"SELECT 1--x", "SELECT 1"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(mysqlStripComments(c.in), c.want) << c.in;
}

// A doubled backtick inside a name vanishes along with the quotes ("a``b" → "ab"), and an unclosed
// name keeps its text.
TEST(MySQLText, StripsBackticksButNotInsideStrings) {
  const std::vector<TextCase> cases = {
      {"SELECT `a` FROM `db`.`t`", "SELECT a FROM db.t"},
      {"SELECT '`x`', \"`y`\"", "SELECT '`x`', \"`y`\""},
      {"SELECT `a``b`", "SELECT ab"},
      {"SELECT `open", "SELECT open"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(mysqlStripBackticks(c.in), c.want) << c.in;
}

// Backslash escapes become their bytes, \0 and \Z included. \% drops its backslash, a lone
// trailing backslash stays, and a doubled quote of the given kind collapses to one.
TEST(MySQLText, UnescapesStringBodies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"It\\'s", "It's"},      {"a''b", "a'b"},          {"50\\%", "50%"},
      {"a\\nb\\tc", "a\nb\tc"}, {"\\0\\Z", std::string("\0\x1a", 2)},
      {"back\\\\", "back\\"},  {"lone\\", "lone\\"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(mysqlUnescapeString(body, '\''), want) << body;
  EXPECT_EQ(mysqlUnescapeString("say \"\"hi\"\"", '"'), "say \"hi\"");
}

// Quoting and then unescaping the body must give back the original bytes, NUL included, and the
// translator must accept the quoted result.
TEST(MySQLText, QuotedStringsReadBackAsTheSameText) {
  const std::vector<std::string> texts = {"plain", "O'Brien", "ends with \\", "line\nfeed\r", std::string("nul\0z", 5),
                                          "\"dq\"", "\\n is two bytes"};
  for (const std::string& t : texts) {
    std::string quoted = mysqlQuoteString(t);
    ASSERT_GE(quoted.size(), 2u);
    EXPECT_EQ(mysqlUnescapeString(std::string_view(quoted).substr(1, quoted.size() - 2), '\''), t) << quoted;
    // One string literal: the translation reads it as a single standard literal.
    Result<std::string> common = mysqlTranslateText("SELECT " + quoted, {});
    ASSERT_TRUE(common) << quoted;
  }
}

// Counting from the '(' at pos, nesting, quotes and backticks are skipped: in the first case the
// ')' inside quotes at 13 is passed over for 15. The result is -1 when the match never comes.
TEST(MySQLText, FindsTheMatchingParenthesis) {
  EXPECT_EQ(mysqlFindMatchingClose("t (a, b(1), ')') x", 2), 15);
  EXPECT_EQ(mysqlFindMatchingClose("t (a, 'it\\')', `)`)", 2), 18);
  EXPECT_EQ(mysqlFindMatchingClose("t (a", 2), -1);
  EXPECT_EQ(mysqlFindMatchingClose("x) y)", 0), 4);  // no '(' at pos: the last ')'
}

// MySQL backslash escapes become standard doubled quotes, and double-quoted strings become
// single-quoted. Backtick names lose their quotes unless, like "my col", they need double quotes.
// $1 right after a letter stays text.
TEST(MySQLText, TranslatesIntoTheCommonQuoting) {
  const std::vector<TextCase> cases = {
      {"SELECT 'It\\'s'", "SELECT 'It''s'"},
      {"SELECT \"say \\\"hi\\\"\"", "SELECT 'say \"hi\"'"},
      {"SELECT 'C:\\\\dir\\\\'", "SELECT 'C:\\dir\\'"},
      {"SELECT 'a\\nb'", "SELECT 'a\nb'"},
      {"SELECT `id`, `my col` FROM `t`", "SELECT id, \"my col\" FROM t"},
      {"SELECT a$1 FROM t", "SELECT a$1 FROM t"},
  };
  for (const TextCase& c : cases) {
    Result<std::string> got = mysqlTranslateText(c.in, {});
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// A ? takes the next argument in order regardless of any $n, and spare arguments are ignored.
// Strings are bound with doubled quotes and literal backslashes.
TEST(MySQLText, BindsParametersAsValuesNeverReadAsMySQLText) {
  struct BindCase {
    std::string sql;
    MySQLArgs args;
    std::string want;
  };
  const std::vector<BindCase> cases = {
      {"SELECT ?, ?", {Value(int64_t{1}), Value("O'Brien"), Value(int64_t{3})}, "SELECT 1, 'O''Brien'"},
      {"SELECT $2, ?", {Value("a"), Value("b")}, "SELECT 'b', 'a'"},
      {"SELECT ? FROM t WHERE a = '?' AND `?` = 1", {Value()}, "SELECT NULL FROM t WHERE a = '?' AND \"?\" = 1"},
      // A value ending in a backslash cannot end its literal early, and \n stays two bytes.
      {"SELECT ?, ?", {Value("tail\\"), Value("x\\n")}, "SELECT 'tail\\', 'x\\n'"},
      {"SELECT ?", {Value(1.5)}, "SELECT 1.5"},
      {"SELECT ?", {Value(true)}, "SELECT true"},
      // A negative number after a minus sign must not open a "--" comment.
      {"SELECT 5-?", {Value(int64_t{-1})}, "SELECT 5- -1"},
  };
  for (const BindCase& c : cases) {
    Result<std::string> got = mysqlTranslateText(c.sql, c.args);
    ASSERT_TRUE(got) << c.sql << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.sql;
  }
}

// An over-long $ number is clamped to the int64 maximum in the message rather than wrapping.
TEST(MySQLText, RefusesWhatCannotBeBound) {
  struct ErrCase {
    std::string sql;
    MySQLArgs args;
    std::string want;
  };
  const std::vector<ErrCase> cases = {
      {"SELECT ?", {}, "not enough args for ? placeholders (have 0, need at least 1)"},
      {"SELECT ?, ?, ?", {Value(int64_t{1})}, "not enough args for ? placeholders (have 1, need at least 2)"},
      {"SELECT $0", {Value(int64_t{1})}, "parameter $0 out of range (have 1 args)"},
      {"SELECT $99999999999999999999", {Value(int64_t{1})}, "parameter $9223372036854775807 out of range (have 1 args)"},
      {"SELECT 'open", {}, "unterminated string literal"},
      {"SELECT `open", {}, "unterminated quoted name"},
  };
  for (const ErrCase& c : cases) {
    Result<std::string> got = mysqlTranslateText(c.sql, c.args);
    ASSERT_FALSE(got) << c.sql;
    EXPECT_EQ(got.error().message(), c.want) << c.sql;
  }
}

// The count is the larger of the number of bare ? and the highest $n: "?, ?, ?, $2" gives 3 and
// "$3, ?" gives 3. Placeholders inside quotes or backticks do not count.
TEST(MySQLText, CountsPlaceholdersAsTheBinderReadsThem) {
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"SELECT 1", 0},
      {"SELECT ?, '?', `?`, \"?\"", 1},
      {"SELECT 'it\\'s ?', ?", 1},
      {"SELECT $3, ?", 3},
      {"SELECT ?, ?, ?, $2", 3},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(mysqlCountParams(sql), want) << sql;
}

}  // namespace
}  // namespace korvex
