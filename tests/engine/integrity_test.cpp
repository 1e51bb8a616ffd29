/*
 * Tests Database::CheckIntegrity by overwriting tree pages with raw images and checking the issues
 * it reports. Each issue carries a table, an optional index name and an error text. Issues come
 * table by table, with the table's own tree before its indexes. Index issues are sorted by index
 * name. The last test shows that a row that cannot be read makes deletes and updates fail with
 * Corrupted rather than succeed.
 */
#include "engine/integrity.h"

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "storage/btree_page.h"
#include "engine/database.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Every column is TEXT. `primary` and `indexed` set the key and index flags.
Column integrityColumn(const std::string& name, bool primary = false, bool indexed = false) {
  Column c;
  c.Name = name;
  c.Type = ColumnType("TEXT");
  c.PrimaryKey = primary;
  c.Indexed = indexed;
  return c;
}

// Holds the catalog lock only for the lookup; callers pass the lower-case name.
std::shared_ptr<Table> integrityTable(Database& db, const std::string& lowerName) {
  std::shared_lock lock(db.catalog().mutex());
  return db.catalog().findTableLocked(lowerName);
}

// An internal page with no entries whose rightmost child is `child`.
PageBuf integrityInternalPage(uint32_t child) {
  // Byte 0 holds the page kind, and a u32 at offset 5 holds the rightmost child. All other bytes
  // stay zero, so the page has no entries.
  PageBuf page = newPageBuf();
  (*page)[0] = uint8_t(PageKind::BTreeInternal);
  putU32(page->data() + 5, child);
  return page;
}

// An all-zero page, whose kind byte 0 is neither leaf (3) nor internal (2).
PageBuf integrityFreePage() { return newPageBuf(); }  // type byte 0

// Expected message for a page whose kind is neither leaf nor internal. It names the tree, the bad
// page, the tree's root and the byte found.
std::string integrityCorruptText(const std::string& tree, uint32_t page, uint32_t root, int type) {
  return fmt::format(
      "database file is corrupted: tree=\"{}\" op=integrity-check page={} root={} page_type={} (expected leaf=3 or "
      "internal=2)",
      tree, page, root, type);
}

class IntegrityTest : public ::testing::Test {
 protected:
  // Accounts gets email and name indexes. Notes has none, so its only issue can come from its
  // table tree.
  void SetUp() override {
    db_ = Database::OpenDatabase(dir_.file("db.kvx")).value();
    ASSERT_TRUE(db_->CreateTable("Accounts", {integrityColumn("id", true), integrityColumn("email", false, true),
                                              integrityColumn("name", false, true)}));
    ASSERT_TRUE(db_->CreateTable("notes", {integrityColumn("id", true)}));
  }
  void TearDown() override { ASSERT_TRUE(db_->Close()); }

  uint32_t tableRoot(const std::string& table) { return integrityTable(*db_, table)->btree->RootID(); }
  uint32_t indexRoot(const std::string& table, const std::string& column) {
    return integrityTable(*db_, table)->indexes.at(column)->Tree->RootID();
  }
  // Writes a raw page image over the existing page in place, so the next check reads the damaged
  // image.
  void overwrite(uint32_t page, PageBuf image) { ASSERT_TRUE(db_->pager().WritePage(page, std::move(image))); }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
};

TEST(IntegrityNoTables, EmptyDatabaseHasNoIssues) {
  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("empty.kvx")).value();
  EXPECT_TRUE(db->CheckIntegrity().empty());
  ASSERT_TRUE(db->Close());
}

// 3000 rows with 100-byte values overflow a leaf, so the table root becomes an internal page and
// the check walks more than one level.
TEST_F(IntegrityTest, SoundMultiLevelTreesHaveNoIssues) {
  auto table = integrityTable(*db_, "accounts");
  {
    std::unique_lock lock(table->mu);
    for (int i = 0; i < 3000; ++i) {
      std::string key = fmt::format("key-{:06d}", i);
      ASSERT_TRUE(table->btree->Insert(key, std::string(100, 'v')));
      ASSERT_TRUE(table->indexes.at("email")->Tree->Insert(key, ""));
    }
  }
  auto root = db_->pager().ReadPage(tableRoot("accounts")).value();
  ASSERT_EQ((*root)[0], uint8_t(PageKind::BTreeInternal));  // the walk really descends
  EXPECT_TRUE(db_->CheckIntegrity().empty());
}

// An issue on the table tree has an empty Index.
TEST_F(IntegrityTest, FreeRootPageIsOneTableIssue) {
  uint32_t root = tableRoot("accounts");
  overwrite(root, integrityFreePage());
  auto issues = db_->CheckIntegrity();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Table, "accounts");
  EXPECT_EQ(issues[0].Index, "");
  EXPECT_EQ(issues[0].Error, integrityCorruptText("accounts", root, root, 0));

  // The JSON writer omits the index field when Index is empty, so the object holds only table and
  // error.
  std::string json;
  JsonWriter w(json);
  issues[0].writeJson(w);
  EXPECT_EQ(json, fmt::format(R"j({{"table":"accounts","error":"database file is corrupted: tree=\"accounts\" )j"
                              R"j(op=integrity-check page={} root={} page_type=0 (expected leaf=3 or internal=2)"}})j",
                              root, root));
}

// Damage is done in index-then-table order, yet the issue list puts accounts' table tree first,
// then its email index, then notes. The index tree is named "accounts.email".
TEST_F(IntegrityTest, TableIssueComesBeforeIndexIssue) {
  overwrite(indexRoot("accounts", "email"), integrityFreePage());
  overwrite(tableRoot("accounts"), integrityFreePage());
  overwrite(tableRoot("notes"), integrityFreePage());
  auto issues = db_->CheckIntegrity();
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].Table, "accounts");
  EXPECT_EQ(issues[0].Index, "");
  EXPECT_EQ(issues[1].Table, "accounts");
  EXPECT_EQ(issues[1].Index, "idx_accounts_email");
  EXPECT_EQ(issues[1].Error, integrityCorruptText("accounts.email", indexRoot("accounts", "email"),
                                         indexRoot("accounts", "email"), 0));
  EXPECT_EQ(issues[2].Table, "notes");
}

// After renaming, the registry keys ("email", "name") and the names ("z_email", "a_name") sort in
// opposite orders, so the result shows the sort uses names.
TEST_F(IntegrityTest, IndexIssuesSortedByIndexName) {
  auto table = integrityTable(*db_, "accounts");
  {
    // Names that order the other way round from the registry (which is keyed by column).
    std::unique_lock lock(table->mu);
    table->indexes.at("email")->Meta.Name = "z_email";
    table->indexes.at("name")->Meta.Name = "a_name";
  }
  overwrite(indexRoot("accounts", "email"), integrityFreePage());
  overwrite(indexRoot("accounts", "name"), integrityFreePage());
  auto issues = db_->CheckIntegrity();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].Index, "a_name");
  EXPECT_EQ(issues[1].Index, "z_email");
}

TEST_F(IntegrityTest, BadChildPointers) {
  struct Case {
    const char* what;
    uint32_t child;
    int pageType;
  };
  uint32_t root = tableRoot("notes");
  // A child past the end of the file reports page type 0. Child 0 is the file header page, so its
  // first byte is reported as the type.
  for (const Case& c : {Case{"past the end of the file", 100000, 0}, Case{"the file header", 0, 'K'}}) {
    overwrite(root, integrityInternalPage(c.child));
    auto issues = db_->CheckIntegrity();
    ASSERT_EQ(issues.size(), 1u) << c.what;
    EXPECT_EQ(issues[0].Error, integrityCorruptText("notes", c.child, root, c.pageType)) << c.what;
  }
}

// A root whose child is itself is reported as one issue, so the walk does not loop forever.
TEST_F(IntegrityTest, LoopingChildPointerEndsAsAnIssue) {
  uint32_t root = tableRoot("notes");
  overwrite(root, integrityInternalPage(root));
  auto issues = db_->CheckIntegrity();
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].Table, "notes");
  EXPECT_TRUE(issues[0].Error.starts_with("database file is corrupted: tree=\"notes\" op=integrity-check"))
      << issues[0].Error;
}

// A row that an index or a key names but whose page cannot be read fails the write that wanted
// it: it is not counted as a row that is not there, with the write reported done.
TEST_F(IntegrityTest, AnUnreadableRowFailsTheWriteThatNamesIt) {
  for (const char* id : {"1", "2"}) {
    Row row;
    row.set("id", Value(id));
    row.set("email", Value(std::string(id) + "@x"));
    row.set("name", Value("n"));
    ASSERT_TRUE(db_->Insert("accounts", row).has_value());
  }
  // After the accounts root is zeroed, the index trees still name rows 1 and 2, but the rows
  // themselves can no longer be read.
  overwrite(tableRoot("accounts"), integrityFreePage());
  const auto by = [](const char* column, const char* value) {
    Row where;
    where.set(column, Value(value));
    return where;
  };
  Row set;
  set.set("name", Value("m"));
  // Two writes locate rows through the email index and two by primary key. All four must fail
  // rather than report zero rows changed.
  const Result<int64_t> writes[] = {
      db_->Delete("accounts", by("email", "1@x")),  // through the index
      db_->Delete("accounts", by("id", "2")),       // by key
      db_->Update("accounts", by("email", "2@x"), set),
      db_->Update("accounts", by("id", "1"), set),
  };
  // Each failure must carry the Corrupted code. The message is printed to help diagnose a failure.
  for (size_t i = 0; i < std::size(writes); ++i) {
    EXPECT_FALSE(writes[i].has_value()) << i;
    if (!writes[i]) EXPECT_TRUE(writes[i].error().is(Code::Corrupted)) << i << ": " << writes[i].error().message();
  }
}

}  // namespace
}  // namespace korvex
