#include "sql/query/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sql/expr/expr_parser.h"

namespace korvex {
namespace {

// Rows with an "id" column 0, 1, 2, ... and the given values under `column`.
std::vector<Row> rowsOf(const char* column, std::initializer_list<Value> values) {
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

std::vector<OrderClause> orderOf(std::initializer_list<OrderClause> items) { return items; }

TEST(SortTest, MixedValuesOrder) {
  // 10, the text 9, NULL, the text abc: NULL first, numbers and numeric texts as numbers.
  std::vector<Row> rows = rowsOf("x", {Value(10.0), Value("9"), Value(), Value("abc")});
  std::vector<Row> asc = rows;
  sortMapRows(asc, orderOf({{"x", false}}));
  EXPECT_EQ(idsOf(asc), (std::vector<int64_t>{2, 1, 0, 3}));
  std::vector<Row> desc = rows;
  sortMapRows(desc, orderOf({{"x", true}}));
  EXPECT_EQ(idsOf(desc), (std::vector<int64_t>{3, 0, 1, 2}));
}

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
  std::vector<Row> byAB = rows;
  sortMapRows(byAB, orderOf({{"a", false}, {"b", true}}));
  EXPECT_EQ(idsOf(byAB), (std::vector<int64_t>{3, 1, 5, 2, 4, 0}));

  // ORDER BY t.Name reads the entry Name exactly; name (another letter case) is absent: all NULL,
  // so the input order stays.
  std::vector<Row> byName = rows;
  sortMapRows(byName, orderOf({{"t.Name", false}}));
  EXPECT_EQ(idsOf(byName), (std::vector<int64_t>{5, 4, 3, 2, 1, 0}));
  std::vector<Row> byLower = rows;
  sortMapRows(byLower, orderOf({{"name", false}}));
  EXPECT_EQ(idsOf(byLower), (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(SortTest, TopK) {
  struct Case {
    std::vector<Value> keys;
    int64_t k;
    bool desc;
    std::vector<int64_t> want;
  };
  const Case cases[] = {
      {{Value(7), Value(7), Value(5), Value(7)}, 2, false, {2, 1}},
      {{Value(7), Value(5), Value(5)}, 2, false, {2, 1}},
      {{Value(3), Value(1), Value(2)}, 0, false, {1, 2, 0}},
      {{Value(3), Value(1), Value(2)}, -1, false, {1, 2, 0}},
      {{Value(3), Value(1), Value(2)}, 3, false, {1, 2, 0}},
      {{Value(3), Value(1), Value(2)}, 9, true, {0, 2, 1}},
      {{Value(4), Value(9), Value(1), Value(8), Value(2), Value(7)}, 3, true, {1, 3, 5}},
      {{Value(4), Value(9), Value(1), Value(8), Value(2), Value(7)}, 1, false, {2}},
      {{Value(), Value(2), Value("b"), Value(1)}, 2, true, {2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<Row> rows;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      Row r;
      r.set("id", Value(static_cast<int64_t>(i)));
      r.set("v", c.keys[i]);
      rows.push_back(std::move(r));
    }
    topKMapRows(rows, orderOf({{"v", c.desc}}), c.k);
    EXPECT_EQ(idsOf(rows), c.want) << "k=" << c.k;
  }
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

  std::vector<Row> unresolved = rows;
  topKMapRows(unresolved, orderOf({{"Name", false}}), 2);
  EXPECT_EQ(idsOf(unresolved), (std::vector<int64_t>{0, 1}));  // no entry "Name": input order

  std::vector<Row> byColumn = rows;
  const RowSortKey nameKey{"name", nullptr, false};
  topKMapRows(byColumn, std::span<const RowSortKey>(&nameKey, 1), 2);
  EXPECT_EQ(idsOf(byColumn), (std::vector<int64_t>{1, 3}));

  auto expr = parseExpression("price * qty");
  ASSERT_TRUE(expr.has_value());
  std::vector<RowSortKey> totalKeys(1);
  totalKeys[0].expr = std::shared_ptr<const ExprNode>(std::move(*expr));
  totalKeys[0].desc = true;
  std::vector<Row> byTotal = rows;
  topKMapRows(byTotal, totalKeys, 2);
  EXPECT_EQ(idsOf(byTotal), (std::vector<int64_t>{3, 0}));  // totals 9, 5, 4, 12
  std::vector<Row> allByTotal = rows;
  sortMapRows(allByTotal, totalKeys);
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
    topKMapRows(sorted, orderOf({{"v", k == 17}}), k);
    std::vector<int64_t> ids = idsOf(sorted);
    ASSERT_EQ(ids.size(), k == 0 ? rows.size() : static_cast<size_t>(k));
    std::sort(ids.begin(), ids.end());
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
  }
}

}  // namespace
}  // namespace korvex
