// SQL sessions against a real database: transaction statements, the read view each isolation
// level hands the executor, the write slot and gate, and isolation between two sessions.
#include "sql/stmt/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

TEST(SessionIsoLevelTest, ParsesTheFirstPhraseFound) {
  struct Case {
    const char* text;
    std::optional<IsoLevel> want;
  };
  const Case cases[] = {
      {"SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED", IsoLevel::ReadUncommitted},
      {"SET TRANSACTION ISOLATION LEVEL READ COMMITTED", IsoLevel::ReadCommitted},
      {"BEGIN ISOLATION LEVEL REPEATABLE READ", IsoLevel::Snapshot},
      {"X SNAPSHOT", IsoLevel::Snapshot},
      {"SERIALIZABLE", IsoLevel::Snapshot},
      {"SERIALIZABLE READ UNCOMMITTED", IsoLevel::ReadUncommitted},  // order of phrases, not of text
      {"SET TRANSACTION ISOLATION LEVEL CHAOS", std::nullopt},
      {"read committed", std::nullopt},  // callers pass upper-cased text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIsoLevel(c.text), c.want);
  }
}

TEST(SessionErrorTest, NoTransactionIsRecognisedByIdentity) {
  Error copy = errNoTransaction();
  EXPECT_EQ(copy.message(), "no transaction in progress");
  EXPECT_TRUE(isNoTransaction(copy));
  EXPECT_TRUE(isNoTransaction(wrap("statement", copy)));
  EXPECT_FALSE(isNoTransaction(Error("no transaction in progress")));
  EXPECT_FALSE(isNoTransaction(Error("no transaction in progress").wrappedAs("no transaction in progress")));
  EXPECT_FALSE(isNoTransaction(engineError(Code::TableNotFound)));
}

// The text form of a view handed to the executor.
std::string sessionDescribeView(const ReadView* v) {
  if (v == nullptr) return "none";
  std::string out;
  if (v->Raw) out += "raw ";
  if (v->HasSeq) out += "seq ";
  if (v->OwnTx) out += "own ";
  if (out.empty()) return "empty";
  out.pop_back();
  return out;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : db_(Database::OpenDatabase(dir_.file("session.kvx")).value()), dispatcher_(builtinStatementExecutors()) {
    auto created = dispatcher_.execSQLView(*db_, "CREATE TABLE t (id INT PRIMARY KEY, name TEXT)", nullptr);
    EXPECT_TRUE(created.has_value()) << created.error().message();
  }

  // Writes run through the dispatcher. A read ignores its text and answers the ids of table t as
  // its view sees them, through the engine's overlay for that view.
  Result<StatementResult> run(SQLSession& s, std::string_view sql) {
    return s.execDialect(
        *db_, sql,
        [&](Database& db, std::string_view q) {
          calls_.push_back("exec " + std::string(q));
          return dispatcher_.execSQLView(db, q, nullptr);
        },
        [&](Database& db, std::string_view q, const ReadView* view) -> Result<StatementResult> {
          calls_.push_back("view " + std::string(q));
          views_.push_back(sessionDescribeView(view));
          if (onRead_) onRead_();
          KVX_ASSIGN(Database::SelectResult read, db.SelectView(view, "t", Row(), 0, 0));
          RowList rows;
          for (const Row& r : read.Rows) rows.rows.push_back({Value(toInt64(*r.get("id")))});
          return StatementResult::select({"id"}, std::move(rows));
        });
  }

  StatementResult mustRun(SQLSession& s, std::string_view sql) {
    auto r = run(s, sql);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
    return r ? std::move(*r) : StatementResult();
  }

  std::string runError(SQLSession& s, std::string_view sql) {
    auto r = run(s, sql);
    EXPECT_FALSE(r.has_value()) << sql;
    return r ? "" : r.error().message();
  }

  std::vector<int64_t> ids(SQLSession& s) {
    StatementResult r = mustRun(s, "SELECT id FROM t");
    std::vector<int64_t> out;
    if (const RowList* rows = r.rows()) {
      for (const ResultRow& row : rows->rows) out.push_back(row[0].int64());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string lastView() const { return views_.empty() ? "" : views_.back(); }

  // Whether the write slot is free right now (taken and given back at once when it is).
  bool slotFree() { return db_->txWrite().GateWrite(std::chrono::nanoseconds(0)).has_value(); }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_;
  std::vector<std::string> calls_;
  std::vector<std::string> views_;
  std::function<void()> onRead_;
};

using SessionIds = std::vector<int64_t>;

TEST_F(SessionTest, RecognisesTransactionStatements) {
  struct Case {
    const char* sql;
    const char* want;  // "notice: …", "error: …", or the executor call it reaches
  };
  const Case cases[] = {
      {"begin;", "notice: transaction started"},
      {"Begin Transaction ;", "notice: transaction started"},
      {"BEGIN IMMEDIATE TRANSACTION", "notice: transaction started"},
      {"START TRANSACTION READ ONLY", "notice: transaction started"},
      {"BEGIN  TRANSACTION", "view BEGIN  TRANSACTION"},  // two blanks: not a transaction statement
      {"  commit ; ; ", "error: no transaction in progress"},
      {"END WORK", "error: no transaction in progress"},
      {"rollback work", "error: no transaction in progress"},
      {"COMMITTED", "view COMMITTED"},
      {"SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED", "notice: isolation level set"},
      {"set transaction isolation level chaos;",
       "error: unknown isolation level in \"set transaction isolation level chaos\" (supported: READ "
       "UNCOMMITTED, READ COMMITTED, REPEATABLE READ, SNAPSHOT, SERIALIZABLE)"},
      // Comments do not hide what a statement is; executors still get it as written.
      {"-- note\nBEGIN", "notice: transaction started"},
      {"/* a */ commit /* b */;", "error: no transaction in progress"},
      {"BEGIN -- start", "notice: transaction started"},
      {"/* x */ INSERT INTO t (id) VALUES (8)", "exec /* x */ INSERT INTO t (id) VALUES (8)"},
      {"SELECT '--' FROM t", "view SELECT '--' FROM t"},
      // Executors get the statement exactly as given.
      {"  INSERT INTO t (id) VALUES (9);  ", "exec   INSERT INTO t (id) VALUES (9);  "},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", "view WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    calls_.clear();
    std::unique_ptr<SQLSession> s = NewSQLSession();
    auto r = run(*s, c.sql);
    std::string got;
    if (!r) {
      got = "error: " + r.error().message();
    } else if (auto notice = r->text("notice")) {
      got = "notice: " + std::string(*notice);
      EXPECT_EQ(r->affected(), 0);
    } else {
      got = calls_.empty() ? "" : calls_.back();
    }
    EXPECT_EQ(got, c.want);
    (void)run(*s, "ROLLBACK");  // leave nothing held for the next case
  }
  EXPECT_TRUE(slotFree());
}

TEST_F(SessionTest, OwnerIsSixteenHexDigits) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  EXPECT_EQ(a->owner().size(), 16u);
  EXPECT_EQ(a->owner().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a->owner(), b->owner());
}

TEST_F(SessionTest, CommitAndRollbackOutsideATransactionAnswerTheSharedValue) {
  std::unique_ptr<SQLSession> s = NewSQLSession();
  for (const char* sql : {"COMMIT", "ROLLBACK"}) {
    auto r = run(*s, sql);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(isNoTransaction(r.error())) << sql;
  }
}

TEST_F(SessionTest, SecondBeginLeavesTheFirstTransactionUntouched) {
  std::unique_ptr<SQLSession> s = NewSQLSession();
  mustRun(*s, "BEGIN");
  mustRun(*s, "INSERT INTO t (id) VALUES (1)");
  EXPECT_EQ(runError(*s, "BEGIN"), "transaction already in progress");
  EXPECT_TRUE(db_->InTx());
  EXPECT_EQ(ids(*s), SessionIds{1});
  EXPECT_EQ(mustRun(*s, "ROLLBACK").text("notice"), "transaction rolled back");
  EXPECT_EQ(ids(*s), SessionIds{});
  EXPECT_TRUE(slotFree());
}

TEST_F(SessionTest, ReadOnlyTransactionNeverTakesTheSlot) {
  std::unique_ptr<SQLSession> s = NewSQLSession();
  mustRun(*s, "BEGIN");
  ids(*s);
  EXPECT_TRUE(slotFree());
  EXPECT_FALSE(db_->InTx());
  EXPECT_EQ(mustRun(*s, "COMMIT").text("notice"), "transaction committed");
}

TEST_F(SessionTest, BeginImmediateTakesTheSlotAtOnce) {
  std::unique_ptr<SQLSession> s = NewSQLSession();
  mustRun(*s, "BEGIN EXCLUSIVE");
  EXPECT_FALSE(slotFree());
  EXPECT_TRUE(db_->InTx());
  mustRun(*s, "COMMIT");
  EXPECT_TRUE(slotFree());
  EXPECT_FALSE(db_->InTx());
}

// A reader in another session must never see rows of a transaction it does not own, whether or
// not it has a transaction of its own open.
TEST_F(SessionTest, NoDirtyReadsBetweenSessions) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  mustRun(*a, "INSERT INTO t (id) VALUES (1)");
  mustRun(*a, "BEGIN");
  mustRun(*a, "INSERT INTO t (id) VALUES (2)");
  EXPECT_EQ(ids(*a), (SessionIds{1, 2}));
  EXPECT_EQ(lastView(), "own");

  EXPECT_EQ(ids(*b), SessionIds{1});  // outside a transaction
  EXPECT_EQ(lastView(), "none");
  mustRun(*b, "BEGIN");
  EXPECT_EQ(ids(*b), SessionIds{1});  // inside one that has not written
  EXPECT_EQ(lastView(), "none");
  mustRun(*b, "COMMIT");

  mustRun(*a, "COMMIT");
  EXPECT_EQ(ids(*b), (SessionIds{1, 2}));
}

TEST_F(SessionTest, ReadUncommittedSeesOpenChanges) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  mustRun(*a, "BEGIN");
  mustRun(*a, "INSERT INTO t (id) VALUES (1)");
  mustRun(*b, "BEGIN TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  EXPECT_EQ(ids(*b), SessionIds{1});
  EXPECT_EQ(lastView(), "raw");
  mustRun(*b, "COMMIT");
  EXPECT_EQ(ids(*b), SessionIds{});  // back at the default level outside the transaction
  mustRun(*a, "ROLLBACK");
}

TEST_F(SessionTest, SetInsideATransactionAppliesFromTheNextOne) {
  std::unique_ptr<SQLSession> s = NewSQLSession();
  mustRun(*s, "BEGIN");
  mustRun(*s, "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  ids(*s);
  EXPECT_EQ(lastView(), "none");  // still level 0, nothing written
  mustRun(*s, "COMMIT");
  ids(*s);
  EXPECT_EQ(lastView(), "raw");  // the new default applies outside transactions too
  mustRun(*s, "BEGIN");
  ids(*s);
  EXPECT_EQ(lastView(), "raw");
  mustRun(*s, "COMMIT");
}

TEST_F(SessionTest, SnapshotSeesItsStartStateAndCannotWriteAfterAnotherCommit) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  mustRun(*a, "INSERT INTO t (id) VALUES (1)");
  mustRun(*a, "START TRANSACTION ISOLATION LEVEL SERIALIZABLE");
  EXPECT_EQ(ids(*a), SessionIds{1});
  EXPECT_EQ(lastView(), "seq");

  mustRun(*b, "BEGIN");
  mustRun(*b, "INSERT INTO t (id) VALUES (2)");
  mustRun(*b, "COMMIT");

  EXPECT_EQ(ids(*a), SessionIds{1});
  EXPECT_EQ(runError(*a, "INSERT INTO t (id) VALUES (3)"),
            "snapshot expired: another transaction committed since this one began (isolation level "
            "SNAPSHOT/REPEATABLE READ) — retry the transaction");
  EXPECT_TRUE(slotFree());
  EXPECT_EQ(ids(*a), SessionIds{1});  // the transaction stays open
  mustRun(*a, "ROLLBACK");
  EXPECT_EQ(ids(*a), (SessionIds{1, 2}));
}

TEST_F(SessionTest, SnapshotWritesWhileNobodyCommitted) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  mustRun(*a, "BEGIN ISOLATION LEVEL REPEATABLE READ");
  mustRun(*a, "INSERT INTO t (id) VALUES (1)");
  EXPECT_EQ(ids(*a), SessionIds{1});
  EXPECT_EQ(lastView(), "seq own");
  EXPECT_EQ(ids(*b), SessionIds{});
  mustRun(*a, "COMMIT");
  EXPECT_EQ(ids(*b), SessionIds{1});
}

TEST_F(SessionTest, ConsistentSnapshotWithoutALevelKeepsTheDefault) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  mustRun(*a, "START TRANSACTION WITH CONSISTENT SNAPSHOT");
  mustRun(*b, "BEGIN");
  mustRun(*b, "INSERT INTO t (id) VALUES (2)");
  mustRun(*b, "COMMIT");
  EXPECT_EQ(ids(*a), SessionIds{2});  // read committed: no snapshot was taken
  mustRun(*a, "INSERT INTO t (id) VALUES (3)");
  mustRun(*a, "COMMIT");
}

TEST_F(SessionTest, SequenceCallsHoldTheSlot) {
  std::unique_ptr<SQLSession> s = NewSQLSession();
  bool heldDuringRead = false;
  onRead_ = [&] { heldDuringRead = !slotFree(); };

  ids(*s);  // a plain read takes nothing
  EXPECT_FALSE(heldDuringRead);

  mustRun(*s, "SELECT nextval('s')");  // outside a transaction: the gate, for this statement
  EXPECT_TRUE(heldDuringRead);
  EXPECT_EQ(lastView(), "none");
  EXPECT_TRUE(slotFree());

  mustRun(*s, "BEGIN");
  mustRun(*s, "SELECT setval('s', 5)");  // inside one: the transaction's slot, kept
  EXPECT_TRUE(heldDuringRead);
  EXPECT_EQ(lastView(), "own");
  EXPECT_FALSE(slotFree());
  mustRun(*s, "ROLLBACK");
  EXPECT_TRUE(slotFree());
}

TEST_F(SessionTest, WriteOutsideATransactionWaitsForTheHolder) {
  std::unique_ptr<SQLSession> a = NewSQLSession();
  std::unique_ptr<SQLSession> b = NewSQLSession();
  mustRun(*a, "BEGIN");
  mustRun(*a, "INSERT INTO t (id) VALUES (1)");

  std::atomic<bool> done{false};
  Result<StatementResult> written = fail(Error("not run"));
  std::thread writer([&] {
    written = b->execDialect(
        *db_, "INSERT INTO t (id) VALUES (2)",
        [&](Database& db, std::string_view q) { return dispatcher_.execSQLView(db, q, nullptr); },
        [](Database&, std::string_view, const ReadView*) -> Result<StatementResult> { return fail(Error("read")); });
    done = true;
  });
  while (db_->txWrite().waiters() == 0 && !done.load()) std::this_thread::yield();
  EXPECT_FALSE(done.load());
  mustRun(*a, "ROLLBACK");
  writer.join();
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_EQ(ids(*a), SessionIds{2});  // B's row stands apart from A's rolled-back transaction
  EXPECT_TRUE(slotFree());
}

TEST_F(SessionTest, GuardRefusesBeforeAnythingRuns) {
  std::vector<std::string> seen;
  std::unique_ptr<SQLSession> s = NewSQLSession([&](std::string_view sql) -> Status {
    seen.emplace_back(sql);
    if (sql.starts_with("INSERT")) return fail(Error("demo mode: read-only"));
    return {};
  });
  EXPECT_EQ(runError(*s, " INSERT INTO t (id) VALUES (1) ;; "), "demo mode: read-only");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(seen, std::vector<std::string>{"INSERT INTO t (id) VALUES (1)"});
  mustRun(*s, "BEGIN");
  mustRun(*s, "COMMIT");
}

// Every statement of a session through the real executor, reads with the session's view; the
// rows come back as "v|v" lines, in the order the statement gave them.
class SessionSqlTest : public SessionTest {
 protected:
  Result<std::string> sql(SQLSession& s, std::string_view text) {
    auto exec = [&](Database& db, std::string_view q) { return dispatcher_.execSQLView(db, q, nullptr); };
    auto execView = [&](Database& db, std::string_view q, const ReadView* view) {
      return dispatcher_.execSQLView(db, q, view);
    };
    KVX_ASSIGN(StatementResult result, s.execDialect(*db_, text, exec, execView));
    std::string out;
    if (const RowList* rows = result.rows()) {
      for (const ResultRow& row : rows->rows) {
        for (size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + defaultText(row[i]);
        out += "\n";
      }
    }
    return out;
  }
  std::string mustSql(SQLSession& s, std::string_view text) {
    auto r = sql(s, text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
    return r ? *r : std::string();
  }
};

// A REPEATABLE READ or SERIALIZABLE transaction sees the data as of its BEGIN whatever another
// session commits meanwhile, writes outside a transaction included, through every read path; and
// its first write after such a commit is refused.
TEST_F(SessionSqlTest, SnapshotIgnoresWritesCommittedOutsideTransactionsAfterItsBegin) {
  const char* const reads[] = {
      "SELECT id, name FROM t ORDER BY id",
      "SELECT COUNT(*) FROM t",
      "SELECT name FROM t WHERE id = 2",
      "SELECT id FROM t WHERE name = 'b'",
      "SELECT id FROM t ORDER BY name DESC LIMIT 2",
      "SELECT id FROM t WHERE id > 1 ORDER BY id",
  };
  // (Row updates and deletes outside transactions are covered by the engine's snapshot tests.)
  const char* const writes[] = {
      "INSERT INTO t (id, name) VALUES (4, 'd')",
      "INSERT INTO t (id, name) VALUES (0, 'e'), (5, 'a0')",
  };
  const char* const levels[] = {"BEGIN ISOLATION LEVEL REPEATABLE READ",
                                "START TRANSACTION ISOLATION LEVEL SERIALIZABLE"};
  for (const char* level : levels) {
    for (const char* write : writes) {
      SCOPED_TRACE(std::string(level) + " / " + write);
      std::unique_ptr<SQLSession> a = NewSQLSession();
      std::unique_ptr<SQLSession> b = NewSQLSession();
      mustSql(*b, "DROP TABLE t");
      mustSql(*b, "CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
      mustSql(*b, "CREATE INDEX idx_t_name ON t (name)");
      mustSql(*b, "INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
      mustSql(*a, level);
      std::vector<std::string> atBegin;
      for (const char* read : reads) atBegin.push_back(mustSql(*a, read));

      mustSql(*b, write);  // outside any transaction
      for (size_t i = 0; i < std::size(reads); ++i) EXPECT_EQ(mustSql(*a, reads[i]), atBegin[i]) << reads[i];
      auto refused = sql(*a, "INSERT INTO t (id, name) VALUES (10, 'x')");
      ASSERT_FALSE(refused);
      EXPECT_TRUE(refused.error().message().starts_with("snapshot expired")) << refused.error().message();
      mustSql(*a, "ROLLBACK");
      EXPECT_NE(mustSql(*a, reads[0]), atBegin[0]);  // the write shows once the snapshot is gone
    }
  }
}

}  // namespace
}  // namespace korvex
