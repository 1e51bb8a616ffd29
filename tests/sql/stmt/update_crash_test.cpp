// A long UPDATE or DELETE cut short by a crash at any write or sync of the statement reopens with
// all of it (when it was acknowledged) or none of it: never with some of its rows changed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/database.h"
#include "engine/integrity.h"
#include "sql/stmt/dispatch.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::CrashPoint;
using testing::crashPointsOf;
using testing::FaultVfs;

// Every row of t in key order, as one text.
std::string describeRows(Database& db) {
  auto rows = db.Select("t", Row(), 0, 0);
  if (!rows) return "<" + rows.error().message() + ">";
  std::string out;
  for (const Row& row : rows->Rows) {
    for (const Row::Entry* e : row.sortedByName()) out += e->name() + "=" + defaultText(e->value) + " ";
    out += "\n";
  }
  return out;
}

// Committed rows over enough pages that the statement rewrites many of them.
std::unique_ptr<Database> openWithRows(const std::string& path, FaultVfs& vfs, const StatementDispatcher& sql) {
  auto db = Database::OpenDatabase(path, vfs).value();
  EXPECT_TRUE(sql.execSQLView(*db, "CREATE TABLE t (id INT PRIMARY KEY, n INT, note TEXT)", nullptr));
  std::string insert = "INSERT INTO t (id, n, note) VALUES ";
  for (int i = 1; i <= 300; ++i) {
    insert += fmt::format("{}({}, {}, '{}')", i == 1 ? "" : ", ", i, i, std::string(120, 'a'));
  }
  EXPECT_TRUE(sql.execSQLView(*db, insert, nullptr));
  return db;
}

class UpdateCrashTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    FaultVfs vfs;
    auto db = openWithRows(path, vfs, sql);
    before = describeRows(*db);
    points = crashPointsOf(vfs, [&] { ASSERT_TRUE(sql.execSQLView(*db, GetParam(), nullptr)); });
    after = describeRows(*db);
    ASSERT_NE(before, after);
    ASSERT_FALSE(points.empty());
  }

  testing::TempDir dir;
  const std::string path = dir.file("db.kvx");
  StatementDispatcher sql{builtinStatementExecutors()};
  std::string before, after;
  std::vector<CrashPoint> points;
};

TEST_P(UpdateCrashTest, ReopensWithAllOrNoneOfTheStatement) {
  for (const CrashPoint& p : points) {
    SCOPED_TRACE(p.name());
    FaultVfs vfs;
    bool acked = false;
    {
      auto db = openWithRows(path, vfs, sql);
      p.arm(vfs);
      acked = sql.execSQLView(*db, GetParam(), nullptr).has_value();
      vfs.clearFaults();
      vfs.crash(p.options);
    }
    auto db = Database::OpenDatabase(path, vfs);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(describeRows(**db), acked ? after : before);
    EXPECT_TRUE((*db)->CheckIntegrity().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Statements, UpdateCrashTest,
                         ::testing::Values(
                             // One engine operation per row, in a transaction of the statement's own.
                             "UPDATE t SET n = n + 1, note = note || 'x'",
                             "DELETE FROM t WHERE id > 20 ORDER BY id LIMIT 250",
                             // One engine operation for every row.
                             "UPDATE t SET note = 'changed' WHERE n > 5",
                             "DELETE FROM t WHERE n > 5"));

}  // namespace
}  // namespace korvex
