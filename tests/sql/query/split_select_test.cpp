// A large table's filtered scan tests its rows on several threads; what a query returns must be
// what one walk gives, row for row and in the same order. A LIMIT above the row count keeps the
// read on one thread, so each query is checked against itself with one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/database.h"
#include "engine/split_scan.h"
#include "sql/expr/expr.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class SplitSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Database::OpenDatabase(dir_.file("db.kvx")).value();
    run("CREATE TABLE t (rid INT PRIMARY KEY, grp INT NOT NULL, price FLOAT, code TEXT, name TEXT)");
    const int rows = static_cast<int>(kSplitScanMinEntries) + 5'000;
    for (int start = 0; start < rows; start += 1000) {
      std::string insert = "INSERT INTO t VALUES ";
      for (int rid = start; rid < start + 1000 && rid < rows; ++rid) {
        if (rid > start) insert += ", ";
        std::string price = rid % 11 == 0 ? "NULL" : fmt::format("{}", (rid % 97) * 0.25);
        std::string code = rid % 13 == 0 ? "NULL" : fmt::format("'c{}'", rid % 17);
        insert += fmt::format("({}, {}, {}, {}, 'name{}')", rid, rid % 5, price, code, rid);
      }
      run(insert);
    }
  }

  std::vector<std::string> lines(std::string_view sql) {
    Result<StatementResult> r = dispatcher_.execSQLView(*db_, sql, nullptr);
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message();
    std::vector<std::string> out;
    if (!r || r->rows() == nullptr) return out;
    for (const ResultRow& row : r->rows()->rows) {
      std::string line;
      for (const Value& v : row) line += (v.isNull() ? std::string("NULL") : exprToString(v)) + " | ";
      out.push_back(std::move(line));
    }
    return out;
  }
  void run(std::string_view sql) {
    Result<StatementResult> r = dispatcher_.execSQLView(*db_, sql, nullptr);
    ASSERT_TRUE(r.has_value()) << sql.substr(0, 80) << ": " << r.error().message();
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
};

TEST_F(SplitSelectTest, RowsAndOrderAreThoseOfOneWalk) {
  const char* const queries[] = {
      "SELECT rid, name FROM t WHERE price < 3",
      "SELECT rid FROM t WHERE name LIKE '%77%' AND grp <> 2",
      "SELECT rid, price FROM t WHERE price > 23.5 OR code = 'c3'",
      "SELECT * FROM t WHERE code IN ('c5', 'c16') AND grp = 4",
      "SELECT name FROM t WHERE price IS NULL ORDER BY name DESC",
      "SELECT DISTINCT code FROM t WHERE price BETWEEN 1 AND 2",
  };
  for (const char* sql : queries) {
    std::vector<std::string> split = lines(sql);
    EXPECT_GT(split.size(), 5u) << sql;
    EXPECT_EQ(split, lines(std::string(sql) + " LIMIT 1000000")) << sql;
  }
}

// Thousands of rows listed by an index are looked up on several threads, in chunks taken in
// turn: the rows and their order are those of the scan before the index was made, and those
// of the lookup on one thread that a LIMIT keeps.
TEST_F(SplitSelectTest, IndexedRowsAreThoseOfOneWalk) {
  const char* const queries[] = {
      "SELECT * FROM t WHERE grp = 3",
      "SELECT rid, price FROM t WHERE grp = 1 AND code <> 'c3'",
      "SELECT rid, name FROM t WHERE code = 'c7'",
  };
  std::vector<std::vector<std::string>> scanned;
  for (const char* sql : queries) scanned.push_back(lines(sql));
  run("CREATE INDEX t_grp ON t (grp)");
  run("CREATE INDEX t_code ON t (code)");
  for (size_t i = 0; i < std::size(queries); ++i) {
    SCOPED_TRACE(queries[i]);
    SelectTrace trace;
    ASSERT_TRUE(execSelectView(*db_, queries[i], nullptr, &trace));
    EXPECT_EQ(selectAccessName(trace.access), selectAccessName(SelectAccess::Lookup));
    std::vector<std::string> looked = lines(queries[i]);
    EXPECT_GT(looked.size(), 2000u);
    EXPECT_EQ(looked, scanned[i]);
    EXPECT_EQ(looked, lines(std::string(queries[i]) + " LIMIT 1000000"));
  }
}

// ORDER BY … LIMIT over columns: each run keeps its own best rows. An order by an expression
// (grp + 0 orders as grp does) keeps the read on one thread, and must give the same rows, ties
// included: grp takes five values, so every cut falls among equal keys.
TEST_F(SplitSelectTest, TopRowsAreThoseOfOneWalk) {
  const std::pair<const char*, const char*> queries[] = {
      {"SELECT rid, grp FROM t WHERE price < 20 ORDER BY grp LIMIT 30",
       "SELECT rid, grp FROM t WHERE price < 20 ORDER BY grp + 0 LIMIT 30"},
      {"SELECT rid, grp FROM t WHERE price < 20 ORDER BY grp DESC LIMIT 25 OFFSET 4000",
       "SELECT rid, grp FROM t WHERE price < 20 ORDER BY grp + 0 DESC LIMIT 25 OFFSET 4000"},
      {"SELECT rid, code FROM t WHERE code <> 'c3' ORDER BY grp, price DESC LIMIT 9",
       "SELECT rid, code FROM t WHERE code <> 'c3' ORDER BY grp + 0, price DESC LIMIT 9"},
      // No condition beyond the engine's own equality filter, and none at all.
      {"SELECT rid, grp FROM t WHERE code = 'c5' ORDER BY grp DESC LIMIT 40",
       "SELECT rid, grp FROM t WHERE code = 'c5' ORDER BY grp + 0 DESC LIMIT 40"},
      {"SELECT rid, name FROM t ORDER BY grp LIMIT 15 OFFSET 100",
       "SELECT rid, name FROM t ORDER BY grp + 0 LIMIT 15 OFFSET 100"},
      // Runs pass over rows that come after the best they hold so far without decoding them:
      // keys walked in text order, NULLs placed first, ties broken by a second key.
      {"SELECT rid, name FROM t ORDER BY rid LIMIT 7", "SELECT rid, name FROM t ORDER BY rid + 0 LIMIT 7"},
      {"SELECT rid FROM t WHERE rid > 30000 ORDER BY rid DESC LIMIT 6",
       "SELECT rid FROM t WHERE rid > 30000 ORDER BY rid + 0 DESC LIMIT 6"},
      {"SELECT rid, price FROM t ORDER BY price NULLS FIRST, rid LIMIT 20",
       "SELECT rid, price FROM t ORDER BY price + 0 NULLS FIRST, rid + 0 LIMIT 20"},
      {"SELECT rid, price FROM t ORDER BY price DESC, code LIMIT 20 OFFSET 3",
       "SELECT rid, price FROM t ORDER BY price + 0 DESC, code LIMIT 20 OFFSET 3"},
  };
  for (const auto& [sql, reference] : queries) {
    std::vector<std::string> split = lines(sql);
    EXPECT_GT(split.size(), 5u) << sql;
    EXPECT_EQ(split, lines(reference)) << sql;
  }
}

}  // namespace
}  // namespace korvex
