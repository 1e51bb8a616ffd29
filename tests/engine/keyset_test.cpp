/*
 * Tests keyset paging through SelectAllPageCursor, which serves rows next to an after or before
 * cursor key, or a tail page, ordered by the key's text rather than its number. Each test fills a
 * fresh database and compares the ids of the served page with an expected list. A request the
 * method will not serve still succeeds, but with Ok false and no rows; only a missing table it
 * actually looks up is an error.
 */
#include <gtest/gtest.h>

#include "engine/database.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Keeps page order, so the expected lists check the ordering as well as the membership.
std::vector<std::string> keysetIds(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& row : rows) out.push_back(defaultText(*row.get("id")));
  return out;
}

class KeysetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("v", "TEXT")}));
  }
  // An ASSERT failing here returns only from fill, so the calling test goes on with fewer rows.
  void fill(int n, const std::string& table = "t") {
    for (int i = 1; i <= n; ++i) ASSERT_TRUE(db->Insert(table, makeRow({{"id", i}, {"v", "x"}})));
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(KeysetTest, PagesNextToACursor) {
  fill(12);  // key texts in order: 1, 10, 11, 12, 2, 3, ..., 9
  struct Case {
    const char* name;
    std::string after, before;
    bool tail;
    int64_t limit;
    std::vector<std::string> ids;
  };
  // Before returns the rows nearest the cursor, still ascending: below "3" lie 1, 10, 11, 12, 2,
  // and the last two are 12, 2. A tail holds Total % limit rows, or a full limit when that is 0:
  // 12 % 5 = 2 gives 8, 9, and 12 % 4 = 0 gives four rows.
  const Case cases[] = {
      {"after 0", "0", "", false, 5, {"1", "10", "11", "12", "2"}},
      {"after 2", "2", "", false, 5, {"3", "4", "5", "6", "7"}},
      {"after a key not stored", "105", "", false, 2, {"11", "12"}},
      {"after the greatest key", "9", "", false, 5, {}},
      {"before 3", "", "3", false, 2, {"12", "2"}},
      {"before 11", "", "11", false, 5, {"1", "10"}},
      {"before the smallest key", "", "1", false, 5, {}},
      {"after wins over before", "2", "11", false, 1, {"3"}},
      {"after wins over tail", "8", "", true, 5, {"9"}},
      {"tail of 12 by 5", "", "", true, 5, {"8", "9"}},
      {"tail of 12 by 4", "", "", true, 4, {"6", "7", "8", "9"}},
  };
  for (const Case& c : cases) {
    auto page = db->SelectAllPageCursor(nullptr, "t", c.after, c.before, c.tail, c.limit);
    ASSERT_TRUE(page) << c.name << ": " << page.error().message();
    EXPECT_TRUE(page->Ok) << c.name;
    EXPECT_EQ(keysetIds(page->Rows), c.ids) << c.name;
    // Total counts the whole table, not the page, so it is 12 in every case.
    EXPECT_EQ(page->Total, 12) << c.name;
    EXPECT_EQ(page->FirstKey, c.ids.empty() ? "" : c.ids.front()) << c.name;
    EXPECT_EQ(page->LastKey, c.ids.empty() ? "" : c.ids.back()) << c.name;
  }
}

TEST_F(KeysetTest, TailPageLinesUpWithOffsetPages) {
  struct Case {
    int rows;
    std::vector<std::string> ids;
  };
  // For 20 rows, 20 % 10 = 0, so the tail is a full page: the last ten key texts. An empty table
  // gives an empty page that is still Ok.
  const Case cases[] = {
      {23, {"7", "8", "9"}},  // 23 % 10 = 3 rows: the three greatest key texts
      {20, {"19", "2", "20", "3", "4", "5", "6", "7", "8", "9"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    // A table per case keeps earlier rows out of each count.
    std::string table = "t" + std::to_string(c.rows);
    ASSERT_TRUE(db->CreateTable(table, {makeColumn("id", "INT", true), makeColumn("v", "TEXT")}));
    fill(c.rows, table);
    auto page = db->SelectAllPageCursor(nullptr, table, "", "", true, 10);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->Ok) << c.rows;
    EXPECT_EQ(keysetIds(page->Rows), c.ids) << c.rows;
    EXPECT_EQ(page->Total, c.rows);
  }
}

TEST_F(KeysetTest, RequestsItDoesNotServe) {
  fill(3);
  struct Case {
    const char* name;
    std::string table;
    bool tail;
    int64_t limit;
  };
  const Case cases[] = {
      {"no cursor and no tail", "t", false, 5},
      {"limit 0", "t", true, 0},
      {"negative limit", "t", true, -1},
      {"limit 0 on a missing table", "nope", true, 0},  // nothing is looked up
  };
  for (const Case& c : cases) {
    auto page = db->SelectAllPageCursor(nullptr, c.table, "", "", c.tail, c.limit);
    ASSERT_TRUE(page) << c.name;
    EXPECT_FALSE(page->Ok) << c.name;
    EXPECT_TRUE(page->Rows.empty()) << c.name;
  }
  // With a usable limit the same missing table is looked up and fails.
  EXPECT_TRUE(db->SelectAllPageCursor(nullptr, "nope", "", "", true, 5).error().is(Code::TableNotFound));
}

TEST_F(KeysetTest, RefusedWhilePreImagesApply) {
  fill(3);
  // The snapshot opens before the transaction, so its view never sees the deletion of id 2.
  auto [snap, view] = db->OpenSnapshot();
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Delete("t", makeRow({{"id", 2}})));
  ReadView own;
  own.OwnTx = true;

  auto page = db->SelectAllPageCursor(nullptr, "t", "0", "", false, 5);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->Ok);
  // The owner sees its own change, so its page can be served.
  page = db->SelectAllPageCursor(&own, "t", "0", "", false, 5);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Ok);
  EXPECT_EQ(keysetIds(page->Rows), (std::vector<std::string>{"1", "3"}));
  ASSERT_TRUE(db->CommitTx());

  // After the commit a reader without a view is served, the older snapshot is not.
  page = db->SelectAllPageCursor(nullptr, "t", "", "", true, 5);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->Ok);
  EXPECT_EQ(page->Total, 2);
  // A snapshot taken before the commit is still refused after it.
  page = db->SelectAllPageCursor(&view, "t", "", "", true, 5);
  ASSERT_TRUE(page);
  EXPECT_FALSE(page->Ok);
  db->CloseSnapshot(snap);
}

TEST_F(KeysetTest, UndecodableRowsAreSkipped) {
  fill(4);
  {
    // A stored value that is not a row image, written past the row operations.
    std::shared_ptr<Table> table = db->getTable("t");
    // Writes straight to the btree under the table's exclusive lock inside a pager transaction,
    // bypassing row encoding.
    std::unique_lock lock(table->mu);
    uint32_t tx = db->pager().BeginTx();
    ASSERT_TRUE(table->btree->InsertLarge("25", "not a row"));
    ASSERT_TRUE(db->pager().CommitTx(tx));
  }
  // "25" sorts between "2" and "3", so the bad entry comes first after the cursor; it is skipped
  // without using the limit, leaving 3 and 4.
  auto page = db->SelectAllPageCursor(nullptr, "t", "2", "", false, 2);
  ASSERT_TRUE(page);
  EXPECT_EQ(keysetIds(page->Rows), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(page->Total, 5);  // the count includes the entry that does not decode
}

}  // namespace
}  // namespace korvex
