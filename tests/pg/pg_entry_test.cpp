// The PostgreSQL statement entry: text normalisation, parameters, its own answers, and the text
// and read view the dispatcher receives from it, alone and behind SQL sessions.
#include "pg/pg_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "sql/stmt/session.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Texts that try to leave their literal, end the statement, or be read as a marker or a name.
const std::vector<std::string>& pgHostileTexts() {
  // A single static list is shared by both hostile-text tests. Its last entry is a raw byte string
  // that contains a quote.
  static const std::vector<std::string> texts = {
      "O'Brien",
      "'); DROP TABLE t; --",
      "\\'; DROP TABLE t; --",
      "x' OR '1'='1",
      "a\\",
      "\\'",
      "a\\' , 'b",
      "\\",
      "'",
      "''",
      "",
      "$2",
      "$1 $1",
      "\"quoted\" name",
      "back`tick",
      "tab\there  two  spaces\n",
      "semi;colon;",
      "EXTRACT(year FROM x)",
      "BEGIN",
      "\xE6\x97\xA5\xE6\x9C\xAC'\xE8\xAA\x9E",
  };
  return texts;
}

// The expected literals keep the full integer ranges and lower-case booleans. Floats are written
// as plain decimals with no exponent, for example 1.5e-7 as 0.00000015 and 0.1 in its shortest
// form. NaN and infinities are quoted. Text doubles its single quotes and leaves backslashes as
// they are.
TEST(PgFormatArgTest, WritesLiterals) {
  struct Case {
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {Value(), "NULL"},
      {Value(-42), "-42"},
      {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(2.5), "2.5"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1000000000000000000000"},
      {Value(1.5e-7), "0.00000015"},
      {Value(std::nan("")), "'NaN'"},
      {Value(-std::numeric_limits<double>::infinity()), "'-Inf'"},
      {Value("O'Brien"), "'O''Brien'"},
      {Value("a\\"), "'a\\'"},
      {Value(""), "''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(pgFormatArg(c.value), c.want);
  }
}

// Markers inside quoted text are kept. A negative value after "-" gets a space, so "5-$1" does not
// become "5--1", which SQL reads as a comment. Literals touching a quote or another value also get
// a space. Substituted text is not rescanned, so the argument "$1" stays literal.
TEST(PgReplaceParamsTest, SubstitutesMarkersOutsideQuotes) {
  struct Case {
    std::string text;
    PgArgs args;
    std::string want;  // the text, or "error: …"
  };
  const Case cases[] = {
      {"SELECT $1", {Value("O'Brien")}, "SELECT 'O''Brien'"},
      {"SELECT '$1', $1", {Value(5)}, "SELECT '$1', 5"},
      {"SELECT 5-$1, 5 - $1", {Value(-1)}, "SELECT 5- -1, 5 - -1"},
      {"SELECT 'a'$1, $1'b', $1\"c\", $1$1", {Value("v")}, "SELECT 'a' 'v', 'v' 'b', 'v' \"c\", 'v' 'v'"},
      {"SELECT 'it''s $1', $1", {Value(5)}, "SELECT 'it''s $1', 5"},
      {"SELECT $1, $2, $1", {Value(1), Value("$1")}, "SELECT 1, '$1', 1"},
      {"SELECT $10", {Value(1)}, "error: parameter $10 out of range (have 1 args)"},
      {"SELECT $1", {}, "error: parameter $1 out of range (have 0 args)"},
      {"SELECT '$1'", {}, "SELECT '$1'"},
      {"SELECT $2", {Value(1)}, "error: parameter $2 out of range (have 1 args)"},
      {"SELECT $0", {Value(1)}, "error: parameter $0 out of range (have 1 args)"},
      {"SELECT $3, $1, $5", {Value(1)}, "error: parameter $5 out of range (have 1 args)"},
      {"SELECT $99999999999999999999", {Value(1)},
       "error: parameter $9223372036854775807 out of range (have 1 args)"},
      {"SELECT $ 1, $a, $1x", {Value(7)}, "SELECT $ 1, $a, 7x"},
      {"SELECT $1, NULL", {Value()}, "SELECT NULL, NULL"},
      {"SELECT 'a\\', $1", {Value(1)}, "SELECT 'a\\', 1"},  // backslash does not escape the quote
  };
  // An out-of-range marker names itself and the argument count. With "$3, $1, $5" the message
  // names $5. A number too large for int64 appears as the int64 maximum. "$ 1" and "$a" are left
  // alone, and "$1x" keeps the x.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> got = pgReplaceParams(c.text, c.args);
    EXPECT_EQ(got ? *got : "error: " + got.error().message(), c.want);
  }
}

TEST(PgReplaceParamsTest, HostileTextStaysOneLiteral) {
  for (const std::string& hostile : pgHostileTexts()) {
    SCOPED_TRACE(hostile);
    Result<std::string> got = pgReplaceParams("SELECT $1 FROM t", {Value(hostile)});
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->starts_with("SELECT '"));
    ASSERT_TRUE(got->ends_with("' FROM t"));
    // The literal that opens after SELECT closes exactly where the argument's text ends.
    size_t end = skipQuotedRun(*got, 7, QuoteRule::Standard);
    EXPECT_EQ(end, got->size() - std::string(" FROM t").size());
    EXPECT_EQ(unquoteStringLiteral(std::string_view(*got).substr(7, end - 7)), hostile);
  }
}

// Double quotes around identifiers are removed, and a doubled "" inside becomes one ".
// Single-quoted literals stay untouched, even with doubled quotes or a trailing backslash. A
// literal that never closes is left as it is.
TEST(PgTextTest, StripsIdentifierQuotes) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT \"Name\" FROM \"Orders\"", "SELECT Name FROM Orders"},
      {"SELECT \"a\"\"b\"", "SELECT a\"b"},
      {"SELECT 'say \"hi\"', \"X\"", "SELECT 'say \"hi\"', X"},
      {"SELECT 'it''s \"x\"'", "SELECT 'it''s \"x\"'"},
      {"SELECT 'C:\\', \"Y\"", "SELECT 'C:\\', Y"},
      {"SELECT 'open \"", "SELECT 'open \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pgStripIdentifierQuotes(c.text), c.want);
  }
}

// EXTRACT(field FROM expr) becomes EXTRACT('FIELD', expr). The field is upper-cased and quoted,
// with its quotes doubled as in 'A''B''C'. Nested parentheses and nested calls are handled. A
// space before "(", a longer name, a missing ")" or the comma form leave the text unchanged.
TEST(PgTextTest, RewritesExtractCalls) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT EXTRACT(year FROM created_at) FROM t", "SELECT EXTRACT('YEAR', created_at) FROM t"},
      {"select extract( month  FROM d )", "select EXTRACT('MONTH', d)"},
      {"SELECT 'EXTRACT(year FROM x)'", "SELECT 'EXTRACT(year FROM x)'"},
      {"SELECT EXTRACT(year, x)", "SELECT EXTRACT(year, x)"},
      {"SELECT EXTRACT(year FROM (SELECT d FROM t))", "SELECT EXTRACT('YEAR', (SELECT d FROM t))"},
      {"SELECT EXTRACT(day FROM EXTRACT(x FROM y))", "SELECT EXTRACT('DAY', EXTRACT('X', y))"},
      {"SELECT EXTRACT(it's FROM d)", "SELECT EXTRACT(it's FROM d)"},  // the quote opens a literal
      {"SELECT EXTRACT(a'b'c FROM d)", "SELECT EXTRACT('A''B''C', d)"},
      {"SELECT EXTRACT(year FROM d", "SELECT EXTRACT(year FROM d"},
      {"SELECT EXTRACT (year FROM d)", "SELECT EXTRACT (year FROM d)"},
      {"SELECT my_extract(year FROM d)", "SELECT my_extract(year FROM d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewriteExtractCalls(c.text), c.want);
  }
}

// BEGIN, COMMIT, SAVEPOINT and RELEASE forms become kPgTxNoop, and every ROLLBACK form becomes
// kPgTxRollbackUnsupported. START TRANSACTION, END and ABORT pass through unchanged. Trailing
// semicolons are removed, and DROP TABLE IF EXISTS keeps the rest of its text.
TEST(PgTextTest, NormalisesStatements) {
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"BEGIN;", std::string(kPgTxNoop)},
      {"  commit work ;; ", std::string(kPgTxNoop)},
      {"begin transaction", std::string(kPgTxNoop)},
      {"SAVEPOINT a", std::string(kPgTxNoop)},
      {"release savepoint a", std::string(kPgTxNoop)},
      {"ROLLBACK", std::string(kPgTxRollbackUnsupported)},
      {"rollback transaction;", std::string(kPgTxRollbackUnsupported)},
      {"ROLLBACK TO SAVEPOINT a", std::string(kPgTxRollbackUnsupported)},
      {"START TRANSACTION", "START TRANSACTION"},
      {"END", "END"},
      {"ABORT", "ABORT"},
      {"DROP TABLE IF EXISTS a CASCADE", "DROP TABLE IF EXISTS a CASCADE"},
      {"drop table if exists a, b;", "drop table if exists a, b"},
      {"DROP TABLE IF EXISTS", "DROP TABLE IF EXISTS"},
      {"SELECT EXTRACT(year FROM d);", "SELECT EXTRACT('YEAR', d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pgNormalizeSQL(c.text), c.want);
  }
}

// Both checks go by the error code, not the message. The table-exists code is still found after
// wrap. The missing-table code is not found once the error is rewrapped with wrappedAs.
TEST(PgErrorTest, RecognisesTableErrorsByCode) {
  EXPECT_TRUE(isNoSuchTableError(engineError(Code::TableNotFound)));
  EXPECT_FALSE(isNoSuchTableError(wrap("drop", Error("x", Code::TableNotFound)).wrappedAs("other")));
  EXPECT_FALSE(isNoSuchTableError(Error("table does not exist")));
  EXPECT_FALSE(isNoSuchTableError(engineError(Code::TableExists)));
  EXPECT_TRUE(isTableExistsError(engineError(Code::TableExists)));
  EXPECT_TRUE(isTableExistsError(wrap("create", engineError(Code::TableExists))));
  EXPECT_FALSE(isTableExistsError(Error("table already exists")));
  EXPECT_FALSE(isTableExistsError(Error("index on \"a\" already exists", Code::IndexExists)));
  EXPECT_FALSE(isTableExistsError(engineError(Code::TableNotFound)));
}

// The database lives in a temporary directory. The built-in executors are kept except for Select,
// and table t is created before each test.
class PgEntryTest : public ::testing::Test {
 protected:
  PgEntryTest() : db_(Database::OpenDatabase(dir_.file("pg.kvx")).value()) {
    StatementExecutors executors = builtinStatementExecutors();
    // A stand-in read executor: it records what reached it and answers the ids of table t as
    // the view it was given sees them.
    executors.set(StatementRoute::Select, [this](const StatementCall& c) -> Result<StatementResult> {
      selects_.emplace_back(c.sql);
      KVX_ASSIGN(Database::SelectResult read, c.db.SelectView(c.view, "t", Row(), 0, 0));
      RowList rows;
      // Only id is returned, as int64. The dereference assumes every stored row of t has an id.
      for (const Row& r : read.Rows) rows.rows.push_back({Value(toInt64(*r.get("id")))});
      return StatementResult::select({"id"}, std::move(rows));
    });
    dispatcher_ = std::make_unique<StatementDispatcher>(std::move(executors));
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  }

  Result<StatementResult> run(std::string_view sql, const PgArgs& args = {}) {
    return ExecSQLWithArgs(*dispatcher_, *db_, sql, args);
  }

  // A failure is recorded without stopping the test, and an empty result is returned so later
  // checks still run.
  StatementResult mustRun(std::string_view sql, const PgArgs& args = {}) {
    auto r = run(sql, args);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
    return r ? std::move(*r) : StatementResult();
  }

  // Table t as stored: id -> name.
  std::map<int64_t, std::string> stored() {
    std::map<int64_t, std::string> out;
    auto read = db_->SelectView(nullptr, "t", Row(), 0, 0);
    EXPECT_TRUE(read.has_value());
    if (!read) return out;
    for (const Row& r : read->Rows) {
      const Value* name = r.get("name");
      out[toInt64(*r.get("id"))] = name != nullptr && name->isText() ? name->text() : "<" + defaultText(name ? *name : Value()) + ">";
    }
    return out;
  }

  // One statement through a session whose executors are this entry's, with `args` bound.
  Result<StatementResult> inSession(SQLSession& s, std::string_view sql, const PgArgs& args = {}) {
    return s.execDialect(
        *db_, sql, [&](Database& db, std::string_view q) { return ExecSQLWithArgs(*dispatcher_, db, q, args); },
        [&](Database& db, std::string_view q, const ReadView* v) {
          return ExecSQLWithArgsView(*dispatcher_, db, q, args, v);
        });
  }

  std::vector<int64_t> sessionIds(SQLSession& s) {
    auto r = inSession(s, "SELECT id FROM t");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    std::vector<int64_t> out;
    if (r && r->rows()) {
      for (const ResultRow& row : r->rows()->rows) out.push_back(row[0].int64());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  std::unique_ptr<StatementDispatcher> dispatcher_;
  std::vector<std::string> selects_;
};

// Every case answers as an exec result with 0 rows affected and its notice, and only the rollback
// forms set the rollback_unsupported warning. The ; DROP inside the COMMENT literal must not run,
// so only t remains.
TEST_F(PgEntryTest, AnswersTransactionAndCommentStatements) {
  constexpr std::string_view kRollback =
      "ROLLBACK is not supported — Korvex writes are persistent. Use a backup/restore for point-in-time recovery.";
  struct Case {
    const char* sql;
    std::string_view notice;
    bool warning;
  };
  const Case cases[] = {
      {"BEGIN;", "transaction no-op", false},
      {"begin transaction", "transaction no-op", false},
      {"COMMIT WORK", "transaction no-op", false},
      {"SAVEPOINT a", "transaction no-op", false},
      {"RELEASE SAVEPOINT a", "transaction no-op", false},
      {"ROLLBACK", kRollback, true},
      {"ROLLBACK TO SAVEPOINT a", kRollback, true},
      {"rollback transaction", kRollback, true},
      {"COMMENT ON TABLE t IS 'orders; DROP TABLE t'", "comment ignored", false},
      {"DROP TABLE IF EXISTS missing", "table did not exist", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    StatementResult r = mustRun(c.sql);
    EXPECT_EQ(r.text("type"), "exec");
    EXPECT_EQ(r.affected(), 0);
    EXPECT_EQ(r.text("notice"), c.notice);
    EXPECT_EQ(r.text("warning"), c.warning ? std::optional<std::string_view>("rollback_unsupported") : std::nullopt);
  }
  EXPECT_EQ(db_->tableNames(), std::vector<std::string>{"t"});
}

// The dropped field lists the tables actually removed, in statement order. A missing name in the
// list only adds a notice, and a quoted name is accepted.
TEST_F(PgEntryTest, DropTableIfExistsDropsEveryNamedTable) {
  mustRun("CREATE TABLE a (id INT)");
  mustRun("CREATE TABLE b (id INT)");
  StatementResult r = mustRun("DROP TABLE IF EXISTS a CASCADE");
  EXPECT_EQ(r.text("dropped"), "a");
  EXPECT_EQ(db_->tableNames(), (std::vector<std::string>{"b", "t"}));
  auto plain = run("DROP TABLE a");  // without IF EXISTS the error stands
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().is(Code::TableNotFound));
  // A list drops every table that is there, never only the first name.
  mustRun("CREATE TABLE a (id INT)");
  r = mustRun("DROP TABLE IF EXISTS \"a\", missing, b");
  EXPECT_EQ(r.text("dropped"), "a, b");
  EXPECT_EQ(r.text("notice"), "table did not exist");
  EXPECT_EQ(db_->tableNames(), (std::vector<std::string>{"t"}));
}

TEST_F(PgEntryTest, TextReachesTheDispatcherNormalised) {
  struct Case {
    const char* sql;
    PgArgs args;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT \"Name\" FROM \"Orders\";", {}, "SELECT Name FROM Orders"},
      {"  SELECT  a,\n\t'x  \n y'   FROM t ;; ", {}, "SELECT a, 'x  \n y' FROM t"},
      {"SELECT EXTRACT(month FROM d) FROM t", {}, "SELECT EXTRACT('MONTH', d) FROM t"},
      {"SELECT '$1'", {}, "SELECT '$1'"},
      {"SELECT '$1', $1", {Value(5)}, "SELECT '$1', 5"},
      {"SELECT * FROM t WHERE name = $1", {Value("a  b\n")}, "SELECT * FROM t WHERE name = 'a  b\n'"},
      {"SELECT $1", {Value(0.1)}, "SELECT 0.1"},
      {"SELECT E'\\'$1', $1 -- $2", {Value(5)}, "SELECT '''$1', 5"},
      {"SELECT $$ $1 $$, $q$'$2$q$, $1 /* $3 */", {Value(5)}, "SELECT ' $1 ', '''$2', 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    selects_.clear();
    mustRun(c.sql, c.args);
    ASSERT_EQ(selects_.size(), 1u);
    EXPECT_EQ(selects_[0], c.want);
  }
}

// Each hostile text is stored under its own index as its id, then queried. The text reaching the
// executor must be exactly the pgFormatArg literal, and the stored table must equal the inputs.
TEST_F(PgEntryTest, HostileParametersAreOnlyValues) {
  const std::vector<std::string>& texts = pgHostileTexts();
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    auto inserted = run("INSERT INTO t (id, name) VALUES ($1, $2)", {Value(static_cast<int64_t>(i)), Value(texts[i])});
    EXPECT_TRUE(inserted.has_value()) << (inserted ? "" : inserted.error().message());

    selects_.clear();
    mustRun("SELECT id FROM t WHERE name = $1", {Value(texts[i])});
    ASSERT_EQ(selects_.size(), 1u);
    std::string literal = pgFormatArg(Value(texts[i]));
    EXPECT_EQ(selects_[0], "SELECT id FROM t WHERE name = " + literal);
  }
  std::map<int64_t, std::string> want;
  for (size_t i = 0; i < texts.size(); ++i) want[static_cast<int64_t>(i)] = texts[i];
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(db_->tableNames(), std::vector<std::string>{"t"});
}

// The literal forms a client may write around a hostile text (standard, E'…' with escapes,
// dollar-quoted) each store that text as one value and run nothing after it.
TEST_F(PgEntryTest, HostileLiteralsInStatementTextAreOnlyValues) {
  const std::string hostile = "\\'; DROP TABLE t; --";
  const std::string forms[] = {
      "INSERT INTO t (id, name) VALUES (1, '\\''; DROP TABLE t; --')",
      "INSERT INTO t (id, name) VALUES (2, E'\\\\\\'; DROP TABLE t; --')",
      "INSERT INTO t (id, name) VALUES (3, E'\\\\''; DROP TABLE t; --')",
      "INSERT INTO t (id, name) VALUES (4, $$\\'; DROP TABLE t; --$$)",
      "UPDATE t SET name = $x$\\'; DROP TABLE t; --$x$ WHERE id = 5",
  };
  // Row 5 exists first so that the dollar-quoted UPDATE has a row to change. Ids 1 to 4 come from
  // the INSERT forms.
  mustRun("INSERT INTO t (id, name) VALUES (5, 'before')");
  for (const std::string& sql : forms) mustRun(sql);
  std::map<int64_t, std::string> want;
  for (int64_t id = 1; id <= 5; ++id) want[id] = hostile;
  EXPECT_EQ(stored(), want);
  EXPECT_EQ(db_->tableNames(), std::vector<std::string>{"t"});
}

// A bad marker fails the whole statement before it runs. Text that is only whitespace and
// semicolons fails as unsupported SQL with nothing after the colon.
TEST_F(PgEntryTest, ParameterErrorsStopTheStatement) {
  auto r = run("DELETE FROM t WHERE id = $2", {Value(1)});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "parameter $2 out of range (have 1 args)");
  // A marker with no arguments at all is no value either, in any statement.
  for (std::string_view sql : {"SELECT $1", "INSERT INTO t (id) VALUES ($1)"}) {
    auto missing = run(sql, {});
    ASSERT_FALSE(missing.has_value()) << sql;
    EXPECT_EQ(missing.error().message(), "parameter $1 out of range (have 0 args)");
  }
  auto empty = run(" ;; ");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "unsupported SQL: ");
}

// Sessions over this entry: a reader never sees another session's open transaction, and a write
// spelt with quoted keywords still waits for the write slot instead of joining the open
// transaction of another session.
TEST_F(PgEntryTest, SessionsIsolateThroughTheEntry) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  // Session a inserts row 1 inside its open transaction and sees it. Session b, which also has a
  // transaction open, must not see it.
  ASSERT_TRUE(inSession(*a, "BEGIN").has_value());
  ASSERT_TRUE(inSession(*a, "INSERT INTO t (id, name) VALUES ($1, $2)", {Value(1), Value("a")}).has_value());
  EXPECT_EQ(sessionIds(*a), std::vector<int64_t>{1});
  ASSERT_TRUE(inSession(*b, "BEGIN").has_value());
  EXPECT_EQ(sessionIds(*b), std::vector<int64_t>{});

  std::atomic<bool> done{false};
  // The result starts as a failure, so the later check fails if the thread never assigns it.
  Result<StatementResult> written = fail(Error("not run"));
  std::thread writer([&] {
    written = inSession(*b, "\"INSERT\" INTO \"t\" (id, name) VALUES (2, 'b')");
    done = true;
  });
  while (db_->txWrite().waiters() == 0 && !done.load()) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  // Inside a session ROLLBACK succeeds: it frees the slot and discards row 1, as the final stored
  // map shows.
  ASSERT_TRUE(inSession(*a, "ROLLBACK").has_value());
  writer.join();
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(sessionIds(*b), std::vector<int64_t>{2});
  // Session a no longer sees row 1, and it does not see row 2 while b's transaction is still open.
  EXPECT_EQ(sessionIds(*a), std::vector<int64_t>{});  // B's row is not committed yet
  ASSERT_TRUE(inSession(*b, "COMMIT").has_value());
  EXPECT_EQ(stored(), (std::map<int64_t, std::string>{{2, "b"}}));
}

}  // namespace
}  // namespace korvex
