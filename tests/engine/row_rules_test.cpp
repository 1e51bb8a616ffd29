// Rules that keep rows and indexes consistent in the less common paths: the editor's save,
// composite keys, key moves, unique values moved by a transaction, and failed writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Turns a failed lookup into "<message>" and a missing column into "<absent>", so a test can
// compare the outcome as text instead of stopping at the first error.
std::string cell(Database& db, std::string_view table, std::string_view key, const char* column) {
  auto r = db.GetRow(table, key);
  if (!r) return "<" + r.error().message() + ">";
  const Value* v = r->get(column);
  return v ? defaultText(*v) : "<absent>";
}

// The `column` texts of the rows an equality filter selects (through an index when one covers it).
std::vector<std::string> selected(Database& db, std::string_view table, const Row& filter, const char* column) {
  // A failed select comes back as a one-element vector holding "<message>", so the EXPECT_EQ that
  // compares the result prints the error.
  auto r = db.Select(table, filter, 0, 0);
  if (!r) return {"<" + r.error().message() + ">"};
  std::vector<std::string> out;
  for (const Row& row : r->Rows) {
    const Value* v = row.get(column);
    out.push_back(v ? defaultText(*v) : "<absent>");
  }
  return out;
}

// Each test starts from a fresh file in its own temporary directory, holding a users table with a
// unique index on email that the unique-violation checks depend on.
class RowRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("users", {makeColumn("id", "INT", true, true), makeColumn("name", "TEXT", false, false, true),
                                          makeColumn("email", "TEXT")}));
    ASSERT_TRUE(db->CreateIndexCols("users", {"email"}, true));
  }
  // Closes the handle and drops it before opening the same file again, so the checks after a
  // reopen read back only what reached the file and the catalog.
  void reopen() {
    ASSERT_TRUE(db->Close());
    db.reset();
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(RowRulesTest, UpdateKeepsNotNullAndUnique) {
  // The two rows get ids 1 and 2 from the key counter, and the lookups below use those keys.
  ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", "a"}, {"email", "a@x"}}), makeRow({{"name", "b"}, {"email", "b@x"}})}));
  Row nulling = makeRow({{"name", nullptr}});
  auto refused = db->Update("users", makeRow({{"id", 1}}), nulling);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "column \"name\" cannot be null");
  Row clash = makeRow({{"email", "b@x"}});
  refused = db->Update("users", makeRow({{"id", 1}}), clash);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unique constraint violation on (email)");
  EXPECT_TRUE(refused.error().is(Code::UniqueViolation));
  Row both = makeRow({{"email", "same@x"}});
  // An empty filter selects both rows, so giving them one e-mail must fail on the second row even
  // though the first on its own would fit.
  refused = db->Update("users", Row(), both);  // two rows may not take one value
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(Code::UniqueViolation));
  // No refusal changed anything, not even the first of the two rows.
  EXPECT_EQ(cell(*db, "users", "1", "name"), "a");
  EXPECT_EQ(cell(*db, "users", "1", "email"), "a@x");
  EXPECT_EQ(cell(*db, "users", "2", "email"), "b@x");
  Row fine = makeRow({{"email", "new@x"}});
  EXPECT_EQ(db->Update("users", makeRow({{"id", 1}}), fine).value(), 1);
  // Row 1 let go of a@x in the step above, so row 2 may now take it, and an index lookup of a@x
  // must reach only row 2.
  Row freed = makeRow({{"email", "a@x"}});  // the old value is free again
  EXPECT_EQ(db->Update("users", makeRow({{"id", 2}}), freed).value(), 1);
  EXPECT_EQ(selected(*db, "users", makeRow({{"email", "a@x"}}), "id"), std::vector<std::string>{"2"});
}

// Inside one transaction row 1 hands a@x over to row 2 by way of tmp@x; the rollback must restore
// both rows and both index entries without dropping either row.
TEST_F(RowRulesTest, RollbackOfMovedUniqueValueLosesNoRow) {
  ASSERT_TRUE(db->InsertBatch("users", {makeRow({{"name", "a"}, {"email", "a@x"}}), makeRow({{"name", "b"}, {"email", "b@x"}})}));
  ASSERT_TRUE(db->BeginTx());
  Row release = makeRow({{"email", "tmp@x"}});
  Row take = makeRow({{"email", "a@x"}});
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 1}}), release));
  ASSERT_TRUE(db->Update("users", makeRow({{"id", 2}}), take));
  ASSERT_TRUE(db->RollbackTx());
  EXPECT_EQ(db->TableRowCount("users"), 2);
  EXPECT_EQ(cell(*db, "users", "1", "email"), "a@x");
  EXPECT_EQ(cell(*db, "users", "2", "email"), "b@x");
  Row probe = makeRow({{"name", "via index"}});
  // Filtering on b@x goes through the unique index, so a count of 1 shows the restored entry
  // reaches a row.
  EXPECT_EQ(db->Update("users", makeRow({{"email", "b@x"}}), probe).value(), 1);  // index agrees
}

TEST_F(RowRulesTest, SaveRowInsertsUpdatesAndMovesKeys) {
  // An empty key means a new row, and one that breaks NOT NULL must add nothing, so the count
  // stays 0.
  EXPECT_EQ(db->SaveRow("users", "", {{"email", "e@x"}}).error().message(), "column \"name\" cannot be null");
  EXPECT_EQ(db->TableRowCount("users"), 0);
  // The "99" given for id is ignored and the counter assigns key 1, as the lookup of key 99 below
  // shows.
  ASSERT_TRUE(db->SaveRow("users", "", {{"id", "99"}, {"name", "ann"}}));  // key from the counter
  // Key "0" also creates a new row here, which takes the next counter value, 2.
  ASSERT_TRUE(db->SaveRow("users", "0", {{"name", "bob"}, {"email", "b@x"}}));
  EXPECT_EQ(cell(*db, "users", "1", "name"), "ann");
  EXPECT_EQ(cell(*db, "users", "2", "name"), "bob");
  EXPECT_TRUE(db->GetRow("users", "99").error().is(Code::KeyNotFound));
  ASSERT_TRUE(db->SaveRow("users", "1", {{"name", "ann"}, {"email", "a@x"}}));
  ASSERT_TRUE(db->SaveRow("users", "1", {{"name", "ann2"}}));  // other columns keep their values
  EXPECT_EQ(cell(*db, "users", "1", "email"), "a@x");
  EXPECT_EQ(db->SaveRow("users", "1", {{"email", "x"}}).error().message(), "column \"name\" cannot be null");
  EXPECT_EQ(cell(*db, "users", "1", "email"), "a@x");
  // "00" is not read as a new-row key the way "" and "0" are: it names a row that does not exist.
  EXPECT_TRUE(db->SaveRow("users", "00", {{"name", "x"}}).error().is(Code::KeyNotFound));
  // A new key moves the row, with its index entries; an occupied key is refused and moves nothing.
  EXPECT_TRUE(db->SaveRow("users", "1", {{"id", "2"}, {"name", "x"}}).error().is(Code::DuplicateKey));
  EXPECT_EQ(cell(*db, "users", "1", "name"), "ann2");
  EXPECT_EQ(cell(*db, "users", "2", "name"), "bob");
  // The row moves to key 7 and takes its email index entry along, so lookups of a@x below reach
  // key 7.
  ASSERT_TRUE(db->SaveRow("users", "1", {{"id", "7"}, {"name", "ann2"}}));
  EXPECT_EQ(db->TableRowCount("users"), 2);
  EXPECT_TRUE(db->GetRow("users", "1").error().is(Code::KeyNotFound));
  EXPECT_EQ(cell(*db, "users", "7", "email"), "a@x");
  EXPECT_EQ(selected(*db, "users", makeRow({{"email", "a@x"}}), "id"), std::vector<std::string>{"7"});
  Row probe = makeRow({{"name", "found"}});
  EXPECT_EQ(db->Update("users", makeRow({{"email", "a@x"}}), probe).value(), 1);
  EXPECT_EQ(cell(*db, "users", "7", "name"), "found");
  // The old key left no index entry behind: once the row goes, nothing holds its e-mail.
  EXPECT_EQ(db->Delete("users", makeRow({{"id", 7}})).value(), 1);
  // With row 7 deleted, the index no longer holds a@x, so the insert below may reuse that value.
  EXPECT_FALSE(db->constraints().ConstraintExistsIndexed("users", "email", Value("a@x"), "").value());
  EXPECT_TRUE(db->SaveRow("users", "", {{"name", "new"}, {"email", "a@x"}}));
}

// The table's key is the pair (a, b): rows that share a but differ in b must both be accepted, and
// only a repeat of the whole pair is refused.
TEST_F(RowRulesTest, CompositeKeysDoNotCollide) {
  ASSERT_TRUE(db->CreateTable("pairs", {makeColumn("a", "INT", true), makeColumn("b", "TEXT", true), makeColumn("v", "TEXT")}));
  ASSERT_TRUE(db->Insert("pairs", makeRow({{"a", 1}, {"b", "x"}, {"v", "first"}})));
  ASSERT_TRUE(db->Insert("pairs", makeRow({{"a", 1}, {"b", "y"}, {"v", "second"}})));
  auto dup = db->Insert("pairs", makeRow({{"a", 1}, {"b", "x"}}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "unique constraint violation on (a, b)");
  auto infos = db->GetColumns("pairs");
  ASSERT_EQ(infos.size(), 3u);
  // GetColumns marks each of the two key columns with PK 1 and the plain column with 0.
  EXPECT_EQ(infos[0].PK, 1);
  EXPECT_EQ(infos[1].PK, 1);
  EXPECT_EQ(infos[2].PK, 0);
  Row set = makeRow({{"v", "changed"}});
  EXPECT_EQ(db->Update("pairs", makeRow({{"a", 1}, {"b", "y"}}), set).value(), 1);
  reopen();
  // Each key still names its own row, and the pair stays unique after the catalog is read back.
  EXPECT_EQ(selected(*db, "pairs", makeRow({{"a", 1}, {"b", "x"}}), "v"), std::vector<std::string>{"first"});
  EXPECT_EQ(selected(*db, "pairs", makeRow({{"a", 1}, {"b", "y"}}), "v"), std::vector<std::string>{"changed"});
  dup = db->Insert("pairs", makeRow({{"a", 1}, {"b", "y"}}));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "unique constraint violation on (a, b)");
  EXPECT_EQ(db->Delete("pairs", makeRow({{"a", 1}, {"b", "x"}})).value(), 1);
  // An empty filter selects every row, so after the delete only the (1, y) row remains.
  EXPECT_EQ(selected(*db, "pairs", Row(), "b"), std::vector<std::string>{"y"});
}

// Renaming the parent must update the foreign key that posts holds on it, both in memory and in
// the catalog read back after reopen, so dropping the renamed table is still refused.
TEST_F(RowRulesTest, RenameTableCarriesForeignKeys) {
  FKDef fk;
  fk.Column = "user_id";
  fk.RefTable = "users";
  fk.RefColumn = "id";
  ASSERT_TRUE(db->CreateTable("posts", {makeColumn("id", "INT", true, true), makeColumn("user_id", "INT")}, {}, {fk}));
  ASSERT_TRUE(db->catalog().RenameTable("users", "people"));
  EXPECT_TRUE(db->catalog().isReferencedParent("people"));
  EXPECT_FALSE(db->catalog().isReferencedParent("users"));
  reopen();
  std::vector<TableSchema> tables = db->ListTables();
  auto posts = std::find_if(tables.begin(), tables.end(), [](const TableSchema& t) { return t.Name == "posts"; });
  ASSERT_NE(posts, tables.end());
  ASSERT_EQ(posts->ForeignKeys.size(), 1u);
  EXPECT_EQ(posts->ForeignKeys[0].RefTable, "people");
  EXPECT_TRUE(db->catalog().isReferencedParent("people"));
  auto drop = db->DropTable("people");
  ASSERT_FALSE(drop);
  EXPECT_NE(drop.error().message().find("referenced by FOREIGN KEY from"), std::string::npos) << drop.error().message();
}

TEST_F(RowRulesTest, FailedCommitLeavesNoTrace) {
  ASSERT_TRUE(db->Insert("users", makeRow({{"name", "kept"}})));
  // The cap is 16384 bytes, while the hundred 400-character names alone add up to about 40000
  // bytes, so the batch must fail with WalTxTooLarge.
  db->pager().SetMaxTxBytes(4 * 4096);
  std::vector<Row> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(makeRow({{"name", std::string(400, 'z')}, {"email", std::to_string(i)}}));
  auto batch = db->InsertBatch("users", rows);
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().is(Code::WalTxTooLarge));
  // The default cap comes back before the next writes, so the checkpoint and the later insert run
  // under the normal limit.
  db->pager().SetMaxTxBytes(kDefaultMaxTxBytes);
  EXPECT_EQ(db->TableRowCount("users"), 1);
  ASSERT_TRUE(db->Checkpoint());  // nothing of the failed batch may reach the file
  reopen();
  EXPECT_EQ(db->TableRowCount("users"), 1);
  auto next = db->Insert("users", makeRow({{"name", "next"}, {"email", "0"}}));
  ASSERT_TRUE(next);
  // The new row reuses email "0" and gets id 2, so neither the index nor the key counter kept
  // anything from the refused batch.
  EXPECT_EQ(defaultText(*next->get("id")), "2");
}

}  // namespace
}  // namespace korvex
