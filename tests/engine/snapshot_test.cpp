// Read snapshots against writes made outside any explicit transaction: such a write is a commit of
// its own, so a snapshot opened before it never sees it, and the commit sequence a snapshot
// writer checks moves on with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { openFresh(); }

  // A new database in a folder of its own (the one open before is closed).
  void openFresh() {
    if (db) {
      ASSERT_TRUE(db->Close());
      db.reset();
    }
    dir = std::make_unique<testing::TempDir>();
    db = Database::OpenDatabase(dir->file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("users", {makeColumn("id", "INT", true, true), makeColumn("name", "TEXT")}));
    ASSERT_TRUE(db->CreateIndex("users", "name", true));
    ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", "a"}}), makeRow({{"name", "b"}}), makeRow({{"name", "c"}})}));
  }

  // The rows a reader with `view` sees through a full scan, as "id:name" sorted.
  std::string rowsSeen(const ReadView* view) {
    auto read = db->SelectView(view, "users", Row(), 0, 0);
    if (!read) return "<" + read.error().message() + ">";
    std::vector<std::string> rows;
    for (const Row& r : read->Rows) rows.push_back(defaultText(*r.get("id")) + ":" + defaultText(*r.get("name")) + " ");
    std::sort(rows.begin(), rows.end());
    std::string out;
    for (const std::string& r : rows) out += r;
    return out;
  }

  std::unique_ptr<testing::TempDir> dir;
  std::unique_ptr<Database> db;
};

TEST_F(SnapshotTest, WritesOutsideTransactionsAreHiddenFromOlderSnapshots) {
  struct Case {
    const char* name;
    std::function<bool(Database&)> write;
    std::string after;  // what a reader without a view sees once the write committed
  };
  const Case cases[] = {
      {"insert", [](Database& d) { return d.Insert("users", makeRow({{"name", "d"}})).has_value(); },
       "1:a 2:b 3:c 4:d "},
      {"batch", [](Database& d) {
         return d.InsertBatch("users", {makeRow({{"name", "d"}}), makeRow({{"name", "e"}})}).has_value();
       }, "1:a 2:b 3:c 4:d 5:e "},
      {"update", [](Database& d) {
         Row set = makeRow({{"name", "z"}});
         return d.Update("users", makeRow({{"id", 2}}), set).has_value();
       }, "1:a 2:z 3:c "},
      {"delete", [](Database& d) { return d.Delete("users", Row()).has_value(); }, ""},
      {"move to another key", [](Database& d) { return d.SaveRow("users", "1", {{"id", "9"}}).has_value(); },
       "2:b 3:c 9:a "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openFresh();
    const std::string before = rowsSeen(nullptr);
    auto [snap, view] = db->OpenSnapshot();
    ASSERT_TRUE(c.write(*db));
    EXPECT_EQ(rowsSeen(nullptr), c.after);
    EXPECT_EQ(rowsSeen(&view), before);
    // A snapshot writer checks this: something committed since the snapshot was opened.
    EXPECT_NE(db->CurrentCommitSeq(), view.Seq);
    auto [later, laterView] = db->OpenSnapshot();
    EXPECT_EQ(rowsSeen(&laterView), c.after);
    EXPECT_EQ(db->CurrentCommitSeq(), laterView.Seq);
    db->CloseSnapshot(later);
    db->CloseSnapshot(snap);
  }
}

// A write that fails changes nothing, so it is no commit: a snapshot may still write after it.
TEST_F(SnapshotTest, FailedWriteIsNoCommit) {
  auto [snap, view] = db->OpenSnapshot();
  auto batch = db->InsertBatch("users", {makeRow({{"name", "d"}}), makeRow({{"name", "a"}})});
  ASSERT_FALSE(batch);
  EXPECT_EQ(db->CurrentCommitSeq(), view.Seq);
  EXPECT_EQ(rowsSeen(&view), rowsSeen(nullptr));
  db->CloseSnapshot(snap);
}

// A snapshot opened while a write that records nothing is under way counts that write as
// committed before it: the write shows, and it does not keep the snapshot from writing.
TEST_F(SnapshotTest, SnapshotOpenedDuringAWriteCountsItAsEarlier) {
  for (bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "aborted");
    ASSERT_TRUE(db->transactions().beginAutocommitWrite());
    EXPECT_FALSE(db->transactions().beginAutocommitWrite());  // one at a time
    auto [snap, view] = db->OpenSnapshot();
    db->transactions().endAutocommitWrite(committed);
    EXPECT_EQ(db->CurrentCommitSeq(), view.Seq);
    db->CloseSnapshot(snap);
  }
  // One opened before the write began sees it as later, if it commits.
  for (bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed, snapshot first" : "aborted, snapshot first");
    auto [snap, view] = db->OpenSnapshot();
    ASSERT_TRUE(db->transactions().beginAutocommitWrite());
    db->transactions().endAutocommitWrite(committed);
    EXPECT_EQ(db->CurrentCommitSeq() != view.Seq, committed);
    db->CloseSnapshot(snap);
  }
}

// Inside an explicit transaction the row writes belong to it: they are one commit, at COMMIT.
TEST_F(SnapshotTest, WritesInsideATransactionCountOnceAtCommit) {
  auto [snap, view] = db->OpenSnapshot();
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "d"}})));
  Row set = makeRow({{"name", "z"}});
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 1}}), set));
  EXPECT_EQ(db->CurrentCommitSeq(), view.Seq);
  ASSERT_TRUE(db->CommitTx());
  EXPECT_EQ(db->CurrentCommitSeq(), view.Seq + 1);
  EXPECT_EQ(rowsSeen(&view), "1:a 2:b 3:c ");
  db->CloseSnapshot(snap);
}

}  // namespace
}  // namespace korvex
