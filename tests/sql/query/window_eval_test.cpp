/*
 * Runs parsed window calls over small row sets through computeWindowCall and checks what is
 * written into the result column. The tests cover partitioning by text form, extreme LAG, LEAD and
 * NTILE arguments, a call reading the column its result replaces, ORDER BY expressions with NULL
 * placement, and empty input.
 */
#include "sql/query/window_eval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/query/values.h"

namespace korvex {
namespace {

// Rows with columns k and v, in this order.
std::vector<Row> windowRows(const std::vector<std::pair<Value, Value>>& kv) {
  std::vector<Row> rows;
  for (const auto& [k, v] : kv) {
    Row r;
    r.set("k", k);
    r.set("v", v);
    rows.push_back(std::move(r));
  }
  return rows;
}

// The call's results, in row order, as text forms joined by spaces.
std::string windowResults(const char* item, std::vector<Row> rows) {
  // rows arrives by value, so every call in one test sees the same input.
  auto call = parseWindowCall(item);
  EXPECT_TRUE(call && call->has_value()) << item;
  if (!call || !call->has_value()) return "";
  Status done = computeWindowCall(**call, rows, "w");
  if (!done) return "error: " + done.error().message();
  std::string out;
  for (const Row& row : rows) {
    if (!out.empty()) out += " ";
    const Value* v = row.get("w");
    // A row given no w prints as absent, which no expectation contains.
    out += v != nullptr ? valueText(*v) : "absent";
  }
  return out;
}

TEST(WindowEvalTest, PartitionsByTextForm) {
  // 1, 1.0 and '1' share a partition; 1000000 and the float 1e6 (text 1e+06) do not; NULLs share
  // one.
  std::vector<Row> rows = windowRows({{Value(int64_t{1}), 1},
                                      {Value(1.0), 2},
                                      {Value("1"), 3},
                                      {Value(int64_t{1000000}), 4},
                                      {Value(1e6), 5},
                                      {Value(), 6},
                                      {Value(), 7}});
  EXPECT_EQ(windowResults("COUNT(*) OVER (PARTITION BY k)", rows), "3 3 3 1 1 2 2");
  // In the partition of 1, 1.0 and '1', v values 1, 2, 3 sorted descending give 3 2 1; the NULL
  // rows, v 6 and 7, give 2 1.
  EXPECT_EQ(windowResults("ROW_NUMBER() OVER (PARTITION BY k ORDER BY v DESC)", rows), "3 2 1 1 1 2 1");
}

TEST(WindowEvalTest, OffsetsAndBucketsAtTheLimitsOfInt64) {
  std::vector<Row> rows = windowRows({{Value(1), 10}, {Value(2), 20}, {Value(3), 30}});
  // The largest int64 offset passes every row: LAG yields its default 'x', LEAD without one yields
  // NULL, printed <nil>.
  EXPECT_EQ(windowResults("LAG(v, 9223372036854775807, 'x') OVER (ORDER BY k)", rows), "x x x");
  EXPECT_EQ(windowResults("LEAD(v, 9223372036854775807) OVER (ORDER BY k)", rows), "<nil> <nil> <nil>");
  EXPECT_EQ(windowResults("LAG(v, -9223372036854775808) OVER (ORDER BY k)", rows), "<nil> <nil> <nil>");
  EXPECT_EQ(windowResults("LAG(v, 0) OVER (ORDER BY k)", rows), "10 20 30");
  // For row index i of 3 rows the expected bucket equals floor(i × 9223372036854775807 / 3) + 1.
  EXPECT_EQ(windowResults("NTILE(9223372036854775807) OVER (ORDER BY k)", rows),
            "1 3074457345618258603 6148914691236517205");
}

TEST(WindowEvalTest, ResultsReplaceTheColumnTheyAreNamedAfterOnlyOnceComputed) {
  std::vector<Row> rows = windowRows({{Value(1), 1}, {Value(2), 2}, {Value(3), 3}});
  auto call = parseWindowCall("SUM(w) OVER (ORDER BY k)");
  ASSERT_TRUE(call && call->has_value());
  for (size_t i = 0; i < rows.size(); ++i) rows[i].set("w", Value(int64_t(i + 1) * 10));
  // w already holds 10, 20, 30, and the sums are of these old values.
  ASSERT_TRUE(computeWindowCall(**call, rows, "w"));
  // Every frame summed the old values: 10, 10+20, 10+20+30.
  EXPECT_EQ(valueText(*rows[0].get("w")), "10");
  EXPECT_EQ(valueText(*rows[1].get("w")), "30");
  EXPECT_EQ(valueText(*rows[2].get("w")), "60");
}

TEST(WindowEvalTest, OrderByExpressionsAndNullPlacement) {
  std::vector<Row> rows = windowRows({{Value(2), Value()}, {Value(-3), 5}, {Value(1), 7}});
  // k is 2, -3, 1, so k * k is 4, 9, 1.
  EXPECT_EQ(windowResults("ROW_NUMBER() OVER (ORDER BY k * k)", rows), "2 3 1");
  // With no NULLS clause, ascending order puts the NULL v first.
  EXPECT_EQ(windowResults("ROW_NUMBER() OVER (ORDER BY v)", rows), "1 2 3");
  EXPECT_EQ(windowResults("ROW_NUMBER() OVER (ORDER BY v NULLS LAST)", rows), "3 1 2");
  EXPECT_EQ(windowResults("ROW_NUMBER() OVER (ORDER BY v DESC NULLS FIRST)", rows), "1 3 2");
}

TEST(WindowEvalTest, EmptyInput) {
  EXPECT_EQ(windowResults("COUNT(*) OVER ()", {}), "");
  // Without PARTITION BY the argument is rejected even with no rows; with PARTITION BY k and no
  // rows no error comes back.
  EXPECT_EQ(windowResults("NTILE(-1) OVER ()", {}), "error: argument of NTILE must be a positive integer, got \"-1\"");
  EXPECT_EQ(windowResults("NTILE(-1) OVER (PARTITION BY k)", {}), "");
}

}  // namespace
}  // namespace korvex
