/*
 * Tests top-k ordering, first without a database and then through one. sortRowsBy and the TopKRows
 * collector must order a column the same way across numbers, numeric texts, nulls, booleans and
 * direction strings. The collector must keep the earliest of tied rows, and both must stay bounded
 * and lossless when the comparison is not transitive. A fixture then stores eight scored rows and
 * checks which ids SelectViewTopK returns and when it answers with Ok false. It also checks how a
 * transaction that changed the table is seen by other readers and by its owner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/database.h"
#include "engine/reads.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// A row without the column yields "<absent>", so a missing value fails the comparison visibly
// instead of being skipped.
std::vector<std::string> topkTexts(const std::vector<Row>& rows, const char* column) {
  std::vector<std::string> out;
  for (const Row& row : rows) {
    const Value* v = row.get(column);
    out.push_back(v ? defaultText(*v) : "<absent>");
  }
  return out;
}

// Column "i" numbers the rows in the order given, so tests can tell tied rows apart by position:
// {3, 1, 2} gives i=0 v=3, i=1 v=1, i=2 v=2.
std::vector<Row> topkRowsOf(std::initializer_list<Value> values) {
  std::vector<Row> rows;
  int i = 0;
  for (const Value& v : values) rows.push_back(makeRow({{"i", i++}, {"v", v}}));
  return rows;
}

TEST(TopKOrderTest, SortAndCollectorAgree) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string direction;
    std::vector<std::string> sorted;  // by the column "v"
  };
  // Only the exact text "DESC" reverses the order. Numeric text compares as a number (9 before
  // 10). Null sorts after numbers but before texts, and true counts as 1, so it follows 0.5.
  const Case cases[] = {
      {"numbers", topkRowsOf({3, 1, 2}), "", {"1", "2", "3"}},
      {"numbers desc", topkRowsOf({3, 1, 2}), "DESC", {"3", "2", "1"}},
      {"lower-case desc is ascending", topkRowsOf({3, 1, 2}), "desc", {"1", "2", "3"}},
      {"number and numeric text", topkRowsOf({10, "9"}), "", {"9", "10"}},
      {"texts and null", topkRowsOf({"b", "a", nullptr}), "", {"<nil>", "a", "b"}},
      {"number and null", topkRowsOf({nullptr, 5}), "", {"5", "<nil>"}},
      {"boolean counts as 1", topkRowsOf({true, 0.5}), "", {"0.5", "true"}},
      {"floats as printed", topkRowsOf({1e21, 2.5, -1}), "DESC", {"1e+21", "2.5", "-1"}},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows = c.rows;
    sortRowsBy(rows, "v", c.direction);
    EXPECT_EQ(topkTexts(rows, "v"), c.sorted) << c.name;

    // With k equal to the row count nothing is dropped, so sorted() must match the full sort;
    // descending is passed only for the exact "DESC".
    TopKRows top(static_cast<int64_t>(c.rows.size()), "v", c.direction == "DESC");
    for (Row row : c.rows) top.add(row);
    EXPECT_EQ(topkTexts(top.sorted(), "v"), c.sorted) << c.name;
  }
}

TEST(TopKOrderTest, CollectorKeepsTheFirstOfTies) {
  struct Case {
    const char* name;
    int64_t k;
    std::vector<Row> rows;
    std::vector<std::string> kept;  // by the column "i"
  };
  // Tracing "a new tie goes after the kept ones": k=3 over values 1, 3, 1 yields i=0 (1), i=2 (1),
  // i=1 (3). The later 1 ranks after the earlier 1 but ahead of 3.
  const Case cases[] = {
      {"best two", 2, topkRowsOf({3, 1, 2}), {"1", "2"}},
      {"ties keep the earlier rows", 2, topkRowsOf({7, 7, 7}), {"0", "1"}},
      {"a tie with the last of a full collector is dropped", 3, topkRowsOf({1, 2, 3, 3}), {"0", "1", "2"}},
      {"a better row pushes the last out", 3, topkRowsOf({1, 2, 3, 0}), {"3", "0", "1"}},
      {"a new tie goes after the kept ones", 3, topkRowsOf({1, 3, 1}), {"0", "2", "1"}},
  };
  for (const Case& c : cases) {
    TopKRows top(c.k, "v", false);
    for (Row row : c.rows) top.add(row);
    EXPECT_EQ(topkTexts(top.sorted(), "i"), c.kept) << c.name;
  }
  // No sort column: the rows stay as they are.
  std::vector<Row> rows = topkRowsOf({3, 1, 2});
  // An empty column name leaves the order untouched whatever the direction.
  sortRowsBy(rows, "", "DESC");
  EXPECT_EQ(topkTexts(rows, "v"), (std::vector<std::string>{"3", "1", "2"}));
}

// Over a column mixing numbers, numeric texts, other texts and nulls the comparison is not
// transitive ("10a" < 9 < 10 < "10a"). Sorting and collecting must still finish inside their
// bounds and keep exactly the rows offered.
TEST(TopKOrderTest, InconsistentComparisonsStayInBounds) {
  // A fixed seed makes all 50 rounds of 300 rows the same on every run.
  std::mt19937 rng(7);
  const Value pool[] = {Value("10a"), Value(9), Value(10), Value("9"), Value(nullptr), Value("b"),
                        Value(-1.5), Value(true), Value("1e3"), Value(""), Value(std::nan(""))};
  for (int round = 0; round < 50; ++round) {
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(makeRow({{"i", i}, {"v", pool[rng() % std::size(pool)]}}));
    std::vector<Row> sorted = rows;
    sortRowsBy(sorted, "v", round % 2 ? "DESC" : "");
    std::vector<std::string> before = topkTexts(rows, "i");
    std::vector<std::string> after = topkTexts(sorted, "i");
    // Sorting the id texts of both sides reduces the check to "same rows, any order", so it holds
    // however the comparison behaves.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);  // a permutation

    TopKRows top(17, "v", round % 2 == 1);
    for (Row row : rows) top.add(row);
    // 300 rows offered with k=17 must leave exactly 17 held.
    EXPECT_EQ(top.size(), 17u);
  }
}

class TopKReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
    ASSERT_TRUE(db->CreateTable("scores", {makeColumn("id", "INT", true), makeColumn("Score", "FLOAT"),
                                           makeColumn("team", "TEXT")}));
    // Ids 1 to 8 get these scores, and even ids join team "x" (scores 9, 9, 3, 2 for ids 2, 4, 6,
    // 8); odd ids join "y" (5, 1, 7, 9 for ids 1, 3, 5, 7).
    const double scores[] = {5, 9, 1, 9, 7, 3, 9, 2};
    for (int i = 0; i < 8; ++i) {
      ASSERT_TRUE(db->Insert("scores", makeRow({{"id", i + 1}, {"Score", scores[i]}, {"team", i % 2 ? "x" : "y"}})));
    }
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(TopKReadTest, ServedReads) {
  struct Case {
    const char* name;
    Row filter;
    std::string column;
    bool desc;
    int64_t k;
    std::vector<std::string> ids;
  };
  // The column is found by name regardless of case, as "score" and "SCORE" both reach "Score".
  const Case cases[] = {
      // Ties (three rows of 9) keep key-text order.
      {"best three", Row(), "score", true, 3, {"2", "4", "7"}},
      {"lowest two", Row(), "SCORE", false, 2, {"3", "8"}},
      {"filtered", makeRow({{"team", "y"}}), "Score", true, 2, {"7", "5"}},
      {"k beyond the rows", makeRow({{"team", "x"}}), "score", false, 10, {"8", "6", "2", "4"}},
      {"nothing passes", makeRow({{"team", "z"}}), "score", false, 3, {}},
  };
  for (const Case& c : cases) {
    auto r = db->SelectViewTopK(nullptr, "scores", c.filter, c.column, c.desc, c.k);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r->Ok) << c.name;
    EXPECT_EQ(topkTexts(r->Rows, "id"), c.ids) << c.name;
  }
}

TEST_F(TopKReadTest, RequestsItDoesNotServe) {
  struct Case {
    const char* name;
    std::string table, column;
    int64_t k;
  };
  // These come back as a result with Ok false, not an error. k 0 is turned down so even on a
  // missing table, while k 3 there gives TableNotFound.
  const Case cases[] = {
      {"k 0", "scores", "score", 0},
      {"negative k", "scores", "score", -3},
      {"k 0 on a missing table", "nope", "score", 0},
      {"column the table lacks", "scores", "points", 5},
  };
  for (const Case& c : cases) {
    auto r = db->SelectViewTopK(nullptr, c.table, Row(), c.column, false, c.k);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->Ok) << c.name;
  }
  EXPECT_TRUE(db->SelectViewTopK(nullptr, "nope", Row(), "score", false, 3).error().is(Code::TableNotFound));

  // An open transaction that changed the table: refused for other readers, served for its owner.
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->Delete("scores", makeRow({{"id", 2}})));
  auto r = db->SelectViewTopK(nullptr, "scores", Row(), "score", true, 1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Ok);
  // OwnTx marks the reader as the transaction's owner, so it sees id 2 deleted and the best score
  // of 9 goes to id 4 before id 7.
  ReadView own;
  own.OwnTx = true;
  r = db->SelectViewTopK(&own, "scores", Row(), "score", true, 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Ok);
  EXPECT_EQ(topkTexts(r->Rows, "id"), std::vector<std::string>{"4"});
  ASSERT_TRUE(db->RollbackTx());
}

}  // namespace
}  // namespace korvex
