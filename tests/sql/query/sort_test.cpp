#include "sql/query/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sql/expr/expr_parser.h"

namespace korvex {
namespace {

// Rows with an "id" column 0, 1, 2, ... and the given values under `column`.
std::vector<Row> rowsOf(const char* column, const std::vector<Value>& values) {
  std::vector<Row> rows;
  int64_t id = 0;
  for (const Value& v : values) {
    Row r;
    r.set("id", Value(id++));
    r.set(column, v);
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<int64_t> idsOf(const std::vector<Row>& rows) {
  std::vector<int64_t> out;
  for (const Row& r : rows) out.push_back(r.get("id")->int64());
  return out;
}

// The text of each row's "v" value, in row order.
std::vector<std::string> keysOf(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const Row& r : rows) out.push_back(defaultText(*r.get("v")));
  return out;
}

std::vector<OrderClause> orderOf(std::initializer_list<OrderClause> items) { return items; }

TEST(SortTest, MixedValuesOrder) {
  // 10, the text 9, NULL, the text abc: NULL first, numbers and numeric texts as numbers.
  std::vector<Row> rows = rowsOf("x", {Value(10.0), Value("9"), Value(), Value("abc")});
  std::vector<Row> asc = rows;
  ASSERT_TRUE(sortMapRows(asc, orderOf({{"x", false}})).has_value());
  EXPECT_EQ(idsOf(asc), (std::vector<int64_t>{2, 1, 0, 3}));
  std::vector<Row> desc = rows;
  ASSERT_TRUE(sortMapRows(desc, orderOf({{"x", true}})).has_value());
  EXPECT_EQ(idsOf(desc), (std::vector<int64_t>{3, 0, 1, 2}));
}

// sortMapRows is stable on purpose: rows reach it in the order they were read (key order), so rows
// that tie on every ORDER BY key come out in that order. A statement then answers the same way on
// every run, and LIMIT/OFFSET pages over tied rows neither repeat nor skip one. The expected orders
// below depend on that.
TEST(SortTest, SeveralKeysStableAndLetterCase) {
  std::vector<Row> rows;
  const int pairs[][2] = {{2, 1}, {1, 1}, {2, 3}, {1, 2}, {2, 3}, {1, 1}};
  for (int64_t i = 0; i < 6; ++i) {
    Row r;
    r.set("id", Value(i));
    r.set("a", Value(pairs[i][0]));
    r.set("b", Value(pairs[i][1]));
    r.set("Name", Value(std::string(1, static_cast<char>('f' - i))));
    rows.push_back(std::move(r));
  }
  // Rows 1 and 5 tie on (a, b), as do rows 2 and 4: each pair keeps its input order.
  std::vector<Row> byAB = rows;
  ASSERT_TRUE(sortMapRows(byAB, orderOf({{"a", false}, {"b", true}})).has_value());
  EXPECT_EQ(idsOf(byAB), (std::vector<int64_t>{3, 1, 5, 2, 4, 0}));

  // ORDER BY t.Name reads the entry Name exactly; name (another letter case) is absent: all NULL,
  // so the input order stays.
  std::vector<Row> byName = rows;
  ASSERT_TRUE(sortMapRows(byName, orderOf({{"t.Name", false}})).has_value());
  EXPECT_EQ(idsOf(byName), (std::vector<int64_t>{5, 4, 3, 2, 1, 0}));
  std::vector<Row> byLower = rows;
  ASSERT_TRUE(sortMapRows(byLower, orderOf({{"name", false}})).has_value());
  EXPECT_EQ(idsOf(byLower), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

// The order of unequal keys and how many rows stay. Rows equal on every key come out of the heap in
// no promised order, so the cases compare keys, not rows.
TEST(SortTest, TopK) {
  struct Case {
    std::vector<Value> keys;
    int64_t k;
    bool desc;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{Value(7), Value(7), Value(5), Value(7)}, 2, false, {"5", "7"}},
      {{Value(7), Value(5), Value(5)}, 2, false, {"5", "5"}},
      {{Value(3), Value(1), Value(2)}, 0, false, {"1", "2", "3"}},
      {{Value(3), Value(1), Value(2)}, -1, false, {"1", "2", "3"}},
      {{Value(3), Value(1), Value(2)}, 3, false, {"1", "2", "3"}},
      {{Value(3), Value(1), Value(2)}, 9, true, {"3", "2", "1"}},
      {{Value(4), Value(9), Value(1), Value(8), Value(2), Value(7)}, 3, true, {"9", "8", "7"}},
      {{Value(4), Value(9), Value(1), Value(8), Value(2), Value(7)}, 1, false, {"1"}},
      {{Value(), Value(2), Value("b"), Value(1)}, 2, true, {"b", "2"}},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows = rowsOf("v", c.keys);
    ASSERT_TRUE(topKMapRows(rows, orderOf({{"v", c.desc}}), c.k).has_value());
    EXPECT_EQ(keysOf(rows), c.want) << "k=" << c.k;
  }
}

TEST(SortTest, TopKKeepsTheEarlierOfRowsTyingAtTheCut) {
  // A row enters only when it sorts strictly before the last one held: rows 2 and 3 tie with the
  // held row 1 and stay out, just as a stable sort would cut them off.
  std::vector<Row> rows = rowsOf("v", {Value(1), Value(2), Value(2), Value(2)});
  ASSERT_TRUE(topKMapRows(rows, orderOf({{"v", false}}), 2).has_value());
  EXPECT_EQ(idsOf(rows), (std::vector<int64_t>{0, 1}));

  // The same when every row ties: the first K stay, in no promised order among themselves.
  std::vector<Row> tied = rowsOf("v", {Value(), Value(), Value(), Value()});
  ASSERT_TRUE(topKMapRows(tied, orderOf({{"v", true}}), 2).has_value());
  std::vector<int64_t> ids = idsOf(tied);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1}));
}

TEST(SortTest, ResolvedKeysBeforeTheCut) {
  // ORDER BY Name / ORDER BY 1 / ORDER BY an alias of price * qty, each with LIMIT 2: the caller
  // resolves the item to the rows' column or expression, so the rows kept are the right ones.
  std::vector<Row> rows;
  const struct {
    const char* name;
    double price;
    double qty;
  } data[] = {{"d", 1, 9}, {"a", 5, 1}, {"c", 2, 2}, {"b", 3, 4}};
  for (int64_t i = 0; i < 4; ++i) {
    Row r;
    r.set("id", Value(i));
    r.set("name", Value(data[i].name));
    r.set("price", Value(data[i].price));
    r.set("qty", Value(data[i].qty));
    rows.push_back(std::move(r));
  }

  // No entry "Name": every row is NULL, so all tie and the first two stay (in no promised order).
  std::vector<Row> unresolved = rows;
  ASSERT_TRUE(topKMapRows(unresolved, orderOf({{"Name", false}}), 2).has_value());
  std::vector<int64_t> unresolvedIds = idsOf(unresolved);
  std::sort(unresolvedIds.begin(), unresolvedIds.end());
  EXPECT_EQ(unresolvedIds, (std::vector<int64_t>{0, 1}));

  std::vector<Row> byColumn = rows;
  const RowSortKey nameKey{"name", nullptr, false};
  ASSERT_TRUE(topKMapRows(byColumn, std::span<const RowSortKey>(&nameKey, 1), 2).has_value());
  EXPECT_EQ(idsOf(byColumn), (std::vector<int64_t>{1, 3}));

  auto expr = parseExpression("price * qty");
  ASSERT_TRUE(expr.has_value());
  std::vector<RowSortKey> totalKeys(1);
  totalKeys[0].expr = std::shared_ptr<const ExprNode>(std::move(*expr));
  totalKeys[0].desc = true;
  std::vector<Row> byTotal = rows;
  ASSERT_TRUE(topKMapRows(byTotal, totalKeys, 2).has_value());
  EXPECT_EQ(idsOf(byTotal), (std::vector<int64_t>{3, 0}));  // totals 9, 5, 4, 12
  std::vector<Row> allByTotal = rows;
  ASSERT_TRUE(sortMapRows(allByTotal, totalKeys).has_value());
  EXPECT_EQ(idsOf(allByTotal), (std::vector<int64_t>{3, 0, 1, 2}));
}

TEST(SortTest, InconsistentOrderStillPermutes) {
  // 10 < "1x" (as text), "1x" < "5" (as text), "5" < 10 (as numbers): no strict weak order.
  // Sorting must still return every row exactly once.
  std::vector<Row> rows;
  const Value cycle[] = {Value(10.0), Value("1x"), Value("5"), Value(), Value("abc"), Value(-2)};
  for (int64_t i = 0; i < 300; ++i) {
    Row r;
    r.set("id", Value(i));
    r.set("v", cycle[(i * 7) % 6]);
    rows.push_back(std::move(r));
  }
  for (int64_t k : {int64_t{0}, int64_t{17}}) {
    std::vector<Row> sorted = rows;
    ASSERT_TRUE(topKMapRows(sorted, orderOf({{"v", k == 17}}), k).has_value());
    std::vector<int64_t> ids = idsOf(sorted);
    ASSERT_EQ(ids.size(), k == 0 ? rows.size() : static_cast<size_t>(k));
    std::sort(ids.begin(), ids.end());
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
  }
}

TEST(SortTest, NullsFirstOrLastWhateverTheDirection) {
  // Without NULLS the NULL sorts lowest: first ascending, last descending.
  struct Case {
    bool desc;
    std::optional<bool> nullsFirst;
    std::vector<int64_t> ids;
  };
  const Case cases[] = {
      {false, std::nullopt, {1, 2, 0}}, {true, std::nullopt, {0, 2, 1}},
      {false, false, {2, 0, 1}},        {true, true, {1, 0, 2}},
      {false, true, {1, 2, 0}},         {true, false, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows = rowsOf("v", {Value(5), Value(), Value(2)});
    OrderClause item{"v", c.desc, c.nullsFirst};
    ASSERT_TRUE(sortMapRows(rows, orderOf({item})).has_value());
    EXPECT_EQ(idsOf(rows), c.ids) << "desc=" << c.desc << " nullsFirst=" << c.nullsFirst.value_or(false);
    std::vector<Row> top = rowsOf("v", {Value(5), Value(), Value(2)});
    ASSERT_TRUE(topKMapRows(top, orderOf({item}), 1).has_value());
    EXPECT_EQ(idsOf(top), std::vector<int64_t>{c.ids[0]});
  }
}

TEST(SortTest, RefusesSortsPastItsBounds) {
  std::vector<Row> rows = rowsOf("v", {Value(2), Value(1)});
  std::vector<RowSortKey> tooMany(kMaxSortKeys + 1, RowSortKey{"v", nullptr, false});
  Status many = sortMapRows(rows, tooMany);
  ASSERT_FALSE(many.has_value());
  EXPECT_NE(many.error().message().find("at most 128"), std::string::npos) << many.error().message();
  EXPECT_EQ(idsOf(rows), (std::vector<int64_t>{0, 1}));  // untouched

  // As many keys as allowed, but more rows than their cells may take: refused before the cells
  // are allocated, by both sorts.
  std::vector<RowSortKey> keys(kMaxSortKeys, RowSortKey{"v", nullptr, false});
  std::vector<Row> manyRows(kMaxSortKeyBytes / (kMaxSortKeys * 16) + 1);
  for (auto sort : {+[](std::vector<Row>& r, std::span<const RowSortKey> k) { return sortMapRows(r, k); },
                    +[](std::vector<Row>& r, std::span<const RowSortKey> k) { return topKMapRows(r, k, 10); }}) {
    Status big = sort(manyRows, keys);
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(big.error().message().find("MiB one sort may hold"), std::string::npos) << big.error().message();
  }
}

}  // namespace
}  // namespace korvex
