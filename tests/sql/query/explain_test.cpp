// EXPLAIN plans: scans chosen from the stored row counts and the indexes, the nodes above them in
// their fixed nesting, the estimates and warnings at their thresholds, and the plan's JSON form.
#include "sql/query/explain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// One database is shared across the suite, so the larger tables are filled only once, with sizes
// on either side of the scan and sort warnings. Only id and a get values, and a cycles through 0
// to 6.
class ExplainTest : public ::testing::Test {
 protected:
  // Tables of fixed sizes, built once: rows(n) holds n rows over columns id, a, x, y.
  static void SetUpTestSuite() {
    // Raw pointers are used because the static members outlive every test; TearDownTestSuite frees
    // them.
    dir_ = new testing::TempDir();
    db_ = Database::OpenDatabase(dir_->file("explain.kvx")).value().release();
    const std::pair<std::string, int64_t> tables[] = {{"big", 100001}, {"t10000", 10000}, {"t5000", 5000},
                                                     {"t250", 250},    {"t99", 99},       {"t1", 1}};
    for (const auto& [name, rows] : tables) {
      std::vector<Column> columns;
      for (const char* c : {"id", "a", "x", "y"}) {
        Column column;
        column.Name = c;
        column.Type = "INT";
        // id is the key of each table.
        column.PrimaryKey = column.Name == "id";
        columns.push_back(column);
      }
      ASSERT_TRUE(db_->CreateTable(name, columns).has_value());
      std::vector<Row> batch;
      for (int64_t i = 1; i <= rows; ++i) {
        Row row;
        row.set("id", Value(i));
        row.set("a", Value(i % 7));
        batch.push_back(std::move(row));
      }
      ASSERT_TRUE(db_->InsertBatch(name, batch).has_value());
    }
    // Indexes on a for t250 and t99, plus a two-column one on t1, which plans must also use for an
    // equality on a alone.
    ASSERT_TRUE(db_->CreateIndexCols("t250", {"a"}, false).has_value());
    ASSERT_TRUE(db_->CreateIndexCols("t99", {"a"}, false).has_value());
    ASSERT_TRUE(db_->CreateIndexCols("t1", {"a", "x"}, true).has_value());
  }
  // The database is closed and freed before its directory, and the result of Close is ignored.
  static void TearDownTestSuite() {
    (void)db_->Close();
    delete db_;
    delete dir_;
  }

  // On failure an empty PlanResult comes back, so the caller's comparison fails instead of
  // crashing.
  static PlanResult plan(std::string_view sql) {
    Result<PlanResult> p = explainSelect(*db_, sql);
    EXPECT_TRUE(p.has_value()) << sql << ": " << (p ? "" : p.error().message());
    return p ? std::move(*p) : PlanResult{};
  }

  // One line per node from the root down, indented by depth:
  // "op table index [detail] est !warning".
  static std::string outline(const PlanNode& node, int depth = 0) {
    // Two spaces of indent per level.
    std::string line = std::string(static_cast<size_t>(depth) * 2, ' ') + node.op;
    for (const std::string* part : {&node.table, &node.index}) {
      if (!part->empty()) line += " " + *part;
    }
    if (!node.detail.empty()) line += " [" + node.detail + "]";
    // The estimate is always shown, even 0, so a missing table still has a line.
    line += " " + std::to_string(node.estRows);
    if (!node.warning.empty()) line += " !" + node.warning;
    line += "\n";
    // Children follow their parent in order, each one level deeper.
    for (const PlanNode& child : node.children) line += outline(child, depth + 1);
    return line;
  }

  // inline lets the static members be defined here.
  static inline testing::TempDir* dir_ = nullptr;
  static inline Database* db_ = nullptr;
};

// A missing table scans with estimate 0 instead of failing. An equality on an indexed column turns
// the scan into an IndexScan, whatever the column's case and also when it is the first column of a
// two-column index. Without an index, equalities over 5000 rows draw a warning that recommends
// their columns in order; other comparisons recommend nothing. Long WHERE text is cut with an
// ellipsis. A whole-table read warns at 100001 rows but not at 10000.
TEST_F(ExplainTest, ScansAndTheirThresholds) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * FROM big", "SeqScan big 100001 !Reading all 100001 rows without WHERE — confirm this is intended\n"},
      {"SELECT * FROM t10000", "SeqScan t10000 10000\n"},
      {"SELECT * FROM missing", "SeqScan missing 0\n"},
      {"SELECT * FROM t1 WHERE a = 1", "IndexScan t1 idx_t1_a__x [using index on a = ?] 1\n"},
      {"SELECT * FROM t99 WHERE A = 1", "IndexScan t99 idx_t99_a [using index on A = ?] 1\n"},
      {"SELECT * FROM t250 WHERE x > 2 AND a = 1", "IndexScan t250 idx_t250_a [using index on a = ?] 2\n"},
      // No equality: no index, and nothing to recommend.
      {"SELECT * FROM big WHERE a >= 1", "SeqScan big [WHERE a >= 1] 100001\n"},
      {"SELECT * FROM big WHERE a <> 1 OR a != 2", "SeqScan big [WHERE a <> 1 OR a != 2] 100001\n"},
      {"SELECT * FROM t1000 WHERE x = 1", "SeqScan t1000 [WHERE x = 1] 0\n"},
      {"SELECT * FROM t5000 WHERE x = 1 AND y = 2",
       "SeqScan t5000 [WHERE x = 1 AND y = 2] 5000 !Full table scan over 5000 rows. Consider: CREATE INDEX ON "
       "t5000(x, y)\n"},
      {"SELECT * FROM t5000 WHERE name = 'a somewhat long text that runs past the sixty byte mark'",
       "SeqScan t5000 [WHERE name = 'a somewhat long text that runs past the sixty byte …] 5000 !Full table scan "
       "over 5000 rows. Consider: CREATE INDEX ON t5000(name)\n"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(outline(plan(sql).tree), expected) << sql;

  // The recommendation also goes to notes, with an index name built from the table and columns;
  // when an index is used, notes stay empty.
  PlanResult p = plan("SELECT * FROM t5000 WHERE x = 1 AND y = 2");
  EXPECT_EQ(p.notes, (std::vector<std::string>{"Missing index recommendation: CREATE INDEX idx_t5000_x_y ON t5000(x, y)"}));
  EXPECT_TRUE(plan("SELECT * FROM t250 WHERE a = 1").notes.empty());
}

// From the root down come Limit, Distinct, Sort, the HAVING Filter, GroupBy, then the joins over
// their scans. In the first case GroupBy takes 250 to 25, HAVING halves it to 12, Sort keeps 12,
// Distinct halves it to 6 and LIMIT 10 keeps 6. GROUP BY divides by 10 (5000 gives 500) but leaves
// at least 1. A join keeps its left input's estimate, and LIMIT or OFFSET never raises one (99
// stays 99). The WHERE sits on the first table's scan, and inner-join conditions lose their
// qualifiers.
TEST_F(ExplainTest, NodesNestInTheirFixedOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT DISTINCT a, COUNT(*) FROM t250 AS t JOIN t99 u ON t.a = u.a LEFT JOIN t1 ON u.x = t1.x "
       "WHERE t.x = 1 GROUP BY a, x HAVING COUNT(*) > 1 ORDER BY a DESC, x LIMIT 10 OFFSET 5;;",
       "Limit [LIMIT 10 OFFSET 5] 6\n"
       "  Distinct [DISTINCT] 6\n"
       "    Sort [ORDER BY a DESC, x] 12\n"
       "      Filter [HAVING COUNT(*) > 1] 12\n"
       "        GroupBy [GROUP BY a, x] 25\n"
       "          Join [LEFT JOIN t1 ON u.x = t1.x] 250\n"
       "            Join [INNER JOIN t99 ON a = a] 250\n"
       "              SeqScan t250 [WHERE t.x = 1] 250\n"
       "              SeqScan t99 99\n"
       "            SeqScan t1 1\n"},
      {"SELECT a FROM t5000 GROUP BY a", "GroupBy [GROUP BY a] 500\n  SeqScan t5000 5000\n"},
      {"SELECT a FROM t1 GROUP BY a HAVING a > 0", "Filter [HAVING a > 0] 0\n  GroupBy [GROUP BY a] 1\n    SeqScan t1 1\n"},
      {"SELECT a FROM t10000 GROUP BY a", "GroupBy [GROUP BY a] 1000\n  SeqScan t10000 10000\n"},
      {"SELECT DISTINCT a FROM t1", "Distinct [DISTINCT] 1\n  SeqScan t1 1\n"},
      {"SELECT * FROM t99 OFFSET 5", "Limit [OFFSET 5] 99\n  SeqScan t99 99\n"},
      {"SELECT * FROM t99 LIMIT 500", "Limit [LIMIT 500] 99\n  SeqScan t99 99\n"},
      {"SELECT * FROM t10000 JOIN big ON t10000.id = big.id ORDER BY a",
       "Sort [ORDER BY a] 10000\n  Join [INNER JOIN big ON id = id] 10000\n    SeqScan t10000 10000\n"
       "    SeqScan big 100001 !Reading all 100001 rows without WHERE — confirm this is intended\n"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(outline(plan(sql).tree), expected) << sql;
}

TEST_F(ExplainTest, SortWarnsPastOneHundredThousandRows) {
  // 100001 rows going into the sort draw the warning on the Sort node.
  PlanResult over = plan("SELECT * FROM big ORDER BY x");
  EXPECT_EQ(over.tree.warning, "Sorting 100001 rows in memory — consider an index on the ORDER BY columns");
  // The sort's input is what counts, not what a LIMIT keeps of its output.
  PlanResult limited = plan("SELECT * FROM big ORDER BY x LIMIT 10");
  EXPECT_EQ(limited.tree.estRows, 10);
  EXPECT_EQ(limited.tree.children[0].warning, over.tree.warning);
  // GROUP BY first cuts the sort's input to 100001 / 10 = 10000, under the threshold, so there is
  // no warning.
  PlanResult grouped = plan("SELECT * FROM big GROUP BY x ORDER BY x");
  EXPECT_EQ(grouped.tree.estRows, 10000);
  EXPECT_EQ(grouped.tree.warning, "");
}

// Anything other than a plain SELECT, WITH queries and blank text included, is refused with one
// message; a SELECT without FROM fails in the parser.
TEST_F(ExplainTest, RefusalsAndTheReportedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"INSERT INTO t1 (id) VALUES (2)", "EXPLAIN only supports SELECT statements"},
      {"WITH w AS (SELECT 1) SELECT * FROM w", "EXPLAIN only supports SELECT statements"},
      {"   ", "EXPLAIN only supports SELECT statements"},
      {"SELECT 1", "parse: missing FROM"},
  };
  for (const auto& [sql, message] : cases) {
    Result<PlanResult> p = explainSelect(*db_, sql);
    ASSERT_FALSE(p.has_value()) << sql;
    EXPECT_EQ(p.error().message(), message) << sql;
  }
  // The reported sql is trimmed of outer whitespace and trailing semicolons but keeps its inner
  // line breaks.
  EXPECT_EQ(plan("  select *\n  from t1\n  where a = 1 ;; ").sql, "select *\n  from t1\n  where a = 1");
  // t1 still has its single row, so the refused INSERT above added nothing.
  EXPECT_EQ(db_->TableRowCount("t1"), 1);  // nothing ran
}

// Empty fields are left out: the Limit node has no table or warning, and a plan without notes or
// children writes neither key.
TEST_F(ExplainTest, PlanJson) {
  PlanResult p = plan("SELECT * FROM t5000 WHERE x = 1 LIMIT 3");
  std::string out;
  JsonWriter w(out);
  writePlanJson(w, p);
  EXPECT_EQ(out,
            "{\"sql\":\"SELECT * FROM t5000 WHERE x = 1 LIMIT 3\",\"tree\":{\"op\":\"Limit\",\"detail\":\"LIMIT 3\","
            "\"est_rows\":3,\"children\":[{\"op\":\"SeqScan\",\"table\":\"t5000\",\"detail\":\"WHERE x = 1\","
            "\"est_rows\":5000,\"warning\":\"Full table scan over 5000 rows. Consider: CREATE INDEX ON t5000(x)\"}]},"
            "\"notes\":[\"Missing index recommendation: CREATE INDEX idx_t5000_x ON t5000(x)\"]}");
  out.clear();
  JsonWriter w2(out);
  writePlanJson(w2, plan("SELECT * FROM t1"));
  EXPECT_EQ(out, "{\"sql\":\"SELECT * FROM t1\",\"tree\":{\"op\":\"SeqScan\",\"table\":\"t1\",\"est_rows\":1}}");
}

// Only top-level AND terms of the form column = value count, the column being a plain or dotted
// name. Other operators, == included, functions or literals on the left, and terms inside
// parentheses are skipped. AND inside quotes or inside a word does not split, and text after an OR
// in a term is ignored.
TEST(ExplainText, ExtractEqPredicates) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a = 1", {"a"}},
      {"t.a = 1 and B=2", {"t.a", "B"}},
      {"a = 1 OR b = 2", {"a"}},
      {"a >= 1 AND b <= 2 AND c != 3 AND d == 4 AND e <> 5", {}},
      {"lower(a) = 'x' AND 'q' = b AND = 3", {}},
      {"x = 'a AND y = 2' AND z = 1", {"x", "z"}},
      {"(a = 1 AND b = 2) AND c = 3", {"c"}},
      {"band = 1 AND android = 2", {"band", "android"}},
  };
  for (const auto& [where, columns] : cases) EXPECT_EQ(extractEqPredicates(where), columns) << where;
}

// Splits on the word AND in any case, outside parentheses and quotes, and trims the pieces. Empty
// text or an AND at either end gives empty pieces, and a stray ')' does not stop a split.
TEST(ExplainText, SplitTopLevelStr) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {""}},
      {"a AND b", {"a", "b"}},
      {"a and (b AND c) AND 'd AND e'", {"a", "(b AND c)", "'d AND e'"}},
      {"AND a AND", {"", "a", ""}},
      {"candy ANDROID", {"candy ANDROID"}},
      {"x = \"AND\" AND y", {"x = \"AND\"", "y"}},
      {"a) AND b", {"a)", "b"}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(splitTopLevelStr(text, "AND"), pieces) << text;
}

}  // namespace
}  // namespace korvex
