// An explicit transaction with schema changes inside, whose commit fails or crashes at any write
// or sync, leaves the database exactly as it was before BEGIN: in memory (tables, rows, sequences,
// and what the next commit and catalog save build on) and on the disk after a crash.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/database.h"
#include "engine/integrity.h"
#include "support/fault_vfs.h"
#include "support/row_fixtures.h"
#include "support/table_rows_text.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::CrashPoint;
using testing::crashPointsOf;
using testing::FaultVfs;

// Every table with its rows in key order and every sequence's current value, as one text.
std::string describeDatabase(Database& db) {
  std::string out;
  for (const std::string& name : db.tableNames()) {
    out += "table " + name + "\n";
    appendTableRowsText(out, db, name);
  }
  auto seq = db.CurrVal("counter");
  out += "sequence counter " + (seq ? std::to_string(*seq) : "<" + seq.error().message() + ">") + "\n";
  return out;
}

// Two tables with committed rows and a unique index, and a sequence that has been drawn from.
std::unique_ptr<Database> openWithCommittedData(const std::string& path, FaultVfs& vfs) {
  auto db = Database::OpenDatabase(path, vfs).value();
  EXPECT_TRUE(db->CreateTable("keep", {makeColumn("id", "INT", true, true), makeColumn("v", "TEXT")}));
  EXPECT_TRUE(db->CreateIndex("keep", "v", true));
  EXPECT_TRUE(db->CreateTable("other", {makeColumn("id", "INT", true, true), makeColumn("v", "TEXT")}));
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(makeRow({{"v", fmt::format("kept {:03d}", i)}}));
  EXPECT_TRUE(db->InsertBatch("keep", rows));
  EXPECT_TRUE(db->InsertBatch("other", {makeRow({{"v", "a"}}), makeRow({{"v", "b"}})}));
  EXPECT_TRUE(db->CreateSequence("counter", 1, 1));
  EXPECT_TRUE(db->NextVal("counter"));
  return db;
}

// Schema changes and row writes in one explicit transaction, left open for the commit: a new
// table with enough rows to split its tree, changes to an existing table that move its roots, a
// new index, a dropped table, and a sequence draw.
void runTransactionBody(Database& db) {
  ASSERT_TRUE(db.BeginTx());
  ASSERT_TRUE(db.CreateTable("fresh", {makeColumn("id", "INT", true, true), makeColumn("note", "TEXT")}));
  std::vector<Row> fresh;
  for (int i = 0; i < 120; ++i) fresh.push_back(makeRow({{"note", fmt::format("{:03d} {}", i, std::string(60, 'n'))}}));
  ASSERT_TRUE(db.InsertBatch("fresh", fresh));
  std::vector<Row> more;
  for (int i = 0; i < 40; ++i) more.push_back(makeRow({{"v", fmt::format("added {:03d} {}", i, std::string(200, 'x'))}}));
  ASSERT_TRUE(db.InsertBatch("keep", more));
  Row set = makeRow({{"v", "changed"}});
  ASSERT_TRUE(db.Update("keep", makeRow({{"id", 3}}), set));
  ASSERT_TRUE(db.Delete("keep", makeRow({{"id", 5}})));
  ASSERT_TRUE(db.CreateIndex("fresh", "note", false));
  ASSERT_TRUE(db.DropTable("other"));
  ASSERT_TRUE(db.NextVal("counter"));
}

class TransactionCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FaultVfs vfs;
    auto db = openWithCommittedData(path, vfs);
    before = describeDatabase(*db);
    runTransactionBody(*db);
    points = crashPointsOf(vfs, [&] { ASSERT_TRUE(db->CommitTx()); });
    after = describeDatabase(*db);
    ASSERT_NE(before, after);
    ASSERT_FALSE(points.empty());
  }

  // Runs the transaction on a fresh database and commits it with the faults of `p`; returns the
  // open database and whether the commit was acknowledged. The faults are cleared afterwards.
  std::pair<std::unique_ptr<Database>, bool> commitFailingAt(FaultVfs& vfs, const CrashPoint& p) {
    auto db = openWithCommittedData(path, vfs);
    runTransactionBody(*db);
    p.arm(vfs);
    bool acked = db->CommitTx().has_value();
    vfs.clearFaults();
    return {std::move(db), acked};
  }

  testing::TempDir dir;
  const std::string path = dir.file("db.kvx");
  std::string before, after;
  std::vector<CrashPoint> points;
};

// A failed commit puts everything back as before BEGIN at once; the database goes on working,
// and what it writes next (a commit, the catalog save at close) keeps every committed row.
TEST_F(TransactionCrashTest, FailedCommitLeavesTheDatabaseAsBeforeBegin) {
  for (const CrashPoint& p : points) {
    SCOPED_TRACE(p.name());
    FaultVfs vfs;
    auto [db, acked] = commitFailingAt(vfs, p);
    EXPECT_FALSE(db->InTx());
    ASSERT_EQ(describeDatabase(*db), acked ? after : before);
    // What a session does after a failed commit: nothing is left to roll back.
    ASSERT_TRUE(db->RollbackTx());
    EXPECT_TRUE(db->CheckIntegrity().empty());
    ASSERT_TRUE(db->Insert("keep", makeRow({{"v", "later"}})));
    std::string expected = describeDatabase(*db);
    ASSERT_TRUE(db->Close());
    db.reset();
    auto reopened = Database::OpenDatabase(path, vfs);
    ASSERT_TRUE(reopened) << reopened.error().message();
    EXPECT_EQ(describeDatabase(**reopened), expected);
    EXPECT_TRUE((*reopened)->CheckIntegrity().empty());
  }
}

// A crash right after the failed (or acknowledged) commit, keeping any prefix of the unsynced
// writes, reopens to the state before BEGIN, or after the commit when it was acknowledged.
TEST_F(TransactionCrashTest, CrashAtAnyCommitWriteOrSyncKeepsExactlyTheAcknowledgedState) {
  for (const CrashPoint& p : points) {
    SCOPED_TRACE(p.name());
    FaultVfs vfs;
    bool acked = false;
    {
      auto [db, committed] = commitFailingAt(vfs, p);
      acked = committed;
      vfs.crash(p.options);
    }
    auto db = Database::OpenDatabase(path, vfs);
    ASSERT_TRUE(db) << db.error().message();
    EXPECT_EQ(describeDatabase(**db), acked ? after : before);
    EXPECT_TRUE((*db)->CheckIntegrity().empty());
  }
}

}  // namespace
}  // namespace korvex
