/*
 * Tests ordered reads through secondary indexes. SelectByIndexOrdered walks one indexed column
 * between optional inclusive or exclusive bounds, ascending or descending, with a row filter,
 * offset and limit. SelectByPrefixOrdered walks a composite index for one value of its first
 * column, ordered by its second. A request neither method serves succeeds with Ok false, while a
 * missing table is an error. Two tests edit the trees directly to show entries past the lower
 * bound and rows missing behind an index.
 */
#include <gtest/gtest.h>

#include "engine/database.h"
#include "engine/index.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using OrderedBoundArg = std::optional<Database::IndexBound>;
using OrderedIdList = std::vector<std::string>;

// Keeps served order, so the expected lists check ordering.
OrderedIdList orderedIds(const std::vector<Row>& rows) {
  OrderedIdList out;
  for (const Row& row : rows) out.push_back(defaultText(*row.get("id")));
  return out;
}

// Packs a bound's text and inclusiveness into the optional argument the reads take.
OrderedBoundArg orderedBound(const char* value, bool inclusive) { return Database::IndexBound{value, inclusive}; }

class OrderedIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("v", "INT"), makeColumn("f", "FLOAT"),
                                      makeColumn("s", "TEXT"), makeColumn("g", "TEXT")}));
    ASSERT_TRUE(db->CreateIndex("t", "v", false));
    ASSERT_TRUE(db->CreateIndex("t", "f", false));
    // g is left unindexed. By v ascending the rows run 6 (NULL), 1, 2, 3, 7, 4, 5; rows 3 and 7
    // share v 15 and follow their key text.
    ASSERT_TRUE(db->CreateIndex("t", "s", false));
    // id: v, f, s
    struct R { int id; Value v; double f; const char* s; };
    const R rows[] = {{1, 5, -2.5, "pear"},  {2, 10, 0.5, "apple"}, {3, 15, -0.25, "fig"}, {4, 20, 3, "plum"},
                      {5, 25, 100, "kiwi"}, {6, nullptr, 1, "lime"},  {7, 15, 2, "date"}};
    for (const R& r : rows) {
      ASSERT_TRUE(db->Insert("t", makeRow({{"id", r.id}, {"v", r.v}, {"f", r.f}, {"s", r.s}, {"g", r.id % 2 ? "odd" : "even"}})));
    }
  }
  // On an error it records a failure and returns empty ServedRows, so the case's own checks fail
  // rather than reading an error as rows; limit 0 sets no cap.
  Database::ServedRows range(const char* column, OrderedBoundArg lower, OrderedBoundArg upper, bool desc, int64_t limit = 0,
                             int64_t offset = 0, const Row& filter = Row()) {
    auto r = db->SelectByIndexOrdered("t", column, filter, lower, upper, desc, limit, offset);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : Database::ServedRows{};
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(OrderedIndexTest, SingleColumnRanges) {
  struct Case {
    const char* name;
    const char* column;
    OrderedBoundArg lower, upper;
    bool desc;
    int64_t limit, offset;
    OrderedIdList ids;
  };
  // By v descending the order is 5, 4, 7, 3, 2, 1, 6, so offset 5 leaves 1, 6 and offset 1 limit 2
  // gives 4, 7. Without a cap, [10, 25] is 2, 3, 7, 4, 5, and offset 2 leaves 7, 4, 5. "abc" reads
  // as 0, so (0, 7] holds only v 5, row 1.
  const Case cases[] = {
      {"[10, 20) ascending", "v", orderedBound("10", true), orderedBound("20", false), false, 5, 0, {"2", "3", "7"}},
      {"[10, 20) descending", "v", orderedBound("10", true), orderedBound("20", false), true, 5, 0, {"7", "3", "2"}},
      {"(10, 20] ascending", "v", orderedBound("10", false), orderedBound("20", true), false, 0, 0, {"3", "7", "4"}},
      {"(10, 20] descending", "v", orderedBound("10", false), orderedBound("20", true), true, 0, 0, {"4", "7", "3"}},
      {"[15, 15]", "v", orderedBound("15", true), orderedBound("15", true), false, 0, 0, {"3", "7"}},
      {"(15, 15]", "v", orderedBound("15", false), orderedBound("15", true), false, 0, 0, {}},
      {"lower only", "v", orderedBound("20", true), std::nullopt, false, 0, 0, {"4", "5"}},
      // Without a lower bound the NULL field (below every value) is inside the range.
      {"upper only descending", "v", std::nullopt, orderedBound("10", true), true, 0, 0, {"2", "1", "6"}},
      {"no bounds: nulls first", "v", std::nullopt, std::nullopt, false, 3, 0, {"6", "1", "2"}},
      {"no bounds descending: nulls last", "v", std::nullopt, std::nullopt, true, 0, 5, {"1", "6"}},
      {"lower bound excludes nulls", "v", orderedBound("-100", true), std::nullopt, false, 2, 0, {"1", "2"}},
      {"limit 0 with offset 2", "v", orderedBound("10", true), orderedBound("25", true), false, 0, 2, {"7", "4", "5"}},
      {"offset and limit descending", "v", std::nullopt, std::nullopt, true, 2, 1, {"4", "7"}},
      {"bound text that is not a number reads as 0", "v", orderedBound("abc", false), orderedBound("7", true),
       false, 0, 0, {"1"}},
      {"float column across zero", "f", orderedBound("-1", true), orderedBound("1", false), false, 0, 0,
       {"3", "2"}},
      {"float column descending", "f", orderedBound("0", false), std::nullopt, true, 3, 0, {"5", "4", "7"}},
      {"text column", "s", orderedBound("d", true), orderedBound("lime", false), false, 0, 0, {"7", "3", "5"}},
      {"text column descending", "s", orderedBound("l", true), std::nullopt, true, 0, 0, {"4", "1", "6"}},
  };
  for (const Case& c : cases) {
    auto r = range(c.column, c.lower, c.upper, c.desc, c.limit, c.offset);
    EXPECT_TRUE(r.Ok) << c.name;
    EXPECT_EQ(orderedIds(r.Rows), c.ids) << c.name;
  }
  // A filter applies to the fetched rows before the offset counts them.
  auto r = range("v", std::nullopt, std::nullopt, false, 2, 1, makeRow({{"g", "odd"}}));
  // The odd rows by v are 1, 3, 7, 5; skipping one and taking two gives 3, 7.
  EXPECT_EQ(orderedIds(r.Rows), (OrderedIdList{"3", "7"}));
}

// The walk starts right at the lower bound: an entry that is nothing but the bound's field (the
// row key text is empty) is inside the range, and so are entries of a field whose last byte is 00.
TEST(OrderedIndexBoundsTest, RangeStartsExactlyAtTheLowerBound) {
  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("bounds.kvx")).value();
  // A text key lets a row have the empty key, which comes before "r300" among the entries for v
  // 300.
  ASSERT_TRUE(db->CreateTable("k", {makeColumn("id", "TEXT", true), makeColumn("v", "INT")}));
  ASSERT_TRUE(db->CreateIndex("k", "v", false));
  for (int v = 0; v < 600; ++v) ASSERT_TRUE(db->Insert("k", makeRow({{"id", fmt::format("r{}", v)}, {"v", v}})));
  ASSERT_TRUE(db->Insert("k", makeRow({{"id", ""}, {"v", 300}})));
  struct Case {
    const char* lower;
    const char* upper;
    OrderedIdList ids;
  };
  const Case cases[] = {
      {"300", "300", {"", "r300"}},
      {"256", "257", {"r256", "r257"}},  // 256 ends its encoding in a 00 byte
      {"511", "513", {"r511", "r512", "r513"}},
  };
  for (const Case& c : cases) {
    // Both bounds are inclusive, so each case lists every row from lower to upper.
    auto r = db->SelectByIndexOrdered("k", "v", Row(), orderedBound(c.lower, true), orderedBound(c.upper, true), false, 0, 0);
    ASSERT_TRUE(r && r->Ok) << c.lower;
    OrderedIdList ids;
    for (const Row& row : r->Rows) ids.push_back(defaultText(*row.get("id")));
    EXPECT_EQ(ids, c.ids) << c.lower;
  }
}

TEST_F(OrderedIndexTest, RowsMissingBehindTheIndexAreSkipped) {
  {
    // Take row 3 out of the row tree only, leaving its index entries behind.
    std::shared_ptr<Table> table = db->getTable("t");
    std::unique_lock lock(table->mu);
    uint32_t tx = db->pager().BeginTx();
    // Removes key "3" from the row tree under the table's exclusive lock inside a pager
    // transaction.
    ASSERT_TRUE(table->btree->DeleteLarge("3"));
    ASSERT_TRUE(db->pager().CommitTx(tx));
  }
  // It uses up neither the offset nor the limit.
  auto r = range("v", orderedBound("10", true), std::nullopt, false, 2, 1);
  // v >= 10 gives 2, 3, 7, 4, 5; with 3 gone that is 2, 7, 4, 5, and offset 1 limit 2 leaves 7, 4.
  EXPECT_EQ(orderedIds(r.Rows), (OrderedIdList{"7", "4"}));
}

TEST_F(OrderedIndexTest, RequestsItDoesNotServe) {
  ASSERT_TRUE(db->CreateTable("u", {makeColumn("id", "INT", true), makeColumn("Name", "TEXT")}));
  ASSERT_TRUE(db->CreateIndex("u", "Name", false));
  struct Case {
    const char* name;
    const char* table;
    const char* column;
  };
  // Column names are matched with their case, so "name" finds no index on Name; the key column is
  // served by neither method.
  const Case cases[] = {
      {"column name in another case", "u", "name"},
      {"column without an index", "t", "g"},
      {"id is the key, not an index", "t", "id"},
  };
  for (const Case& c : cases) {
    auto r = db->SelectByIndexOrdered(c.table, c.column, Row(), std::nullopt, std::nullopt, false, 5, 0);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->Ok) << c.name;
    auto p = db->SelectByPrefixOrdered(c.table, c.column, "x", "id", false, 5, 0);
    ASSERT_TRUE(p) << c.name;
    EXPECT_FALSE(p->Ok) << c.name;
  }
  // A missing table is an error, not an unserved request.
  EXPECT_TRUE(db->SelectByIndexOrdered("nope", "v", Row(), std::nullopt, std::nullopt, false, 5, 0)
                  .error()
                  .is(Code::TableNotFound));
  EXPECT_TRUE(db->SelectByPrefixOrdered("nope", "a", "1", "b", false, 5, 0).error().is(Code::TableNotFound));

  // Any open transaction that changed the table refuses both reads, its owner included (they take
  // no view); a transaction that changed another table does not.
  ASSERT_TRUE(db->BeginTx());
  // A change to u alone leaves reads of t served; the later delete from t refuses them until the
  // rollback.
  ASSERT_TRUE(db->Insert("u", makeRow({{"id", 1}, {"Name", "x"}})));
  EXPECT_TRUE(range("v", std::nullopt, std::nullopt, false, 5).Ok);
  ASSERT_TRUE(db->Delete("t", makeRow({{"id", 1}})));
  EXPECT_FALSE(range("v", std::nullopt, std::nullopt, false, 5).Ok);
  ASSERT_TRUE(db->RollbackTx());
  EXPECT_TRUE(range("v", std::nullopt, std::nullopt, false, 5).Ok);
}

class PrefixOrderedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("m", {makeColumn("id", "INT", true), makeColumn("a", "INT"), makeColumn("b", "INT"),
                                      makeColumn("c", "TEXT"), makeColumn("t", "TEXT")}));
    // Two composite indexes, on (a, b, c) and on (t, b).
    ASSERT_TRUE(db->CreateIndexCols("m", {"a", "b", "c"}, false));
    ASSERT_TRUE(db->CreateIndexCols("m", {"t", "b"}, false));
    struct R { int id, a, b; const char* c; const char* t; };
    // For a = 7 the rows are 1, 3, 4, 7, 8: ordered by b they run 3 (b 1), 7 (b 2), then 4, 8 (b
    // 3, c "a", tied and taken in key text order) and 1 (b 3, c "z").
    const R rows[] = {{1, 7, 3, "z", "7"},  {2, 70, 1, "a", "70"}, {3, 7, 1, "b", "7"}, {4, 7, 3, "a", "7x"},
                      {5, 6, 0, "a", "6"},  {6, 8, 0, "a", "8"},   {7, 7, 2, "q", "7"}, {8, 7, 3, "a", "7"}};
    for (const R& r : rows) {
      ASSERT_TRUE(db->Insert("m", makeRow({{"id", r.id}, {"a", r.a}, {"b", r.b}, {"c", r.c}, {"t", r.t}})));
    }
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(PrefixOrderedTest, EntriesOfOneFirstValueInOrderOfTheSecond) {
  struct Case {
    const char* name;
    const char* first;
    const char* value;
    const char* second;
    bool desc;
    int64_t limit, offset;
    OrderedIdList ids;
  };
  const Case cases[] = {
      // Ordered by b, then c, then key text; a = 70 is not a = 7.
      {"by b then c", "a", "7", "b", false, 0, 0, {"3", "7", "4", "8", "1"}},
      {"descending", "a", "7", "b", true, 0, 0, {"1", "8", "4", "7", "3"}},
      {"limit and offset", "a", "7", "b", false, 2, 1, {"7", "4"}},
      {"descending limit", "a", "7", "b", true, 2, 0, {"1", "8"}},
      {"no such value", "a", "9", "b", false, 0, 0, {}},
      // A text prefix covers the whole field, terminator included: "7" is not "70" or "7x".
      {"text first column", "t", "7", "b", false, 0, 0, {"3", "7", "1", "8"}},
      {"text first column descending", "t", "7", "b", true, 0, 0, {"8", "1", "7", "3"}},
  };
  // For t = "7" only rows 1, 3, 7 and 8 match; by b they run 3, 7, then 1 and 8, tied at b 3 and
  // taken in key text order.
  for (const Case& c : cases) {
    auto r = db->SelectByPrefixOrdered("m", c.first, c.value, c.second, c.desc, c.limit, c.offset);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r->Ok) << c.name;
    EXPECT_EQ(orderedIds(r->Rows), c.ids) << c.name;
  }
  // The columns must be the index's first two, in that order.
  auto r = db->SelectByPrefixOrdered("m", "b", "3", "a", false, 0, 0);
  // (b, a) reverses the index's first two columns, so the read succeeds with Ok false.
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Ok);
  // c is the third column of (a, b, c), not its second, so this pair is refused too.
  r = db->SelectByPrefixOrdered("m", "a", "7", "c", false, 0, 0);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Ok);
}

}  // namespace
}  // namespace korvex
