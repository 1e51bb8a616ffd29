// Schema changes run as one transaction: a table dropped, created again and re-indexed commits
// as a whole, or, when any step fails, the database is exactly as before: rows, indexes and what
// the next open reads.
#include <gtest/gtest.h>

#include <string>

#include "engine/database.h"
#include "support/fault_vfs.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::FaultVfs;

// Tables with their rows and index names, as one text.
std::string describe(Database& db) {
  std::string out;
  for (const std::string& name : db.tableNames()) {
    out += "table " + name + ":";
    for (const IndexMeta& index : db.ListIndexes(name)) out += " index " + index.Name;
    out += "\n";
    auto rows = db.Select(name, Row(), 0, 0);
    if (!rows) {
      out += "  <" + rows.error().message() + ">\n";
      continue;
    }
    for (const Row& row : rows->Rows) {
      for (const Row::Entry* e : row.sortedByName()) out += " " + e->name() + "=" + defaultText(e->value);
      out += "\n";
    }
  }
  return out;
}

std::unique_ptr<Database> openFilled(const std::string& path, FaultVfs& vfs) {
  auto db = Database::OpenDatabase(path, vfs).value();
  EXPECT_TRUE(db->CreateTable("items", {makeColumn("id", "INT", true, true), makeColumn("code", "TEXT")}));
  EXPECT_TRUE(db->CreateIndexCols("items", {"code"}, true, "items_code"));
  std::vector<Row> rows;
  for (int i = 0; i < 300; ++i) rows.push_back(makeRow({{"code", fmt::format("code-{:04d}", i)}}));
  EXPECT_TRUE(db->InsertBatch("items", rows));
  return db;
}

// Drop, create and index again, failing after `failAfter` steps (3: none fails).
Status rebuild(Database& db, int failAfter) {
  const Error boom("injected failure");
  KVX_TRY(db.DropTable("items"));
  if (failAfter == 1) return fail(boom);
  KVX_TRY(db.CreateTable("items", {makeColumn("id", "INT", true, true), makeColumn("code", "TEXT")}));
  if (failAfter == 2) return fail(boom);
  KVX_TRY(db.CreateIndexCols("items", {"code"}, true, "items_code"));
  // A step the engine itself refuses, after the earlier steps wrote their pages.
  if (failAfter == 3) return db.CreateIndexCols("items", {"missing"}, false);
  return {};
}

TEST(RunAtomicallyTest, AFailureAtAnyStepLeavesTheDatabaseAsItWas) {
  for (int failAfter : {1, 2, 3}) {
    SCOPED_TRACE(failAfter);
    testing::TempDir dir;
    const std::string path = dir.file("db.kvx");
    FaultVfs vfs;
    auto db = openFilled(path, vfs);
    const std::string before = describe(*db);

    Status ran = db->RunAtomically([&] { return rebuild(*db, failAfter); });
    ASSERT_FALSE(ran);
    EXPECT_EQ(describe(*db), before);
    // The unique index still works, and the database takes new work.
    EXPECT_FALSE(db->Insert("items", makeRow({{"code", "code-0001"}})));
    EXPECT_TRUE(db->Insert("items", makeRow({{"code", "new"}})));
    const std::string after = describe(*db);

    ASSERT_TRUE(db->Close());
    auto reopened = Database::OpenDatabase(path, vfs).value();
    EXPECT_EQ(describe(*reopened), after);
    ASSERT_TRUE(reopened->Close());
  }
}

TEST(RunAtomicallyTest, SuccessCommitsEverythingDurably) {
  testing::TempDir dir;
  const std::string path = dir.file("db.kvx");
  FaultVfs vfs;
  auto db = openFilled(path, vfs);
  ASSERT_TRUE(db->RunAtomically([&] { return rebuild(*db, 4); }));
  const std::string after = describe(*db);
  EXPECT_EQ(after, "table items: index items_code\n");

  vfs.crashDropUnsynced();
  db.reset();
  auto reopened = Database::OpenDatabase(path, vfs).value();
  EXPECT_EQ(describe(*reopened), after);
  EXPECT_TRUE(reopened->Insert("items", makeRow({{"code", "x"}})));
  EXPECT_FALSE(reopened->Insert("items", makeRow({{"code", "x"}})));
}

TEST(RunAtomicallyTest, RefusedInsideAnExplicitTransaction) {
  testing::TempDir dir;
  const std::string path = dir.file("db.kvx");
  FaultVfs vfs;
  auto db = openFilled(path, vfs);
  ASSERT_TRUE(db->BeginTx());
  bool ran = false;
  EXPECT_FALSE(db->RunAtomically([&] {
    ran = true;
    return Status{};
  }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(db->RollbackTx());
}

}  // namespace
}  // namespace korvex
