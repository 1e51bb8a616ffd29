/*
 * Exercises Database's row operations end to end: auto-numbered inserts, batch and in-place
 * inserts, updates, deletes, the constraint hook, transactions, snapshot overlays, the commit size
 * limit and read faults. Before each test, the RowsTest fixture opens a fresh file in a temporary
 * directory and creates users, whose id is numbered automatically when a row leaves it out.
 * reopen() closes and reopens the same file, so a test can check what was written to disk.
 * nameOf() folds a lookup by key into one comparable string. The fault test at the end builds its
 * own database anew for each case and read number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/database.h"
#include "support/fault_vfs.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {


class RowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    // id is the only column given both trailing flags; the inserts below rely on it receiving a
    // number when a row omits it.
    ASSERT_TRUE(db->CreateTable("users", {makeColumn("id", "INT", true, true), makeColumn("name", "TEXT"),
                                          makeColumn("email", "TEXT"), makeColumn("score", "FLOAT")}));
  }
  void reopen() {
    // Close must succeed before the handle is dropped; CloseRollsBackAnOpenTransaction depends on
    // this Close discarding a transaction that is still open.
    ASSERT_TRUE(db->Close());
    db.reset();
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
  }
  std::string nameOf(std::string_view key) {
    auto r = db->GetRow("users", key);
    // An error comes back as its message in angle brackets, so a missing key compares equal to
    // "<key not found>".
    if (!r) return "<" + r.error().message() + ">";
    const Value* v = r->get("name");
    return v ? defaultText(*v) : "<absent>";
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(RowsTest, InsertMovesKeysAndNumbersRows) {
  // Table and column names match regardless of case: "USERS" and "NAME" reach users.name, and the
  // returned row carries the key that was assigned.
  auto first = db->Insert("USERS", makeRow({{"NAME", "ann"}}));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(defaultText(*first->get("id")), "1");
  EXPECT_EQ(nameOf("1"), "ann");
  ASSERT_TRUE(db->Insert("users", makeRow({{"id", 20}, {"name", "bob"}})));
  ASSERT_TRUE(db->Insert("users", makeRow({{"id", 3}, {"name", "cy"}})));
  auto next = db->Insert("users", makeRow({{"name", "dee"}}));
  // The counter follows the highest key stored, not the last one inserted: after explicit keys 20
  // and 3, the next free number is 21.
  EXPECT_EQ(defaultText(*next->get("id")), "21");
  // A null key is refused: it would be stored under the key text "<nil>", the text '<nil>''s key.
  auto nullKey = db->Insert("users", makeRow({{"id", nullptr}, {"name", "nil"}}));
  ASSERT_FALSE(nullKey);
  EXPECT_EQ(nullKey.error().message(), "primary key column \"id\" cannot be null");
  EXPECT_EQ(nameOf("<nil>"), "<key not found>");
  reopen();
  // "Users" resolves case-insensitively; the four rows are 1, 20, 3 and 21, and the refused
  // null-key row is not among them.
  EXPECT_EQ(db->TableRowCount("Users"), 4);
  // The counter survives reopening: 21 was the highest key, so the next row gets 22.
  EXPECT_EQ(defaultText(*db->Insert("users", makeRow({{"name", "e"}}))->get("id")), "22");
}

TEST_F(RowsTest, InsertRefusals) {
  ASSERT_TRUE(db->Insert("users", makeRow({{"id", 5}, {"name", "first"}})));
  struct Case { const char* name; Row row; std::string message; };
  const Case cases[] = {
      {"duplicate key", makeRow({{"id", 5}, {"name", "second"}}), "duplicate primary key: id=5"},
      {"NaN", makeRow({{"id", 6}, {"score", std::nan("")}}), "json: unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    auto inserted = db->Insert("users", c.row);
    ASSERT_FALSE(inserted) << c.name;
    EXPECT_EQ(inserted.error().message(), c.message) << c.name;
  }
  // A row carrying nothing but the duplicate key is refused the same way, under the DuplicateKey
  // code.
  EXPECT_TRUE(db->Insert("users", makeRow({{"id", 5}})).error().is(Code::DuplicateKey));
  EXPECT_EQ(nameOf("5"), "first");
  // Neither refusal changed anything: key 5 keeps its first row, and key 6 was never written.
  EXPECT_EQ(nameOf("6"), "<key not found>");
  EXPECT_TRUE(db->Insert("nope", makeRow({})).error().is(Code::TableNotFound));
}

TEST_F(RowsTest, BatchIsAllOrNothing) {
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "kept"}})));
  // a and b get 2 and 3 from the counter; c asks for 2 explicitly and clashes with a inside the
  // same batch, so the error names the 1-based row 3.
  auto batch = db->InsertBatch("users", {makeRow({{"name", "a"}}), makeRow({{"name", "b"}}), makeRow({{"id", 2}, {"name", "c"}})});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), "row 3: duplicate primary key: id=2");
  EXPECT_EQ(db->TableRowCount("users"), 1);
  // The counter is back where it was: the next row gets 2.
  EXPECT_EQ(defaultText(*db->Insert("users", makeRow({{"name", "x"}}))->get("id")), "2");
  // Once x has taken 2, p and q get 3 and 4.
  auto ok = db->InsertBatch("users", {makeRow({{"NAME", "p"}}), makeRow({{"name", "q"}})});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(nameOf("3"), "p");
}

// The counting batch completes the caller's rows where they are and writes the same rows as
// InsertBatch; a failing one writes nothing.
TEST_F(RowsTest, InsertRowsCompletesTheRowsInPlace) {
  // A unique index on email gives the second call below a way to fail on its last row.
  ASSERT_TRUE(db->CreateIndexCols("users", {"email"}, true));
  std::vector<Row> rows = {makeRow({{"NAME", "p"}}), makeRow({{"name", "q"}, {"email", "q@x"}})};
  // The vector is passed by reference, and the call returns how many rows it wrote.
  ASSERT_EQ(db->InsertRows("users", rows).value(), 2u);
  EXPECT_EQ(defaultText(*rows[0].get("id")), "1");
  EXPECT_EQ(defaultText(*rows[0].get("name")), "p");
  // Entries are renamed to the column's own spelling, so the caller's row no longer holds "NAME".
  EXPECT_EQ(rows[0].get("NAME"), nullptr);
  EXPECT_EQ(defaultText(*rows[1].get("id")), "2");
  EXPECT_EQ(nameOf("1"), "p");
  EXPECT_EQ(nameOf("2"), "q");

  std::vector<Row> clash = {makeRow({{"name", "r"}}), makeRow({{"name", "s"}, {"email", "q@x"}})};
  auto failed = db->InsertRows("users", clash);
  ASSERT_FALSE(failed);
  // r would have been written, but s repeats q's email; the error names row 2 and neither row is
  // stored.
  EXPECT_EQ(failed.error().message(), "row 2: unique constraint violation on (email)");
  EXPECT_EQ(db->TableRowCount("users"), 2);
  std::vector<Row> none;
  // An empty vector is not an error: nothing is written and the count is 0.
  EXPECT_EQ(db->InsertRows("users", none).value(), 0u);
}

TEST_F(RowsTest, UpdatePathsAndRules) {
  ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", "a"}, {"email", "a@x"}}), makeRow({{"name", "b"}, {"email", "b@x"}}),
                                        makeRow({{"name", "c"}, {"email", "c@x"}})}));
  Row set = makeRow({{"NAME", "z"}});  // a differently cased key still lands in "name"
  // Update returns how many matched rows it changed; the where row matches key 2 only.
  EXPECT_EQ(db->Update("users", makeRow({{"id", 2}}), set).value(), 1);
  EXPECT_EQ(nameOf("2"), "z");
  Row none = makeRow({{"name", "q"}});
  EXPECT_EQ(db->Update("users", makeRow({{"id", 9}}), none).value(), 0);
  // Every entry of the where row must match; row 1 is named "a", not "other", so nothing changes.
  EXPECT_EQ(db->Update("users", makeRow({{"id", 1}, {"name", "other"}}), none).value(), 0);
  Row keyChange = makeRow({{"id", 7}});
  EXPECT_EQ(db->Update("users", makeRow({{"id", 1}}), keyChange).error().message(),
            "updating the primary key is not supported");
  Row sameKey = makeRow({{"id", 1}, {"name", "same"}});
  // Repeating the row's current key in the set row is accepted, since the key stays the same.
  EXPECT_EQ(db->Update("users", makeRow({{"id", 1}}), sameKey).value(), 1);
  // By predicate: the key column of `set` is ignored.
  Row all = makeRow({{"id", 100}, {"email", "same@x"}});
  EXPECT_EQ(db->Update("users", Row(), all).value(), 3);
  // All three rows matched the empty where row, and the unchanged count and row 1's kept name show
  // that none was re-keyed or duplicated.
  EXPECT_EQ(db->TableRowCount("users"), 3);
  EXPECT_EQ(nameOf("1"), "same");
}

TEST_F(RowsTest, DeletePaths) {
  std::string big(10000, 'x');  // lives in an overflow chain
  ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", big}}), makeRow({{"name", "b"}}), makeRow({{"name", "c"}})}));
  // The page count after the batch is the baseline that the reinsertion below must not exceed.
  uint32_t pagesBefore = db->pager().TotalPages();
  EXPECT_EQ(db->Delete("users", makeRow({{"id", 9}})).value(), 0);
  // Delete with a predicate that matches nothing reports 0, whereas DeleteByRowID on a missing key
  // is an error.
  EXPECT_TRUE(db->DeleteByRowID("users", "9").error().is(Code::KeyNotFound));
  EXPECT_EQ(db->Delete("users", makeRow({{"id", 1}})).value(), 1);
  // The overflow pages went back to the free list: a new big row reuses them.
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", big}})));
  EXPECT_EQ(db->pager().TotalPages(), pagesBefore);
  // The empty where row deletes b, c and the new big row: 3 in all.
  EXPECT_EQ(db->Delete("users", Row()).value(), 3);
  EXPECT_EQ(db->TableRowCount("users"), 0);
}

// Integers beyond 2^53 have no float of their own (9007199254740993 would be 9007199254740992).
// Stored, reopened and read by key, by index and by scan, each is itself and never its neighbour.
TEST_F(RowsTest, IntegersBeyondFloatPrecisionStayExact) {
  // Here id is a key without automatic numbering, so every value is supplied directly; b is
  // declared BIGINT, while n and m are INT.
  ASSERT_TRUE(db->CreateTable("big", {makeColumn("id", "INT", true), makeColumn("n", "INT"), makeColumn("m", "INT"),
                                      makeColumn("b", "BIGINT"), makeColumn("tag", "TEXT")}));
  ASSERT_TRUE(db->CreateIndex("big", "n", false));
  const int64_t two53 = int64_t{1} << 53;
  // The values lie at and just past 2^53 on both signs, plus the int64 maximum, which also has no
  // exact double.
  const int64_t values[] = {two53, two53 + 1, two53 + 2, -two53 - 1, std::numeric_limits<int64_t>::max()};
  for (int64_t v : values) {
    ASSERT_TRUE(db->Insert("big", makeRow({{"id", v}, {"n", v}, {"m", v}, {"b", v}, {"tag", std::to_string(v)}})));
  }
  // Reading after a reopen makes every lookup decode what was written to disk.
  reopen();
  // id: the key; n: its index; m: a scan; b: a column storing values as given. The wanted value
  // comes as an integer and as the text a statement hands over.
  for (const char* column : {"id", "n", "m", "b"}) {
    for (int64_t v : values) {
      for (const Value& wanted : {Value(v), Value(std::to_string(v))}) {
        SCOPED_TRACE(::testing::Message() << column << " = " << defaultText(wanted));
        auto read = db->Select("big", makeRow({{column, wanted}}), 0, 0);
        ASSERT_TRUE(read) << read.error().message();
        // Exactly one row must match: a lookup that also matched a neighbour would return 2.
        ASSERT_EQ(read->Rows.size(), 1u);
        const Row& row = read->Rows[0];
        // tag identifies which row came back, whatever form the column value is printed in.
        EXPECT_EQ(row.get("tag")->text(), std::to_string(v));
        // Beyond 2^53 the value itself comes back as the integer it was (2^53 as a float).
        if (v != two53) {
          EXPECT_EQ(defaultText(*row.get(column)), std::to_string(v));
        }
      }
    }
  }
  // Changes by an equality on the neighbour's value touch only that row.
  Row set = makeRow({{"tag", "changed"}});
  // m has no index, so this equality is checked row by row; only 2^53+1 matches, though 2^53 and
  // 2^53+2 lie next to it.
  EXPECT_EQ(db->Update("big", makeRow({{"m", two53 + 1}}), set).value(), 1);
  // The text names 2^53+2 and goes through the index on n.
  EXPECT_EQ(db->Update("big", makeRow({{"n", "9007199254740994"}}), set).value(), 1);
  EXPECT_EQ(db->Delete("big", makeRow({{"m", two53}})).value(), 1);
  EXPECT_EQ(db->Select("big", makeRow({{"tag", "changed"}}), 0, 0)->Rows.size(), 2u);
  EXPECT_EQ(db->Select("big", makeRow({{"n", two53 + 1}}), 0, 0)->Rows.size(), 1u);
  EXPECT_TRUE(db->Select("big", makeRow({{"id", two53}}), 0, 0)->Rows.empty());
  // Five rows inserted, one deleted.
  EXPECT_EQ(db->TableRowCount("big"), 4);
}

TEST_F(RowsTest, ConstraintHookRefusalChangesNothing) {
  Column ref = makeColumn("owner", "INT");
  // The unnamed check owner > 0 holds for every value used, so any refusal comes from the hook
  // alone.
  ASSERT_TRUE(db->CreateTable("items", {makeColumn("id", "INT", true, true), ref}, {{"", "owner > 0"}}));
  ASSERT_TRUE(db->InsertBatch("items", {makeRow({{"owner", 1}}), makeRow({{"owner", 2}}), makeRow({{"owner", 3}})}));
  // The hook judges the old row when one is given, else the new one, and refuses any row whose
  // owner is 3.
  db->SetConstraintHook([](Database&, ConstraintOp op, const std::string& table, const Row* oldRow, const Row* newRow) -> Status {
    const Row* r = oldRow ? oldRow : newRow;
    if (r && r->get("owner") && toInt64(*r->get("owner")) == 3) return fail(Error("refused by check"));
    return {};
  });
  Row set = makeRow({{"owner", 5}});
  // The empty where row reaches owners 1, 2 and 3; row 3 is refused, and the whole update fails
  // with the hook's message.
  auto updated = db->Update("items", Row(), set);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "refused by check");
  auto deleted = db->Delete("items", Row());
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message(), "refused by check");
  EXPECT_EQ(db->TableRowCount("items"), 3);
  // Row 1 still has owner 1, so changes made to other rows before the refusal were undone.
  EXPECT_EQ(toInt64(*db->GetRow("items", "1")->get("owner")), 1);
}

TEST_F(RowsTest, TransactionRollbackRestoresFirstPreImages) {
  ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", "a"}}), makeRow({{"name", "b"}})}));
  ASSERT_TRUE(db->BeginTx());
  // A second BeginTx fails with WriteTxAlreadyOpen and leaves the first transaction open for the
  // writes below.
  EXPECT_TRUE(db->BeginTx().error().is(Code::WriteTxAlreadyOpen));
  Row first = makeRow({{"name", "a1"}});
  Row second = makeRow({{"name", "a2"}});
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 1}}), first));
  // Row 1 changes twice; rollback must restore the value from before the first change, "a", not
  // "a1".
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 1}}), second));
  ASSERT_TRUE(db->Delete("users", makeRow({{"id", 2}})));
  ASSERT_TRUE(db->Insert("users", makeRow({{"id", 3}, {"name", "new"}})));
  Row third = makeRow({{"name", "newer"}});
  // Row 3 is born and changed in the same transaction; rollback must remove it, not restore "new".
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 3}}), third));
  ASSERT_TRUE(db->RollbackTx());
  EXPECT_FALSE(db->InTx());
  EXPECT_EQ(nameOf("1"), "a");
  EXPECT_EQ(nameOf("2"), "b");
  EXPECT_EQ(nameOf("3"), "<key not found>");
  // With no transaction open, both CommitTx and RollbackTx succeed.
  EXPECT_TRUE(db->CommitTx());
  EXPECT_TRUE(db->RollbackTx());
}

TEST_F(RowsTest, SnapshotsKeepSeeingOldRows) {
  ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", "a"}}), makeRow({{"name", "b"}})}));
  // OpenSnapshot returns a snapshot number and a view; the first snapshot opened on this database
  // is numbered 1.
  auto [snap, view] = db->OpenSnapshot();
  EXPECT_EQ(snap, 1u);
  ASSERT_TRUE(db->BeginTx());
  Row set = makeRow({{"name", "changed"}});
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 1}}), set));
  ASSERT_TRUE(db->Delete("users", makeRow({{"id", 2}})));
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "added"}})));
  ASSERT_TRUE(db->CommitTx());
  // The overlay maps each key changed since the snapshot to what the view must see: the earlier
  // row and whether it existed then.
  auto overlay = db->overlayFor("users", &view).value();
  ASSERT_TRUE(overlay);
  EXPECT_EQ(defaultText(*overlay->at("1").pre->get("name")), "a");
  EXPECT_TRUE(overlay->at("2").existed);
  // Key 3 was inserted after the snapshot, so for the view it did not exist.
  EXPECT_FALSE(overlay->at("3").existed);
  EXPECT_FALSE(db->overlayFor("users", nullptr).value());  // no view: the committed rows
  // A write outside any explicit transaction commits after the snapshot too: it is hidden.
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "plain"}})));
  // The plain insert takes key 4, and for the view that key did not exist.
  EXPECT_FALSE(db->overlayFor("users", &view).value()->at("4").existed);
  db->CloseSnapshot(snap);
  EXPECT_FALSE(db->overlayFor("users", &view).value());
  // Snapshot numbers keep rising; 1 is not reused.
  EXPECT_EQ(db->OpenSnapshot().first, 2u);
}

TEST_F(RowsTest, RetainedUndoIsCapped) {
  auto [snap, view] = db->OpenSnapshot();
  // Exactly kRetainedUndoCap rows, each with only a name, inserted in one transaction.
  std::vector<Row> rows(kRetainedUndoCap);
  for (Row& r : rows) r.set("name", "x");
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->InsertBatch("users", rows));
  ASSERT_TRUE(db->CommitTx());
  EXPECT_TRUE(db->overlayFor("users", &view));  // exactly the cap is kept
  ASSERT_TRUE(db->BeginTx());
  // One more row in a later transaction pushes the snapshot past the cap.
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "one more"}})));
  ASSERT_TRUE(db->CommitTx());
  auto tooOld = db->overlayFor("users", &view);
  ASSERT_FALSE(tooOld);
  EXPECT_TRUE(tooOld.error().is(Code::SnapshotTooOld));
  db->CloseSnapshot(snap);
  EXPECT_TRUE(db->overlayFor("users", &view).error().is(Code::SnapshotTooOld));  // never lowered
}

TEST_F(RowsTest, CommitOverTheSizeLimitLeavesEverythingAsBefore) {
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "before"}})));
  // The limit is 8 pages of 4096 bytes, 32768 bytes, far below the 200 rows of 500-byte names,
  // about 100,000 bytes of text alone.
  db->pager().SetMaxTxBytes(8 * 4096);
  ASSERT_TRUE(db->BeginTx());
  // A table created in the same transaction must vanish too when the commit fails.
  ASSERT_TRUE(db->CreateTable("extra", {makeColumn("id", "INT", true)}));
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(makeRow({{"name", std::string(500, 'y')}}));
  ASSERT_TRUE(db->InsertBatch("users", rows));
  auto committed = db->CommitTx();
  ASSERT_FALSE(committed);
  // The batch itself was accepted; the limit is enforced at commit.
  EXPECT_TRUE(committed.error().is(Code::WalTxTooLarge));
  EXPECT_FALSE(db->InTx());
  EXPECT_EQ(db->ListTables().size(), 1u);
  // After the failed commit, no transaction is open, "extra" does not exist, and users keeps its
  // single row.
  EXPECT_EQ(db->TableRowCount("users"), 1);
  db->pager().SetMaxTxBytes(kDefaultMaxTxBytes);
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "after"}})));
  reopen();
  // "before" and "after" survive the reopen; nothing from the refused transaction does.
  EXPECT_EQ(db->TableRowCount("users"), 2);
}

// Indexing or dropping a table writes every page of it in one transaction that cannot be split:
// the log's per-transaction size limit does not refuse it.
TEST_F(RowsTest, SchemaChangesOfATableLargerThanTheSizeLimitCommit) {
  std::vector<Row> rows;
  for (int i = 0; i < 200; ++i) rows.push_back(makeRow({{"name", std::string(500, 'y')}, {"email", std::to_string(i)}}));
  ASSERT_TRUE(db->InsertBatch("users", rows));
  // This is the same 32768-byte limit that refused the ordinary commit in the previous test.
  db->pager().SetMaxTxBytes(8 * 4096);
  ASSERT_TRUE(db->CreateIndex("users", "email", true));
  ASSERT_TRUE(db->DropTable("users"));
  db->pager().SetMaxTxBytes(kDefaultMaxTxBytes);
  reopen();
  EXPECT_TRUE(db->ListTables().empty());
}

TEST_F(RowsTest, CloseRollsBackAnOpenTransaction) {
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "kept"}})));
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "dropped"}})));
  reopen();
  EXPECT_EQ(db->TableRowCount("users"), 1);
  // Writes are accepted after the reopen, so no transaction was left open.
  EXPECT_TRUE(db->Insert("users", makeRow({{"name", "x"}})));
}

TEST_F(RowsTest, StatsAndEditorAccess) {
  DBStats stats = db->Stats();
  // Filename is the file's base name, not the full temporary path.
  EXPECT_EQ(stats.Filename, "db.kvx");
  EXPECT_EQ(stats.TableCount, 1);
  EXPECT_EQ(stats.Version, "Korvex 2.0");
  EXPECT_FALSE(stats.Size.empty());
  // A missing table counts as 0 rows rather than failing, while GetRow reports TableNotFound.
  EXPECT_EQ(db->TableRowCount("missing"), 0);
  EXPECT_TRUE(db->GetRow("missing", "1").error().is(Code::TableNotFound));
}

// A row that leaves a value of a unique index must take its index entry along, or fail and stay:
// a read failing at any point of the change (the index pages are read only once the table is
// opened cold) either leaves the row as it was or frees the value for another row.
TEST(RowsFaultTest, ReadFailureNeverLeavesAStaleUniqueEntry) {
  testing::TempDir dir;
  const std::string path = dir.file("db.kvx");
  constexpr int kRows = 1000;  // several leaves per tree, so each change reads pages of its own
  const std::string oldEmail = fmt::format("{:05d}@x", 1);
  const std::string newEmail = fmt::format("{:05d}@x", 99999);
  struct Case {
    const char* name;
    std::function<bool(Database&)> change;  // true when acknowledged
  };
  const Case cases[] = {
      {"delete", [](Database& db) { return db.Delete("users", makeRow({{"id", 1}})).has_value(); }},
      {"update",
       [&](Database& db) {
         Row set = makeRow({{"email", newEmail}});
         return db.Update("users", makeRow({{"id", 1}}), set).has_value();
       }},
      {"move to a new key",
       [&](Database& db) { return db.SaveRow("users", "1", {{"id", "5000"}, {"email", newEmail}}).has_value(); }},
  };
  for (const Case& c : cases) {
    bool faultReached = true;
    // n numbers the reads made after opening; the loop ends after the first n that the change
    // never reaches, which is the run without any fault.
    for (uint64_t n = 1; faultReached; ++n) {
      const std::string where = fmt::format("{}, read {}", c.name, n);
      testing::FaultVfs vfs;
      {
        auto db = Database::OpenDatabase(path, vfs).value();
        ASSERT_TRUE(db->CreateTable("users", {makeColumn("id", "INT", true, true), makeColumn("email", "TEXT")}));
        ASSERT_TRUE(db->CreateIndex("users", "email", true));
        std::vector<Row> rows;
        for (int i = 1; i <= kRows; ++i) rows.push_back(makeRow({{"email", fmt::format("{:05d}@x", i)}}));
        ASSERT_TRUE(db->InsertBatch("users", rows));
        ASSERT_TRUE(db->Close());
      }
      auto db = Database::OpenDatabase(path, vfs).value();
      // Reads made by the open itself are excluded, so only the change's own reads decide whether
      // the fault hit.
      const uint64_t readsBefore = vfs.readCount();
      vfs.failNthRead(n);
      const bool acked = c.change(*db);
      // If the change made at least n reads, the injected failure fell on one of them.
      faultReached = vfs.readCount() - readsBefore >= n;
      vfs.clearFaults();
      if (!faultReached) {
        EXPECT_TRUE(acked) << where;
      }
      auto first = db->GetRow("users", "1");
      const Value* email = first ? first->get("email") : nullptr;
      // Row 1 keeps its old email exactly when the change was not acknowledged.
      EXPECT_EQ(email != nullptr && defaultText(*email) == oldEmail, !acked) << where;
      auto reused = db->Insert("users", makeRow({{"email", oldEmail}}));
      // A new row with the old email must succeed exactly when the change was acknowledged: a
      // refused change still holds the value, and an acknowledged one must have released its
      // unique entry.
      EXPECT_EQ(reused.has_value(), acked) << where << ": " << (reused ? "" : reused.error().message());
      ASSERT_TRUE(db->Close());
    }
  }
}

}  // namespace
}  // namespace korvex
