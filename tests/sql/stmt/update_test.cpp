// UPDATE and DELETE end to end: how many rows each form changes, and that a statement failing at
// some row leaves every row as it was, outside an explicit transaction and inside one.
#include "sql/stmt/update.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/delete.h"
#include "sql/stmt/session.h"
#include "support/row_fixtures.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Table t (id, grp, n) with an index on grp and rows (1,1,1) (2,1,2) (3,2,3) (4,2,4) (5,3,5). A
// constraint hook (standing in for CHECK and FOREIGN KEY) refuses any change of row 4 and any
// value of n from 100 on, so that a statement can be made to fail at a chosen row.
class UpdateDeleteTest : public sqltest::SqlDbTest {
 protected:
  UpdateDeleteTest() : SqlDbTest("update.kvx") {
    EXPECT_TRUE(db_->CreateTable(
        "t", {makeColumn("id", "INT", true), makeColumn("grp", "INT"), makeColumn("n", "INT")},
        {CheckDef{"guard", "n < 100"}}));
    EXPECT_TRUE(db_->CreateIndex("t", "grp", false));
    db_->SetConstraintHook([](Database&, ConstraintOp op, const std::string&, const Row* oldRow,
                              const Row* newRow) -> Status {
      if (oldRow != nullptr && oldRow->get("id") != nullptr && toInt64(*oldRow->get("id")) == 4) {
        return fail(Error("row 4 is frozen"));
      }
      if (op != ConstraintOp::Delete && newRow->get("n") != nullptr && toInt64(*newRow->get("n")) >= 100) {
        return fail(Error("CHECK constraint failed on t: guard"));
      }
      return {};
    });
    fill();
  }

  void fill() {
    mustRun("DELETE FROM t WHERE id < 4 OR id > 4");
    mustRun("INSERT INTO t (id, grp, n) VALUES (1, 1, 1), (2, 1, 2), (3, 2, 3), (5, 3, 5)");
    if (rows().find("4:") == std::string::npos) mustRun("INSERT INTO t (id, grp, n) VALUES (4, 2, 4)");
  }

  // "id:n" of every row in key order, as the open write transaction sees them.
  std::string rows() {
    ReadView own;
    own.OwnTx = true;
    auto read = db_->SelectView(&own, "t", Row(), 0, 0);
    EXPECT_TRUE(read.has_value());
    std::string out;
    for (const Row& row : read->Rows) {
      out += (out.empty() ? "" : " ") + defaultText(*row.get("id")) + ":" + defaultText(*row.get("n"));
    }
    return out;
  }
};

TEST_F(UpdateDeleteTest, AffectedCountsTheRowsChanged) {
  struct Case {
    const char* sql;
    int64_t affected;
    const char* after;
  };
  const Case cases[] = {
      {"UPDATE t SET n = 9 WHERE id <> 4", 4, "1:9 2:9 3:9 4:4 5:9"},
      {"UPDATE t SET n = n + 10 WHERE grp = 1", 2, "1:11 2:12 3:3 4:4 5:5"},
      {"UPDATE t SET n = 7 WHERE id = 3", 1, "1:1 2:2 3:7 4:4 5:5"},
      {"UPDATE t SET n = 7 WHERE id = 99", 0, "1:1 2:2 3:3 4:4 5:5"},
      {"UPDATE t SET n = 7 WHERE id <> 4 ORDER BY n DESC LIMIT 2", 2, "1:1 2:2 3:7 4:4 5:7"},
      {"UPDATE t SET n = n * 2 WHERE id <> 4 LIMIT 2", 2, "1:2 2:4 3:3 4:4 5:5"},
      {"DELETE FROM t WHERE grp = 1", 2, "3:3 4:4 5:5"},
      {"DELETE FROM t WHERE n > 4", 1, "1:1 2:2 3:3 4:4"},
      {"DELETE FROM t WHERE id = 2 OR id = 3", 2, "1:1 4:4 5:5"},
      {"DELETE FROM t WHERE id <> 4 ORDER BY id DESC LIMIT 3", 3, "1:1 4:4"},
      {"DELETE FROM t WHERE id = 99", 0, "1:1 2:2 3:3 4:4 5:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    fill();
    StatementResult result = mustRun(c.sql);
    EXPECT_EQ(result.affected(), c.affected);
    EXPECT_EQ(rows(), c.after);
  }
}

// Statements that change rows before reaching one the hook refuses: by one engine operation per
// row (ORDER BY and LIMIT, index lookups, RETURNING) or by one for all rows (constants or values
// computed from each row).
constexpr const char* kFailingStatements[] = {
    "UPDATE t SET n = n * 30",                       // rows 1-3 pass, row 4 (then n = 120) fails
    "UPDATE t SET n = 50 WHERE grp = 2",             // row 3 passes, row 4 fails
    "UPDATE t SET n = 8 ORDER BY id LIMIT 4",        // rows 1-3 pass
    "UPDATE t SET n = 8 WHERE id > 1",               // one engine operation
    "UPDATE t SET n = n + 90 ORDER BY id DESC",      // row 5 passes, row 4 fails
    "DELETE FROM t WHERE grp = 2",                   // row 3 goes, row 4 fails
    "DELETE FROM t WHERE id IN (1, 2, 3, 4) RETURNING id",
    "DELETE FROM t WHERE id > 1",                    // one engine operation
};

TEST_F(UpdateDeleteTest, AFailingRowLeavesEveryRowAsItWas) {
  const std::string before = rows();
  for (const char* sql : kFailingStatements) {
    SCOPED_TRACE(sql);
    std::string error = runError(sql);
    EXPECT_TRUE(error == "row 4 is frozen" || error == "CHECK constraint failed on t: guard") << error;
    EXPECT_EQ(rows(), before);
    EXPECT_FALSE(db_->InTx());
  }
}

TEST_F(UpdateDeleteTest, InsideATransactionAFailingStatementTakesBackOnlyItsOwnRows) {
  std::unique_ptr<SQLSession> session = NewSQLSession();
  auto exec = [&](Database& db, std::string_view sql) { return dispatcher_.execSQLView(db, sql, nullptr); };
  auto execView = [&](Database& db, std::string_view sql, const ReadView* view) {
    return dispatcher_.execSQLView(db, sql, view);
  };
  auto inSession = [&](std::string_view sql) { return session->execDialect(*db_, sql, exec, execView); };

  ASSERT_TRUE(inSession("BEGIN"));
  ASSERT_TRUE(inSession("INSERT INTO t (id, grp, n) VALUES (6, 3, 6)"));
  // The new row is updated too, and the second statement reads what the first wrote.
  ASSERT_TRUE(inSession("UPDATE t SET n = n + 1 WHERE id <> 4"));
  ASSERT_TRUE(inSession("UPDATE t SET n = n * 2 WHERE id <> 4"));
  const std::string within = "1:4 2:6 3:8 4:4 5:12 6:14";
  ASSERT_EQ(rows(), within);
  for (const char* sql : kFailingStatements) {
    SCOPED_TRACE(sql);
    auto failed = inSession(sql);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(rows(), within);
    EXPECT_TRUE(db_->InTx());
  }
  ASSERT_TRUE(inSession("COMMIT"));
  EXPECT_EQ(rows(), within);
}

TEST(UpdateTextTest, TheStatementMustBeginWithItsKeyword) {
  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("text.kvx")).value();
  for (const char* sql : {"UPD", "UPDATEX t SET a = 1", "SELECT 1"}) {
    auto r = execUpdate(*db, sql);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().message(), "UPDATE: missing keyword") << sql;
  }
  auto r = execDelete(*db, "DELETEX FROM t");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "DELETE: syntax error at or near \"DELETEX\"");
}

}  // namespace
}  // namespace korvex
