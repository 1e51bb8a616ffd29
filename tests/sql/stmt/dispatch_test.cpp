/*
 * Checks that StatementDispatcher cleans up each SQL text, picks a route from the text's
 * upper-cased head, and makes one call to the executor registered for that route. The fixture puts
 * a recording executor on every route and wires four striped counters. Each test can then read
 * which route ran, the exact text the executor got, the read view and the database it was handed.
 * Refusals (unsupported, several statements, an unclosed comment) must reach no executor and bump
 * no counter. For routed statements, the select, insert, update and delete counters rise once per
 * statement, whatever the executor answers.
 */
#include "sql/stmt/dispatch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// The dispatcher only passes the read view through to executors; the tests give it a stand-in and
// check that it arrives where it should.
alignas(std::max_align_t) unsigned char gDispatchStandIn[16];
const ReadView* dispatchTestView() { return reinterpret_cast<const ReadView*>(gDispatchStandIn); }

// A real, empty database for the executors to receive.
class DispatchTestDatabase {
 public:
  DispatchTestDatabase() : db_(Database::OpenDatabase(dir_.file("dispatch.kvx")).value()) {}
  Database& db() { return *db_; }

 private:
  // Declared before db_, so the directory exists when db_ opens its file and is destroyed only
  // after db_.
  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

// One executor call: its route, a copy of the received text, the view pointer and the address of
// the database.
struct DispatchedCall {
  StatementRoute route;
  std::string sql;
  const ReadView* view;
  Database* db;
};

// All fourteen routes; the fixture registers a recorder on each.
constexpr StatementRoute kDispatchAllRoutes[] = {
    StatementRoute::Select,        StatementRoute::Insert,        StatementRoute::Update,
    StatementRoute::Delete,        StatementRoute::CreateTable,   StatementRoute::CreateView,
    StatementRoute::DropView,      StatementRoute::CreateSequence, StatementRoute::AlterSequence,
    StatementRoute::DropSequence,  StatementRoute::CreateIndex,   StatementRoute::DropTable,
    StatementRoute::DropIndex,     StatementRoute::AlterTable,
};

// Every route gets an executor that records its call and answers with an exec result.
class DispatchFixture : public ::testing::Test {
 protected:
  // dispatcher_ is declared last, so calls_, failNext_ and the counters that recordingExecutors()
  // and counters() refer to are built before its initialiser runs.
  DispatchFixture() : dispatcher_(recordingExecutors(), counters()) {}

  StatementExecutors recordingExecutors() {
    StatementExecutors executors;
    for (StatementRoute route : kDispatchAllRoutes) {
      // Capturing this means failNext_ is read at call time. The executor never clears it, so the
      // test that sets it resets it. TableNotFound lets a test check that the error's code passes
      // through.
      executors.set(route, [this, route](const StatementCall& call) -> Result<StatementResult> {
        calls_.push_back({route, std::string(call.sql), call.view, &call.db});
        if (failNext_) return fail(Error("executor failed", Code::TableNotFound));
        return StatementResult::exec(0);
      });
    }
    return executors;
  }

  // Given positionally as selects, inserts, updates, deletes; the counting test shows each counter
  // rising for its own statement kind.
  StatementCounters counters() { return {&selects_, &inserts_, &updates_, &deletes_}; }

  Result<StatementResult> run(std::string_view sql) {
    // Every run passes the same view pointer; which executors actually receive it is checked
    // below.
    return dispatcher_.execSQLView(database_.db(), sql, dispatchTestView());
  }

  DispatchTestDatabase database_;
  StripedCounter selects_, inserts_, updates_, deletes_;
  std::vector<DispatchedCall> calls_;
  bool failNext_ = false;
  StatementDispatcher dispatcher_;
};

TEST_F(DispatchFixture, RoutesByPrefixAndNormalisesText) {
  struct Case {
    const char* sql;
    StatementRoute route;
    const char* received;  // the text the executor receives
  };
  // Only one trailing ';' goes ("SELECT 1;;" keeps one). WITHDRAW routes to Select through the
  // WITH prefix. Blanks, tabs and line breaks outside literals collapse to single blanks, so
  // "(a,\tb)" becomes "(a, b)", while the quoted text keeps its own.
  const Case cases[] = {
      {"select 1;", StatementRoute::Select, "select 1"},
      {"SELECT 1;;", StatementRoute::Select, "SELECT 1;"},
      {"  with x AS (SELECT 1) SELECT * FROM x", StatementRoute::Select,
       "with x AS (SELECT 1) SELECT * FROM x"},
      {"WITHDRAW money", StatementRoute::Select, "WITHDRAW money"},
      {"\n\t  INSERT INTO t\n\t(a,\tb)\n  VALUES ('x \t\n  y', 2) ;", StatementRoute::Insert,
       "INSERT INTO t (a, b) VALUES ('x \t\n  y', 2)"},
      {"Update t SET a = 1", StatementRoute::Update, "Update t SET a = 1"},
      {"delete from t", StatementRoute::Delete, "delete from t"},
      {"create table t (a INT)", StatementRoute::CreateTable, "create table t (a INT)"},
      {"CREATE VIEW v AS SELECT 1", StatementRoute::CreateView, "CREATE VIEW v AS SELECT 1"},
      {"create or replace view v as select 1", StatementRoute::CreateView,
       "create or replace view v as select 1"},
      {"DROP VIEW v", StatementRoute::DropView, "DROP VIEW v"},
      {"CREATE SEQUENCE s", StatementRoute::CreateSequence, "CREATE SEQUENCE s"},
      {"ALTER SEQUENCE s RESTART", StatementRoute::AlterSequence, "ALTER SEQUENCE s RESTART"},
      {"DROP SEQUENCE s", StatementRoute::DropSequence, "DROP SEQUENCE s"},
      {"CREATE INDEX i ON t(a)", StatementRoute::CreateIndex, "CREATE INDEX i ON t(a)"},
      {"create unique index i on t(a)", StatementRoute::CreateIndex,
       "create unique index i on t(a)"},
      {"DROP TABLE t", StatementRoute::DropTable, "DROP TABLE t"},
      {"DROP INDEX i", StatementRoute::DropIndex, "DROP INDEX i"},
      {"ALTER TABLE t ADD COLUMN b TEXT", StatementRoute::AlterTable,
       "ALTER TABLE t ADD COLUMN b TEXT"},
      // The leading-keyword test reads the collapsed text: a line break between words is a blank.
      {"CREATE\n\tTABLE t (a INT)", StatementRoute::CreateTable, "CREATE TABLE t (a INT)"},
      // Comments outside literals are blanks: the statement after them is routed, and a ';'
      // before a trailing comment still ends the statement.
      {"-- c\nSELECT 1", StatementRoute::Select, "SELECT 1"},
      {"SELECT 1 -- c", StatementRoute::Select, "SELECT 1"},
      {"/* a /* nested */ b */DELETE/**/FROM t; -- done", StatementRoute::Delete, "DELETE FROM t"},
      {"SELECT '-- kept', \"/* kept */\" -- c; DROP TABLE t", StatementRoute::Select,
       "SELECT '-- kept', \"/* kept */\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    calls_.clear();
    // Each statement gives exactly one executor call, made with the fixture's own database.
    ASSERT_TRUE(run(c.sql).has_value());
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].route, c.route);
    EXPECT_EQ(calls_[0].sql, c.received);
    EXPECT_EQ(calls_[0].db, &database_.db());
  }
}

TEST_F(DispatchFixture, ReadViewOnlyForSelect) {
  const char* statements[] = {"SELECT 1", "INSERT INTO t VALUES (1)", "CREATE VIEW v AS SELECT 1",
                              "DROP VIEW v", "DROP TABLE t"};
  for (const char* sql : statements) ASSERT_TRUE(run(sql).has_value()) << sql;
  // Only SELECT receives the view; CREATE VIEW gets nullptr even though it contains a SELECT.
  ASSERT_EQ(calls_.size(), 5u);
  EXPECT_EQ(calls_[0].view, dispatchTestView());
  for (size_t i = 1; i < calls_.size(); ++i) EXPECT_EQ(calls_[i].view, nullptr) << i;
}

TEST_F(DispatchFixture, UnsupportedStatements) {
  struct Case {
    const char* sql;
    const char* message;
  };
  // The message quotes the first 20 bytes of the upper-cased head: "TRUNCATE TABLE VERY_" and
  // "CREATE TEMP TABLE T " are 20 characters each. A leading '(' matches no route.
  const Case cases[] = {
      {"explain select 1", "unsupported SQL: EXPLAIN SELECT 1"},
      {"TRUNCATE TABLE very_long_table_name", "unsupported SQL: TRUNCATE TABLE VERY_"},
      {"begin", "unsupported SQL: BEGIN"},
      {"", "unsupported SQL: "},
      {"  ;  ", "unsupported SQL: "},
      {"CREATE TEMP TABLE t (a INT)", "unsupported SQL: CREATE TEMP TABLE T "},
      {"(SELECT 1)", "unsupported SQL: (SELECT 1)"},
      // Letters of any alphabet are upper-cased; the cut is by bytes.
      {"explain select '\xc3\xa9'", "unsupported SQL: EXPLAIN SELECT '\xc3\x89'"},
      {"explain selectxyzw \xc3\xa9", "unsupported SQL: EXPLAIN SELECTXYZW \xc3"},
      {"-- only a comment", "unsupported SQL: "},
      // Several statements are refused whole, never run in part.
      {"SELECT 1; SELECT 2", "multiple statements in one request are not supported: send one statement at a time"},
      {"INSERT INTO t VALUES (1);DROP TABLE t;", "multiple statements in one request are not supported: send one statement at a time"},
      {"SELECT 1 /* never closed", "unterminated /* comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Result<StatementResult> r = run(c.sql);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
  }
  // No refused statement reached an executor or bumped any counter.
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(selects_.load() + inserts_.load() + updates_.load() + deletes_.load(), 0);
}

TEST_F(DispatchFixture, CountersBumpedOncePerStatementEvenOnFailure) {
  failNext_ = true;
  Result<StatementResult> r = run("SELECT * FROM missing");
  ASSERT_FALSE(r.has_value());
  // The executor's error passes through unchanged, identity included.
  EXPECT_EQ(r.error().message(), "executor failed");
  EXPECT_TRUE(r.error().is(Code::TableNotFound));
  failNext_ = false;
  for (const char* sql : {"WITH a AS (SELECT 1) SELECT 1", "INSERT INTO t VALUES (1)",
                          "INSERT INTO t VALUES (2)", "UPDATE t SET a = 1", "DELETE FROM t",
                          "CREATE TABLE u (a INT)", "DROP TABLE u", "ALTER TABLE t ADD b INT"}) {
    ASSERT_TRUE(run(sql).has_value()) << sql;
  }
  // selects is 2: the failed SELECT plus the WITH statement. CREATE, DROP and ALTER count in none
  // of the four.
  EXPECT_EQ(selects_.load(), 2);
  EXPECT_EQ(inserts_.load(), 2);
  EXPECT_EQ(updates_.load(), 1);
  EXPECT_EQ(deletes_.load(), 1);
}

// Only the insert counter is wired. The route has no executor, yet the statement is counted, so
// counting happens before the executor is looked up.
TEST(DispatchTest, RouteWithoutExecutorFailsAndStillCounts) {
  DispatchTestDatabase database;
  StripedCounter inserts;
  StatementCounters counters;
  counters.inserts = &inserts;
  StatementDispatcher dispatcher(StatementExecutors{}, counters);
  Result<StatementResult> r =
      dispatcher.execSQLView(database.db(), "INSERT INTO t VALUES (1)", nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "INSERT statements are not supported yet");
  EXPECT_EQ(inserts.load(), 1);
  // Statements still fail as unsupported before any executor question arises.
  r = dispatcher.execSQLView(database.db(), "VACUUM", nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unsupported SQL: VACUUM");
}

TEST(DispatchTest, DispatcherWithoutCountersDoesNotCount) {
  DispatchTestDatabase database;
  StatementExecutors executors;
  executors.set(StatementRoute::Select,
                [](const StatementCall&) -> Result<StatementResult> {
                  return StatementResult::select({"x"}, RowList{{{Value(int64_t{1})}}, false},
                                                 false);
                });
  // The one-argument constructor wires no counters; the executor's select result comes back as it
  // was built.
  StatementDispatcher dispatcher(std::move(executors));
  Result<StatementResult> r = dispatcher.execSQLView(database.db(), "SELECT 1", nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->isSelect());
  EXPECT_FALSE(r->count().has_value());
}

TEST(DispatchTest, NormalizeStatement) {
  // The text loses its outer blanks and ';' but keeps those in the literal. upperHead also
  // upper-cases the literal, so it serves only for routing.
  NormalizedStatement n = normalizeStatement("  select 'a  b';  ");
  EXPECT_EQ(n.text, "select 'a  b'");
  EXPECT_EQ(n.upperHead, "SELECT 'A  B'");
  EXPECT_EQ(routeStatement(n.upperHead), StatementRoute::Select);
  // Only the start of a long statement is upper-cased; the executors get the text itself.
  std::string values(1000, 'v');
  n = normalizeStatement("insert into t values ('" + values + "')");
  // "INSERT INTO T VALUES ('" is 23 characters plus 9 V, making 32. The text is 23 + 1000 + 2 for
  // "')", which is 1025.
  EXPECT_EQ(n.upperHead, "INSERT INTO T VALUES ('" + std::string(9, 'V'));  // 32 characters
  EXPECT_EQ(n.text.size(), 1000u + 25u);
  // A head with no known leading keyword gives no route.
  EXPECT_EQ(routeStatement("SHOW TABLES"), std::nullopt);
}

}  // namespace
}  // namespace korvex
