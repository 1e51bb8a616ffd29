/*
 * Tests the steps that turn a SQL script into import operations. splitSQLScript cuts statements at
 * semicolons outside quotes, comments and dollar-quoted bodies, and dollarTag recognises a $tag$
 * opener. shouldSkipImportStmt drops statements by their leading word, and parseCopyHeader and
 * unescapeCopyField read COPY text blocks. parseImportScript goes line by line, sending plain
 * lines to the splitter and collecting COPY data until its end marker. Each table of cases pairs
 * an input with its expected output, so every quoting rule or edge case is one row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer/sql_script.h"

namespace korvex {
namespace {

using Stmts = std::vector<std::string>;

TEST(SplitSQLScript, FollowsQuotingAndComments) {
  struct Case {
    std::string text;
    Stmts want;
  };
  // Single quotes accept both '' and backslash escapes, while double quotes and backticks accept
  // only a doubled quote. $1 and $a are not dollar quotes. Comments are removed but their
  // surrounding spaces stay ("SELECT  2"), and # is not a comment. Empty statements vanish. An
  // unclosed quote or dollar body runs to the end of the text, while an unclosed block comment
  // drops the rest.
  const Case cases[] = {
      {"SELECT 'a;b'; SELECT 2", {"SELECT 'a;b'", "SELECT 2"}},
      {"SELECT 'it''s;'; SELECT 2", {"SELECT 'it''s;'", "SELECT 2"}},
      {"SELECT 'a\\';b'; SELECT 2", {"SELECT 'a\\';b'", "SELECT 2"}},
      // A backslash is ordinary inside double quotes and backticks: the run closes at the quote.
      {"SELECT \"a\\\";b", {"SELECT \"a\\\"", "b"}},
      {"SELECT `a\\`;b", {"SELECT `a\\`", "b"}},
      {"SELECT \"x;\"\"y\"; `t;`", {"SELECT \"x;\"\"y\"", "`t;`"}},
      {"CREATE FUNCTION f() AS $body$ a; b $body$; SELECT $1", {"CREATE FUNCTION f() AS $body$ a; b $body$", "SELECT $1"}},
      {"SELECT $$;$$;x", {"SELECT $$;$$", "x"}},
      {"SELECT $1; SELECT $a", {"SELECT $1", "SELECT $a"}},
      {"/*!40101 SET NAMES utf8 */;\nINSERT INTO t VALUES (1);", {"INSERT INTO t VALUES (1)"}},
      {"SELECT 1 -- c; no end\n; SELECT /* ; */ 2", {"SELECT 1", "SELECT  2"}},
      {"SELECT 1 # not a comment; 2", {"SELECT 1 # not a comment", "2"}},
      {"no semicolon at all", {"no semicolon at all"}},
      {" ;; \n ; ", {}},
      {"SELECT 'open; forever", {"SELECT 'open; forever"}},
      {"SELECT 1 /* open; comment", {"SELECT 1"}},
      {"SELECT $t$ open; tag", {"SELECT $t$ open; tag"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitSQLScript(c.text), c.want) << c.text;
}

TEST(DollarTag, AcceptsOnlyWordTags) {
  // A tag is read from the given offset as $, then letters, digits or underscores, then $. A space
  // or a hyphen before the closing $ means there is no tag, and $1a_$ shows a tag may begin with a
  // digit.
  EXPECT_EQ(dollarTag("$$", 0), "$$");
  EXPECT_EQ(dollarTag("x$1a_$y", 1), "$1a_$");
  EXPECT_EQ(dollarTag("$1 ", 0), std::nullopt);
  EXPECT_EQ(dollarTag("$a-b$", 0), std::nullopt);
}

TEST(ShouldSkipImportStmt, PrefixList) {
  // Matching ignores case and leading spaces. BEGIN also matches BEGINNING, yet SET and GRANT
  // match neither SETTINGS nor GRANTED. Session, transaction, grant, comment, function and
  // sequence statements, setval calls and backslash lines are skipped, while tables, indexes,
  // views, locks and inserts are kept.
  const std::pair<std::string, bool> cases[] = {
      {"set names utf8", true},          {"  Begin", true},
      {"BEGINNING x", true},             {"SETTINGS", false},
      {"SELECT pg_catalog.setval('s', 1)", true},
      {"GRANT SELECT ON t TO u", true},  {"GRANTED", false},
      {"\\connect db", true},            {"CREATE TABLE t (a INT)", false},
      {"ALTER TABLE t ADD x INT", false}, {"CREATE INDEX i ON t (a)", false},
      {"LOCK TABLES t WRITE", false},    {"INSERT INTO t VALUES (1)", false},
      {"comment on table t is 'x'", true}, {"create or replace function f()", true},
      {"CREATE SEQUENCE s", true},       {"create view v as select 1", false},
      {"START TRANSACTION", true},       {"COMMIT", true},
  };
  for (const auto& [stmt, skipped] : cases) EXPECT_EQ(shouldSkipImportStmt(stmt), skipped) << stmt;
}

TEST(ParseCopyHeader, TableAndColumns) {
  struct Case {
    std::string line;
    bool header;
    std::string table;
    Stmts cols;
  };
  // The schema before the dot is dropped and the column list is optional. Names lose their double
  // quotes or backticks, and an empty last entry is ignored. Only FROM stdin, in any case, makes a
  // header, so TO stdout, COPY run into the name, or a column list with no table name all give
  // none.
  const Case cases[] = {
      {"COPY public.users (id, name) FROM stdin;", true, "users", {"id", "name"}},
      {"copy users from stdin;", true, "users", {}},
      {"COPY \"Order Items\" (\"id\", `Qty`, ) FROM STDIN", true, "Order Items", {"id", "Qty"}},
      {"COPY users TO stdout;", false, "", {}},
      {"COPYusers FROM stdin", false, "", {}},
      {"COPY (id) FROM stdin", false, "", {}},
  };
  for (const Case& c : cases) {
    std::optional<CopyData> got = parseCopyHeader(c.line);
    ASSERT_EQ(got.has_value(), c.header) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->table, c.table) << c.line;
    EXPECT_EQ(got->cols, c.cols) << c.line;
  }
}

TEST(UnescapeCopyField, TextFormatEscapes) {
  // \N alone means NULL, but \\N is the text \N. Single-letter escapes become control characters.
  // \101 yields 101, with only the backslash dropped, and a lone trailing backslash stays as it
  // is.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\\N", std::nullopt},
      {"plain", "plain"},
      {"", ""},
      {"a\\tb\\nc\\\\d", "a\tb\nc\\d"},
      {"\\b\\f\\r\\v", "\b\f\r\v"},
      {"\\101", "101"},
      {"ends\\", "ends\\"},
      {"\\n", "\n"},
      {"\\\\N", "\\N"},
  };
  for (const auto& [raw, want] : cases) EXPECT_EQ(unescapeCopyField(raw), want) << raw;
}

// Turns ops into comparable strings: a plain statement becomes "sql:" plus its text, and a COPY
// block becomes "copy:" plus the table, followed by each data line after a bar.
std::vector<std::string> describeOps(const std::vector<ImportOp>& ops) {
  std::vector<std::string> out;
  for (const ImportOp& op : ops) {
    if (!op.copy) {
      out.push_back("sql:" + op.sql);
      continue;
    }
    std::string d = "copy:" + op.copy->table;
    for (std::string_view line : op.copy->lines) d += "|" + std::string(line);
    out.push_back(d);
  }
  return out;
}

TEST(ParseImportScript, StatementsMetaCommandsAndCopyBlocks) {
  struct Case {
    std::string script;
    Stmts want;
  };
  // CRLF endings are trimmed. A line starting with a backslash is a statement of its own and ends
  // any statement in progress, even one inside a quote. COPY data lines, empty ones included, run
  // up to a \. line or the end of the script.
  const Case cases[] = {
      {"\\connect shop\r\nCREATE TABLE t (a INT);\r\nCOPY public.t (a) FROM stdin;\r\n1\r\n\r\n2\tx\r\n\\.\r\nSELECT 1",
       {"sql:\\connect shop", "sql:CREATE TABLE t (a INT)", "copy:t|1||2\tx", "sql:SELECT 1"}},
      // A statement spanning lines, and one cut short by a meta-command line.
      {"INSERT INTO t\nVALUES (1),\n(2);\nSELECT 'a\n\\x\nb'",
       {"sql:INSERT INTO t\nVALUES (1),\n(2)", "sql:SELECT 'a", "sql:\\x", "sql:b'"}},
      {"COPY t FROM stdin;\n1\n2", {"copy:t|1|2"}},
      {"SELECT 'x;\ny'; SELECT 2;\n", {"sql:SELECT 'x;\ny'", "sql:SELECT 2"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<ImportOp>> ops = parseImportScript(c.script);
    ASSERT_TRUE(ops) << c.script;
    EXPECT_EQ(describeOps(*ops), c.want) << c.script;
  }
}

TEST(ParseImportScript, OverlongLineFailsTheScript) {
  std::string script = "SELECT 1;\nINSERT INTO t VALUES ('" + std::string(kMaxScriptLine, 'x') + "');\nSELECT 2;\n";
  Result<std::vector<ImportOp>> ops = parseImportScript(script);
  ASSERT_FALSE(ops);
  EXPECT_EQ(ops.error().message(), "script line 2 is longer than 64 MiB");

  // Exactly at the limit, line feed included, is still read.
  std::string fits = std::string(kMaxScriptLine - 1, ' ') + "\nSELECT 3";
  Result<std::vector<ImportOp>> ok = parseImportScript(fits);
  ASSERT_TRUE(ok);
  // The padding line is all spaces and yields no statement.
  EXPECT_EQ(describeOps(*ok), Stmts{"sql:SELECT 3"});
}

}  // namespace
}  // namespace korvex
