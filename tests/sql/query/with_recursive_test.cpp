// WITH RECURSIVE: reading the statement, and the fixed-point iteration with its bounds, driven by
// recursive terms written in C++ so that every bound is reached exactly.
#include "sql/query/with_recursive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/quote.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Builds a table with a single column `name` and one row per value, moving each value into its
// row. An empty `values` gives a table that has the column but no rows, which the empty-seed cases
// rely on.
VirtualTable oneColumn(std::string_view name, std::vector<Value> values) {
  VirtualTable t;
  ColumnInfo col;
  col.Name = std::string(name);
  t.cols.push_back(col);
  for (Value& v : values) {
    Row row;
    row.set(name, std::move(v));
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Renders the `column` value of each row through defaultText, in row order. The result of get is
// dereferenced unchecked, so every row must hold that column.
std::vector<std::string> columnValues(const VirtualTable& t, std::string_view column) {
  std::vector<std::string> out;
  for (const Row& row : t.rows) out.push_back(defaultText(*row.get(column)));
  return out;
}

// n + 1 for every frontier row below `stop` (every row when stop is 0).
RecursiveStep countUp(int64_t stop) {
  // The step returns only the next values, never the ones gathered so far. With stop 5, a frontier
  // of {4} yields {5}, and a frontier of {5} yields an empty table, which is where the tests
  // expect the iteration to end.
  return [stop](const VirtualTable& frontier) -> Result<VirtualTable> {
    std::vector<Value> next;
    for (const Row& row : frontier.rows) {
      const int64_t n = row.get("n")->int64();
      // A stop of 0 lets every row advance, so the series never reaches a fixed point; the runaway
      // test uses this to reach the iteration bound.
      if (stop == 0 || n < stop) next.emplace_back(n + 1);
    }
    return oneColumn("n", std::move(next));
  };
}

// Trace: seed {1}, then the steps yield {2}, {3}, {4}, {5} and finally {}, because 5 is not below
// 5. The expected output is the seed followed by each step's rows, in order.
TEST(WithRecursiveTest, CountsToAFixedPoint) {
  Result<VirtualTable> got = iterateToFixedPoint("nums", oneColumn("n", {Value(1)}), true, countUp(5));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(columnValues(*got, "n"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST(WithRecursiveTest, UnionStopsOnACycle) {
  // Edges 1->2->3->1: with UNION the walk ends once no new node turns up; 1.0 and '1' are 1.
  auto walk = [](const VirtualTable& frontier) -> Result<VirtualTable> {
    std::vector<Value> next;
    for (const Row& row : frontier.rows) {
      const Value& n = *row.get("n");
      // Text rows are taken as node 1 without being read. Float rows are truncated to an integer,
      // so 1.0 lands on node 1 like the integer 1.
      const int64_t at = n.isText() ? 1 : static_cast<int64_t>(n.kind() == ValueKind::Float64 ? n.float64() : n.int64());
      if (at == 1) next.emplace_back(2);
      if (at == 2) next.emplace_back(3);
      // By the time node 3 is reached, the values 1.0, '1' and 3 are all equal to rows already
      // gathered. Under UNION the next frontier is therefore empty and the walk ends.
      if (at == 3) next.emplace_back(1.0), next.emplace_back("1"), next.emplace_back(3);
    }
    return oneColumn("n", std::move(next));
  };
  // The seed holds 1 twice, but the expected output holds it once, so with the false flag
  // duplicates inside the seed are dropped as well.
  Result<VirtualTable> got = iterateToFixedPoint("g", oneColumn("n", {Value(1), Value(1)}), false, walk);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(columnValues(*got, "n"), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(WithRecursiveTest, RunawayRecursionFailsAtEachBound) {
  // 10000 iterations that each add a row, then the frontier is still not empty.
  Result<VirtualTable> endless = iterateToFixedPoint("nums", oneColumn("n", {Value(1)}), true, countUp(0));
  // countUp(0) never runs dry, so the default iteration bound is what stops it; the message names
  // that bound as 10000.
  ASSERT_FALSE(endless.has_value());
  EXPECT_TRUE(endless.error().message().starts_with(
      "WITH RECURSIVE nums: exceeded 10000 iterations without reaching a fixed point — check that"))
      << endless.error().message();
  // A series to 10000 takes 9999 iterations that add a row and one that adds none.
  Result<VirtualTable> longest = iterateToFixedPoint("nums", oneColumn("n", {Value(1)}), true, countUp(10000));
  // The seed plus 9999 added rows gives 10000 rows; the 10000th step adds nothing. Reaching the
  // fixed point exactly at the bound therefore still succeeds.
  ASSERT_TRUE(longest.has_value()) << longest.error().message();
  EXPECT_EQ(longest->rows.size(), 10000u);

  // Doubling a one-row seed passes a cap of 1000 rows at iteration 9 (1023 rows).
  auto doubling = [](const VirtualTable& frontier) -> Result<VirtualTable> {
    // Each step returns its frontier twice over, so frontiers go 1, 2, 4, … and the total after
    // step k is 2^(k+1)−1. That total is 511 after step 8 and 1023 after step 9, the first one
    // above 1000.
    VirtualTable next = frontier;
    next.rows.insert(next.rows.end(), frontier.rows.begin(), frontier.rows.end());
    return next;
  };
  // Only maxRows is set here; the other limits keep their defaults.
  RecursionLimits rows;
  rows.maxRows = 1000;
  Result<VirtualTable> fanOut = iterateToFixedPoint("t", oneColumn("n", {Value(1)}), true, doubling, rows);
  ASSERT_FALSE(fanOut.has_value());
  EXPECT_TRUE(fanOut.error().message().starts_with("WITH RECURSIVE t: accumulated more than 1000 rows — "))
      << fanOut.error().message();

  // A text that doubles every iteration: few rows, many bytes.
  auto growing = [](const VirtualTable& frontier) -> Result<VirtualTable> {
    // Reads row 0 without checking for it. Each step returns exactly one row, so a frontier is
    // never empty here. The text lengths go 1, 2, 4, …, so no fixed point is ever reached.
    const std::string& s = frontier.rows[0].get("s")->text();
    return oneColumn("s", {Value(s + s)});
  };
  RecursionLimits bytes;
  // 1 << 16 is 65536, the figure the expected message reports.
  bytes.maxValueBytes = 1 << 16;
  Result<VirtualTable> wide = iterateToFixedPoint("t", oneColumn("s", {Value("x")}), true, growing, bytes);
  ASSERT_FALSE(wide.has_value());
  EXPECT_TRUE(wide.error().message().starts_with("WITH RECURSIVE t: accumulated more than 65536 bytes of values"))
      << wide.error().message();
}

TEST(WithRecursiveTest, StepErrorsEndTheEvaluation) {
  // The step's own error is expected back unchanged, without the "WITH RECURSIVE t:" prefix that
  // the bound errors carry.
  auto failing = [](const VirtualTable&) -> Result<VirtualTable> { return fail(Error("boom")); };
  Result<VirtualTable> got = iterateToFixedPoint("t", oneColumn("n", {Value(1)}), true, failing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "boom");
  // An empty seed never runs the term.
  Result<VirtualTable> empty = iterateToFixedPoint("t", oneColumn("n", {}), true, failing);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->rows.empty());
}

TEST(WithRecursiveTest, ParsesTheHead) {
  // The name is lowercased. Double-quoted and backquoted column names are unquoted and lowercased.
  // `body` is the text inside the outer parentheses and `outer` is the rest, trimmed, even with no
  // space between AS and "(".
  Result<RecursiveHead> head = parseRecursiveCTEHead(" Nums ( \"N\" , `m` )AS(SELECT 1, 2 UNION SELECT n, m FROM nums) SELECT * FROM nums");
  ASSERT_TRUE(head.has_value()) << head.error().message();
  EXPECT_EQ(head->name, "nums");
  EXPECT_EQ(head->columns, (std::vector<std::string>{"n", "m"}));
  EXPECT_EQ(head->body, "SELECT 1, 2 UNION SELECT n, m FROM nums");
  EXPECT_EQ(head->outer, "SELECT * FROM nums");

  struct Case {
    const char* text;
    const char* error;
  };
  // Once the name is read, every message carries it lowercased; the first case fails before there
  // is a name. ASX fails because AS must be a whole word. The ')' inside quotes does not close the
  // body. A second CTE after a comma is refused as a non-SELECT final query.
  const Case cases[] = {
      {"(x) AS (SELECT 1)", "WITH RECURSIVE: a CTE name is expected"},
      {"t (x AS (SELECT 1) SELECT 1", "WITH RECURSIVE t: unbalanced parentheses in the column list"},
      {"T IS (SELECT 1) SELECT 1", "WITH RECURSIVE t: expected AS"},
      {"t ASX (SELECT 1) SELECT 1", "WITH RECURSIVE t: expected AS"},
      {"t AS SELECT 1", "WITH RECURSIVE t: expected '(' after AS"},
      {"t AS (SELECT ')' SELECT 1", "WITH RECURSIVE t: unbalanced parentheses"},
      {"t AS (SELECT 1 UNION SELECT 2 FROM t)", "WITH RECURSIVE t: a query using t is required after the CTE definition"},
      {"a AS (SELECT 1) , b AS (SELECT 2) SELECT 1",
       "WITH RECURSIVE a: only a SELECT is supported as the final query (no data-modifying CTEs)"},
      {"a AS (SELECT 1) DELETE FROM x",
       "WITH RECURSIVE a: only a SELECT is supported as the final query (no data-modifying CTEs)"},
  };
  // Each case must fail with its exact message; the input is printed when a case unexpectedly
  // parses.
  for (const Case& c : cases) {
    Result<RecursiveHead> got = parseRecursiveCTEHead(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(WithRecursiveTest, SplitsTheUnion) {
  // The body is split only at a top-level UNION: the one inside the string literal and the one
  // inside the parentheses are passed over. Seed and term come back trimmed, with `all` set for
  // UNION ALL.
  Result<RecursiveUnion> all = splitRecursiveUnion("SELECT 'UNION' UNION ALL SELECT n FROM t WHERE n IN (SELECT 1 UNION SELECT 2)");
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->seed, "SELECT 'UNION'");
  EXPECT_EQ(all->term, "SELECT n FROM t WHERE n IN (SELECT 1 UNION SELECT 2)");
  EXPECT_TRUE(all->all);
  // The lowercase keyword still matches. "allx" is not read as ALL, so it stays in the term and
  // `all` is false.
  Result<RecursiveUnion> distinct = splitRecursiveUnion("SELECT 1 union SELECT allx FROM t");
  ASSERT_TRUE(distinct.has_value());
  EXPECT_FALSE(distinct->all);
  EXPECT_EQ(distinct->term, "SELECT allx FROM t");

  struct Case {
    const char* body;
    const char* error;
  };
  // These messages carry no CTE name; the dispatcher test below shows the name being added in
  // front of the same text.
  const Case cases[] = {
      {"SELECT 1", "expected \"<seed> UNION [ALL] <recursive term referencing the CTE>\""},
      {"SELECT 1 UNION SELECT 2 UNION ALL SELECT 3",
       "only a single recursive term is supported (got more than one top-level UNION)"},
      {"UNION ALL SELECT 1", "both the seed and recursive branches must be non-empty"},
      {"SELECT 1 UNION ALL", "both the seed and recursive branches must be non-empty"},
  };
  for (const Case& c : cases) {
    Result<RecursiveUnion> got = splitRecursiveUnion(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(WithRecursiveTest, RenamesAndDeduplicates) {
  RowList rows;
  rows.rows.push_back(ResultRow{Value(1)});
  StatementResult result = StatementResult::select({"x"}, rows);
  // With a matching count, the names are replaced in place in `result`.
  ASSERT_TRUE(renameResultColumns(result, std::vector<std::string>{"n"}).has_value());
  EXPECT_EQ(*result.columns(), std::vector<std::string>{"n"});
  Status tooMany = renameResultColumns(result, std::vector<std::string>{"a", "b"});
  ASSERT_FALSE(tooMany.has_value());
  // A count mismatch reports both counts, given versus returned.
  EXPECT_EQ(tooMany.error().message(), "2 column name(s) given but the query returns 1");

  // Names compare without case, quotes or a table qualifier: "a"/"A" and "t.a"/"\"A\"" clash,
  // while "t.c" stands alone. The message quotes the second name of the pair through formatQ.
  EXPECT_TRUE(rejectDuplicateColNames(std::vector<std::string>{"a", "b", "t.c"}).has_value());
  for (const std::vector<std::string>& names : {std::vector<std::string>{"a", "A"}, std::vector<std::string>{"t.a", "\"A\""}}) {
    Status dup = rejectDuplicateColNames(names);
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().message(), "duplicate column name " + formatQ(names[1]) +
                                         " — rows are keyed by bare column name, a repeated name would silently "
                                         "overwrite the first value; give each column a unique alias");
  }

  // 1, 1.0 and '1' are one value, all NULLs are equal, 1000000 and 1e6 differ.
  std::vector<Row> fresh = oneColumn("n", {Value(1.0), Value("1"), Value(), Value(), Value(1000000.0), Value(7)}).rows;
  std::vector<Row> gathered = oneColumn("n", {Value(1), Value(1000000)}).rows;
  std::vector<std::string> names{"n"};
  // Keeps the fresh rows that match neither a gathered row nor an earlier fresh row. 1.0 and '1'
  // match the gathered 1, the second NULL matches the first, and 1000000.0 survives beside the
  // integer 1000000. The braces give an empty column list and the kept rows.
  VirtualTable kept{{}, dedupeAgainstAccumulated(fresh, gathered, names)};
  EXPECT_EQ(columnValues(kept, "n"), (std::vector<std::string>{"<nil>", "1e+06", "7"}));
}

TEST(WithRecursiveTest, PrefixKeyword) {
  // The match ignores case and leading whitespace, and the whitespace after the keyword is skipped
  // too.
  EXPECT_EQ(stripKeywordPrefix("  with  recursive x", "WITH"), "recursive x");
  // Punctuation counts as a word boundary, and so does the end of the text (the last case); a
  // following letter, as in WITHIN, means no match.
  EXPECT_EQ(stripKeywordPrefix("WITH(", "WITH"), "(");
  EXPECT_EQ(stripKeywordPrefix("WITHIN x", "WITH"), std::nullopt);
  EXPECT_EQ(stripKeywordPrefix("WITH", "WITH"), "");
}

// Through the dispatcher: the checks that come before any query runs.
class WithRecursiveStatementTest : public sqltest::SqlDbTest {
 protected:
  // Each test gets its own database file through SqlDbTest, so state from one test never reaches
  // another.
  WithRecursiveStatementTest() : SqlDbTest("recursive.kvx") {}
};

TEST_F(WithRecursiveStatementTest, RefusesBeforeRunning) {
  struct Case {
    const char* sql;
    const char* error;
  };
  // The seed check works on the text: the quoted 'nums' still counts as a reference, and "Nums" is
  // compared lowercased.
  const Case cases[] = {
      {"WITH RECURSIVE Nums(n) AS (SELECT 1 FROM nums UNION ALL SELECT n + 1 FROM nums) SELECT * FROM nums",
       "WITH RECURSIVE nums: the seed (first) branch must not reference nums — it's the base case"},
      {"WITH RECURSIVE nums AS (SELECT 'nums' UNION ALL SELECT 2) SELECT * FROM nums",
       "WITH RECURSIVE nums: the seed (first) branch must not reference nums — it's the base case"},
      {"WITH RECURSIVE nums AS (SELECT 1 UNION ALL SELECT 2 FROM t) SELECT * FROM nums",
       "WITH RECURSIVE nums: the recursive (second) branch must reference nums — otherwise use a plain WITH"},
      {"WITH RECURSIVE nums AS (SELECT 1) SELECT * FROM nums",
       "WITH RECURSIVE nums: expected \"<seed> UNION [ALL] <recursive term referencing the CTE>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(runError(c.sql), c.error) << c.sql;
}

TEST_F(WithRecursiveStatementTest, TermParsedOnceServesEveryRunAndReportsItsOwnError) {
  // The term is parsed at its first run and copied for each run after it: a WHERE, a projection
  // and an ORDER BY of its own must hold in every run.
  StatementResult series = mustRun(
      "WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 2 FROM nums WHERE n < 300 ORDER BY n) "
      "SELECT COUNT(*), SUM(n), MAX(n) FROM nums");
  ASSERT_NE(series.rows(), nullptr);
  ASSERT_EQ(series.rows()->rows.size(), 1u);
  std::vector<std::string> got;
  for (const Value& v : series.rows()->rows.at(0)) got.push_back(defaultText(v));
  EXPECT_EQ(got, (std::vector<std::string>{"151", "22801", "301"}));

  const std::string bad = "WITH RECURSIVE nums(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM nums LIMIT) SELECT * FROM nums";
  // LIMIT without a count fails to parse, and the failure is reported under the "recursive term: "
  // prefix.
  EXPECT_TRUE(runError(bad).starts_with("WITH RECURSIVE nums: recursive term: ")) << runError(bad);
  // After an empty seed the term never runs, so it is never parsed either.
  mustRun("CREATE TABLE empty (id INT PRIMARY KEY)");
  // The same broken term succeeds here because the empty seed keeps it from ever being parsed.
  EXPECT_TRUE(run("WITH RECURSIVE nums(n) AS (SELECT id FROM empty UNION ALL SELECT n + 1 FROM nums LIMIT) "
                  "SELECT * FROM nums")
                  .has_value());
}

}  // namespace
}  // namespace korvex
