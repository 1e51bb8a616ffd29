// Joins over virtual tables (rows in memory, as derived tables, views and WITH queries hand them
// over): on either side of a two-table join and anywhere in a chain, mixed with stored tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "engine/database.h"
#include "sql/expr/expr.h"
#include "sql/query/join.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Builds a VirtualTable whose columns carry only a name, and whose rows hold each value appended
// under its column's name. Every inner vector must hold at least names.size() values, because
// values[i] is read for each name. Values are moved out of the by-value rows argument.
VirtualTable virtualTable(std::vector<std::string> names, std::vector<std::vector<Value>> rows) {
  VirtualTable t;
  for (const std::string& n : names) {
    ColumnInfo c;
    c.Name = n;
    t.cols.push_back(std::move(c));
  }
  for (std::vector<Value>& values : rows) {
    Row r;
    for (size_t i = 0; i < names.size(); ++i) r.append(names[i], std::move(values[i]));
    t.rows.push_back(std::move(r));
  }
  return t;
}

class JoinVirtualTest : public ::testing::Test {
 protected:
  // The stored customers have ids 1 to 3. totals_ also has customer 7, which has no stored
  // customer, and lacks Cy. regions_ names only Ann and Cy. These gaps are what the outer joins
  // below show as NULL.
  JoinVirtualTest() : db_(Database::OpenDatabase(dir_.file("join.kvx")).value()) {
    exec("CREATE TABLE customers (id INT PRIMARY KEY, name TEXT)");
    exec("INSERT INTO customers (id, name) VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy')");
    // Totals as a grouped subquery would give them: integers, not the floats of stored rows.
    totals_ = virtualTable({"customer_id", "total"}, {{Value(2), Value(70)}, {Value(1), Value(150)}, {Value(7), Value(1)}});
    regions_ = virtualTable({"name", "region"}, {{Value("Ann"), Value("north")}, {Value("Cy"), Value("south")}});
  }

  void exec(std::string_view sql) {
    // Any failing statement fails the test, and the message carries the statement text.
    auto r = dispatcher_.execSQLView(*db_, sql, nullptr);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  // Every row as "v1 | v2 | ...".
  std::vector<std::string> lines(const Result<StatementResult>& r) {
    EXPECT_TRUE(r.has_value()) << r.error().message();
    std::vector<std::string> out;
    if (!r) return out;
    for (const ResultRow& row : r->rows()->rows) {
      std::string line;
      // NULL prints as "NULL" and every other value through exprToString. Values are separated by
      // " | " with nothing before the first one.
      for (const Value& v : row) line += (line.empty() ? "" : " | ") + (v.isNull() ? std::string("NULL") : exprToString(v));
      out.push_back(line);
    }
    return out;
  }

  ParsedSelect parse(std::string_view sql) {
    auto ps = parseSelectSQL(sql);
    EXPECT_TRUE(ps.has_value()) << ps.error().message();
    // On a parse failure the failure is recorded and an empty ParsedSelect is returned, so the
    // test goes on instead of reading from an error.
    return ps ? *ps : ParsedSelect{};
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
  VirtualTable totals_;
  VirtualTable regions_;
};

TEST_F(JoinVirtualTest, EitherSideOfATwoTableJoin) {
  // execJoin takes the left and right virtual tables as its third and fourth arguments; nullptr
  // reads that side from the stored table. The LEFT join keeps Cy with a NULL total and drops
  // totals_' customer 7.
  ParsedSelect sel = parse("SELECT c.name, t.total FROM customers c LEFT JOIN t ON t.customer_id = c.id");
  EXPECT_EQ(lines(execJoin(*db_, sel, nullptr, &totals_)),
            (std::vector<std::string>{"Ann | 150", "Bob | 70", "Cy | NULL"}));

  // With the memory table on the left of a RIGHT join, customer 7 is dropped and Cy gets a NULL
  // customer_id. ORDER BY fixes the order.
  sel = parse("SELECT t.customer_id, c.name FROM t RIGHT JOIN customers c ON t.customer_id = c.id ORDER BY c.name");
  EXPECT_EQ(lines(execJoin(*db_, sel, &totals_, nullptr)),
            (std::vector<std::string>{"1 | Ann", "2 | Bob", "NULL | Cy"}));

  // Both sides in memory, and "*" names their columns under the names the statement gives them.
  sel = parse("SELECT * FROM t JOIN r ON t.total = r.region");
  // Totals are numbers and regions are words, so no pair matches and no rows come back, yet the
  // column names are still set from the aliases t and r.
  auto none = execJoin(*db_, sel, &totals_, &regions_);
  ASSERT_TRUE(none.has_value()) << none.error().message();
  EXPECT_EQ(*none->columns(), (std::vector<std::string>{"t.customer_id", "t.total", "r.name", "r.region"}));
  EXPECT_TRUE(none->rows()->rows.empty());
}

TEST_F(JoinVirtualTest, AnyTableOfAChain) {
  // execMultiJoin looks virtual tables up by the name the statement uses for them ("t", "r"). Any
  // other name is read from the database.
  VirtualTables tables;
  tables.emplace("t", totals_);
  tables.emplace("r", regions_);
  ParsedSelect sel =
      parse("SELECT c.name, t.total, r.region FROM t JOIN customers c ON c.id = t.customer_id LEFT JOIN r ON r.name = c.name");
  // Rows come out in totals_' order (customer 2, then 1). Bob has no region, so the LEFT JOIN
  // gives him NULL. Customer 7 finds no customer and is dropped.
  EXPECT_EQ(lines(execMultiJoin(*db_, sel, &tables)), (std::vector<std::string>{"Bob | 70 | NULL", "Ann | 150 | north"}));

  sel = parse("SELECT c.name, r.region FROM customers c JOIN r ON r.name = c.name JOIN t ON t.customer_id = c.id");
  // Only inner joins here: Bob has no region and Cy has no total, so only Ann remains.
  EXPECT_EQ(lines(execMultiJoin(*db_, sel, &tables)), (std::vector<std::string>{"Ann | north"}));
}

// A join makes rows far faster than it reads them: a cancelled statement stops while joining.
TEST_F(JoinVirtualTest, CancelledStatementStopsJoining) {
  std::vector<std::vector<Value>> values;
  // 100 rows per table: two tables give 10,000 pairs and three give 1,000,000, far more than they
  // read.
  for (int i = 0; i < 100; ++i) values.push_back({Value(i)});
  VirtualTable numbers = virtualTable({"n"}, values);
  VirtualTables tables;
  tables.emplace("a", numbers);
  tables.emplace("b", numbers);
  tables.emplace("c", numbers);

  // The scope's check always reports cancellation, so each join must notice it and fail with
  // "query cancelled".
  CancelScope cancelled([] { return true; }, CancelScope::Stops::WaitsAndWork);
  auto two = execJoin(*db_, parse("SELECT a.n, b.n FROM a CROSS JOIN b"), &numbers, &numbers);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "query cancelled");
  // The comma chain makes CROSS joins, so the WHERE filter on a.n does not stop it from joining;
  // it must still stop.
  auto chain = execMultiJoin(*db_, parse("SELECT a.n FROM a, b, c WHERE a.n = 1"), &tables);
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error().message(), "query cancelled");
}

}  // namespace
}  // namespace korvex
