// The access-path choice of the SELECT pipeline must not change what a query returns: every query
// runs over the same rows stored in tables that differ only in their key and indexes, and must
// give the answer of the table without either, where only a scan can serve it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "sql/expr/expr.h"
#include "sql/query/select_pipeline.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// How two answers are compared.
enum class PathsCompare {
  Exact,   // same rows in the same order (ORDER BY without ties)
  Sorted,  // same rows in any order (no ORDER BY, nothing cut)
  Subset,  // as many rows, each one of the unlimited answer's (no ORDER BY, cut by LIMIT)
};

struct PathsTable {
  const char* name;
  std::vector<const char*> ddl;  // CREATE TABLE first, then its indexes
};

// The same columns every time; only the key and the indexes differ. grp and score are NOT NULL,
// score is unique, price, seq and code hold NULLs, and some rows carry no seq entry at all.
const PathsTable kPathsTables[] = {
    {"plain",
     {"CREATE TABLE t (rid INT, grp INT NOT NULL, score INT NOT NULL, price FLOAT, code TEXT, name TEXT, seq INT)"}},
    {"keyed",
     {"CREATE TABLE t (rid INT PRIMARY KEY, grp INT NOT NULL, score INT NOT NULL, price FLOAT, code TEXT, name TEXT, "
      "seq INT)"}},
    {"indexed",
     {"CREATE TABLE t (rid INT PRIMARY KEY, grp INT NOT NULL, score INT NOT NULL, price FLOAT, code TEXT, name TEXT, "
      "seq INT)",
      "CREATE INDEX i_grp ON t (grp)", "CREATE INDEX i_score ON t (score)", "CREATE INDEX i_price ON t (price)",
      "CREATE INDEX i_code ON t (code)", "CREATE INDEX i_name ON t (name)", "CREATE INDEX i_seq ON t (seq)",
      "CREATE INDEX i_grp_score ON t (grp, score)"}},
    {"unique",
     {"CREATE TABLE t (rid INT, grp INT NOT NULL, score INT NOT NULL, price FLOAT, code TEXT, name TEXT, seq INT)",
      "CREATE UNIQUE INDEX u_score ON t (score)", "CREATE INDEX i_grp_score ON t (grp, score)",
      "CREATE INDEX i_code ON t (code)", "CREATE INDEX i_rid ON t (rid)"}},
};

constexpr int kPathsRows = 40;

std::vector<std::string> pathsInserts() {
  static const char* const kCodes[] = {"'5'", "'05'", "'5.0'", "'abc'", "NULL", "'10'", "'9'", "'x'"};
  std::vector<std::string> out;
  for (int rid = 1; rid <= kPathsRows; ++rid) {
    int grp = rid % 4;
    int score = (rid * 7) % 41;  // 1..40, each once
    std::string price = rid % 5 == 0 ? "NULL" : fmt::format("{}", (rid % 9) * 1.25 - 3 + rid * 0.001);
    std::string code = kCodes[rid % 8];
    std::string name = fmt::format("'n{}'", rid % 6);
    if (rid % 7 == 0) {  // no seq entry at all
      out.push_back(fmt::format("INSERT INTO t (rid, grp, score, price, code, name) VALUES ({}, {}, {}, {}, {}, {})",
                                rid, grp, score, price, code, name));
    } else {
      std::string seq = rid % 3 == 0 ? "NULL" : fmt::format("{}", rid % 10);
      out.push_back(fmt::format("INSERT INTO t (rid, grp, score, price, code, name, seq) VALUES ({}, {}, {}, {}, {}, "
                                "{}, {})",
                                rid, grp, score, price, code, name, seq));
    }
  }
  return out;
}

struct PathsCase {
  const char* sql;
  PathsCompare compare;
  SelectAccess indexedAccess;  // the path the "indexed" table must take
  const char* unlimited = nullptr;  // Subset: the same query without its LIMIT
};

const PathsCase kPathsCases[] = {
    // Key and index lookups find what the scan's equality finds, numbers compared by value.
    {"SELECT * FROM t WHERE rid = 7", PathsCompare::Exact, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE rid = 7.0", PathsCompare::Exact, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE rid = '7'", PathsCompare::Exact, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE rid = 'abc'", PathsCompare::Exact, SelectAccess::Scan},
    {"SELECT * FROM t WHERE grp = 2", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE grp = 2.5", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT * FROM t WHERE grp = 'x'", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT * FROM t WHERE code = '5'", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT * FROM t WHERE code = 'abc'", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE name = 'n3' AND grp = 1", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE price = 2.006", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE grp = 1 AND grp = 2", PathsCompare::Sorted, SelectAccess::Lookup},
    // An index lookup cut by LIMIT stops once it has the rows asked for.
    {"SELECT rid FROM t WHERE grp = 2 LIMIT 3", PathsCompare::Subset, SelectAccess::Lookup,
     "SELECT rid FROM t WHERE grp = 2"},
    {"SELECT rid, name FROM t WHERE name = 'n3' LIMIT 2 OFFSET 3", PathsCompare::Subset, SelectAccess::Lookup,
     "SELECT rid, name FROM t WHERE name = 'n3'"},
    // A list of keys: one lookup per item that has an exact key, each row once.
    {"SELECT * FROM t WHERE rid IN (7, 12, 7, 3, 99)", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE t.rid IN (10, 9.0, '2') AND grp > 0", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid IN (5, 6, 7, 8, 9) ORDER BY score DESC LIMIT 2", PathsCompare::Exact,
     SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid IN (30, 31, 32, 33) LIMIT 2", PathsCompare::Subset, SelectAccess::Lookup,
     "SELECT rid FROM t WHERE rid IN (30, 31, 32, 33)"},
    {"SELECT rid FROM t WHERE rid IN (5, 6.5, 7)", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT rid FROM t WHERE rid IN (5, NULL)", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT rid FROM t WHERE rid IN (1, 2) OR grp = 3", PathsCompare::Sorted, SelectAccess::Scan},
    // A short range of the key: every integer it spans looked up, the bounds applied to the rows.
    {"SELECT * FROM t WHERE rid BETWEEN 7 AND 16", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE rid > 3.5 AND rid < 9", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE t.rid <= 2 AND t.rid > -4.5", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE rid >= 38 AND rid <= 45", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT * FROM t WHERE rid BETWEEN 9 AND 2", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid BETWEEN 1 AND 40 ORDER BY score DESC LIMIT 3", PathsCompare::Exact,
     SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid BETWEEN 2 AND 30 AND grp > 1 AND code <> '5'", PathsCompare::Sorted,
     SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid < 12 AND price > 0 AND rid >= 3", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid BETWEEN 5 AND 9 AND rid <> 7", PathsCompare::Sorted, SelectAccess::Lookup},
    {"SELECT rid FROM t WHERE rid BETWEEN '5' AND '9'", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT rid FROM t WHERE rid BETWEEN 0 AND 200", PathsCompare::Sorted, SelectAccess::Scan},
    // ORDER BY one column: the index walk on a numeric column every row carries.
    {"SELECT * FROM t ORDER BY score LIMIT 5", PathsCompare::Exact, SelectAccess::IndexOrdered},
    {"SELECT * FROM t ORDER BY score DESC LIMIT 5 OFFSET 3", PathsCompare::Exact, SelectAccess::IndexOrdered},
    {"SELECT * FROM t ORDER BY 3 LIMIT 5", PathsCompare::Exact, SelectAccess::IndexOrdered},
    {"SELECT rid, score AS s FROM t ORDER BY s LIMIT 4", PathsCompare::Exact, SelectAccess::IndexOrdered},
    {"SELECT rid FROM t ORDER BY SCORE LIMIT 4 OFFSET 38", PathsCompare::Exact, SelectAccess::IndexOrdered},
    {"SELECT rid FROM t WHERE seq = 3 ORDER BY score LIMIT 2", PathsCompare::Exact, SelectAccess::IndexOrdered},
    {"SELECT rid FROM t WHERE grp = 1 ORDER BY score DESC LIMIT 3", PathsCompare::Exact,
     SelectAccess::PrefixOrdered},
    {"SELECT rid, score FROM t WHERE grp = 3 ORDER BY score", PathsCompare::Exact, SelectAccess::PrefixOrdered},
    // Columns whose index order is not the value order, or that not every row carries: top-K.
    {"SELECT price FROM t ORDER BY price LIMIT 6", PathsCompare::Exact, SelectAccess::TopK},
    {"SELECT price FROM t ORDER BY price DESC LIMIT 6", PathsCompare::Exact, SelectAccess::TopK},
    {"SELECT seq FROM t ORDER BY seq LIMIT 20", PathsCompare::Exact, SelectAccess::TopK},
    {"SELECT seq FROM t ORDER BY seq DESC", PathsCompare::Exact, SelectAccess::Scan},
    {"SELECT code FROM t ORDER BY code LIMIT 12", PathsCompare::Exact, SelectAccess::TopK},
    {"SELECT rid FROM t ORDER BY price, rid LIMIT 7", PathsCompare::Exact, SelectAccess::TopK},
    {"SELECT rid FROM t WHERE grp = 2 ORDER BY rid DESC LIMIT 3", PathsCompare::Exact, SelectAccess::Lookup},
    // One range and a LIMIT: the index range, numeric columns with numeric bounds only.
    {"SELECT * FROM t WHERE score >= 10 AND score < 20 LIMIT 50", PathsCompare::Sorted, SelectAccess::IndexRange},
    {"SELECT rid FROM t WHERE score > 35 LIMIT 3", PathsCompare::Subset, SelectAccess::IndexRange,
     "SELECT rid FROM t WHERE score > 35"},
    {"SELECT rid FROM t WHERE seq < 5 LIMIT 50", PathsCompare::Sorted, SelectAccess::IndexRange},
    {"SELECT rid FROM t WHERE price BETWEEN -1 AND 3 LIMIT 50", PathsCompare::Sorted, SelectAccess::IndexRange},
    {"SELECT rid FROM t WHERE price > 2.5 LIMIT 100", PathsCompare::Sorted, SelectAccess::IndexRange},
    // ORDER BY the range's column: the index range walked in that order.
    {"SELECT rid FROM t WHERE score > 5 ORDER BY score LIMIT 4", PathsCompare::Exact, SelectAccess::IndexRange},
    {"SELECT rid, score FROM t WHERE score BETWEEN 10 AND 30 ORDER BY score DESC LIMIT 5 OFFSET 2",
     PathsCompare::Exact, SelectAccess::IndexRange},
    {"SELECT rid, price FROM t WHERE price > 0 ORDER BY price LIMIT 5", PathsCompare::Exact,
     SelectAccess::IndexRange},
    {"SELECT rid, price FROM t WHERE price <= 1 ORDER BY 2 DESC LIMIT 6", PathsCompare::Exact,
     SelectAccess::IndexRange},
    {"SELECT rid, seq FROM t WHERE seq >= 2 ORDER BY seq DESC LIMIT 50", PathsCompare::Sorted,
     SelectAccess::IndexRange},
    {"SELECT rid FROM t WHERE score > 5 ORDER BY grp LIMIT 40", PathsCompare::Sorted, SelectAccess::TopK},
    {"SELECT rid FROM t WHERE grp > 1.5 LIMIT 100", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT rid FROM t WHERE code > '5' LIMIT 100", PathsCompare::Sorted, SelectAccess::Scan},
    // Everything else scans.
    {"SELECT rid FROM t WHERE grp = 1 OR score = 3 LIMIT 100", PathsCompare::Sorted, SelectAccess::Scan},
    {"SELECT DISTINCT grp FROM t ORDER BY grp", PathsCompare::Exact, SelectAccess::Scan},
    {"SELECT DISTINCT grp FROM t ORDER BY grp LIMIT 2", PathsCompare::Exact, SelectAccess::Scan},
    {"SELECT rid FROM t WHERE name LIKE 'n1%' LIMIT 3", PathsCompare::Subset, SelectAccess::Scan,
     "SELECT rid FROM t WHERE name LIKE 'n1%'"},
};

std::vector<std::string> pathsLines(const StatementResult& result) {
  std::vector<std::string> lines;
  for (const ResultRow& row : result.rows()->rows) {
    std::string line;
    for (const Value& v : row) line += (v.isNull() ? std::string("NULL") : exprToString(v)) + " | ";
    lines.push_back(line);
  }
  return lines;
}

class SelectPathsTest : public ::testing::Test {
 protected:
  // One database holding the table as `tables[i]` describes it.
  std::unique_ptr<Database> open(const PathsTable& table) {
    auto db = Database::OpenDatabase(dir_.file(std::string(table.name) + ".kvx"));
    EXPECT_TRUE(db.has_value()) << db.error().message();
    for (const char* ddl : table.ddl) run(**db, ddl);
    for (const std::string& insert : pathsInserts()) run(**db, insert);
    return std::move(*db);
  }

  StatementResult run(Database& db, std::string_view sql, SelectTrace* trace = nullptr) {
    Result<StatementResult> r = trace == nullptr ? dispatcher_.execSQLView(db, sql, nullptr)
                                                 : execSelectView(db, sql, nullptr, trace);
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message();
    return r ? std::move(*r) : StatementResult::exec(0);
  }

  testing::TempDir dir_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
};

TEST_F(SelectPathsTest, EveryPathGivesTheScansRows) {
  std::unique_ptr<Database> plain = open(kPathsTables[0]);
  std::vector<std::unique_ptr<Database>> others;
  for (size_t i = 1; i < std::size(kPathsTables); ++i) others.push_back(open(kPathsTables[i]));

  for (const PathsCase& c : kPathsCases) {
    SCOPED_TRACE(c.sql);
    SelectTrace plainTrace;
    std::vector<std::string> want = pathsLines(run(*plain, c.sql, &plainTrace));
    EXPECT_TRUE(plainTrace.access == SelectAccess::Scan || plainTrace.access == SelectAccess::TopK)
        << selectAccessName(plainTrace.access);
    std::vector<std::string> full;
    if (c.compare == PathsCompare::Subset) {
      full = pathsLines(run(*plain, c.unlimited));
      std::sort(full.begin(), full.end());
    }
    for (size_t i = 0; i < others.size(); ++i) {
      const PathsTable& table = kPathsTables[i + 1];
      SCOPED_TRACE(table.name);
      SelectTrace trace;
      std::vector<std::string> got = pathsLines(run(*others[i], c.sql, &trace));
      if (std::string_view(table.name) == "indexed") {
        EXPECT_EQ(selectAccessName(trace.access), selectAccessName(c.indexedAccess));
      }
      switch (c.compare) {
        case PathsCompare::Exact:
          EXPECT_EQ(got, want);
          break;
        case PathsCompare::Sorted:
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want);
          break;
        case PathsCompare::Subset:
          EXPECT_EQ(got.size(), want.size());
          for (const std::string& line : got) EXPECT_TRUE(std::binary_search(full.begin(), full.end(), line)) << line;
          break;
      }
    }
  }
}

// The top-K scan, the ORDER BY column's NULLs and numeric texts: NULL first ascending and last
// descending, numbers by value (9 before 10), whichever path ran.
TEST_F(SelectPathsTest, OrderedReadsKeepTheValueOrder) {
  std::unique_ptr<Database> db = open(kPathsTables[2]);
  struct Case {
    const char* sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"SELECT price FROM t ORDER BY price LIMIT 3", {"NULL | ", "NULL | ", "NULL | "}},
      {"SELECT seq FROM t ORDER BY seq DESC LIMIT 2", {"9 | ", "9 | "}},
      {"SELECT DISTINCT code FROM t WHERE code IN ('9', '10', 'abc') ORDER BY code", {"9 | ", "10 | ", "abc | "}},
      {"SELECT DISTINCT code FROM t WHERE code <> '5' ORDER BY code DESC LIMIT 3", {"x | ", "abc | ", "10 | "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(pathsLines(run(*db, c.sql)), c.want);
  }
}

TEST_F(SelectPathsTest, WiderKeyRangesAreLookedUpInATableWhoseSizeIsKnown) {
  // 9000 rows take ranges of up to 9000 / 32 = 281 values by lookups. Right after a reopen the
  // row count is not known (until a walk counts the rows), and only short ranges are looked up.
  auto opened = Database::OpenDatabase(dir_.file("wide.kvx"));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::unique_ptr<Database> db = std::move(*opened);
  run(*db, "CREATE TABLE t (rid INT PRIMARY KEY, v INT)");
  for (int from = 1; from <= 9000; from += 1000) {
    std::string insert = "INSERT INTO t (rid, v) VALUES ";
    for (int rid = from; rid < from + 1000; ++rid) insert += fmt::format("{}({}, {})", rid == from ? "" : ",", rid, rid % 7);
    run(*db, insert);
  }
  struct Case {
    const char* sql;
    SelectAccess access;
    int first, last, skippedV;  // the rows wanted: rid from first to last, v other than skippedV
  };
  const Case cases[] = {
      {"SELECT rid, v FROM t WHERE rid BETWEEN 1000 AND 1279", SelectAccess::Lookup, 1000, 1279, -1},
      {"SELECT rid, v FROM t WHERE rid > 8850.5 AND rid <= 9100 AND v <> 3", SelectAccess::Lookup, 8851, 9000, 3},
      {"SELECT rid, v FROM t WHERE rid BETWEEN 1000 AND 1281", SelectAccess::Scan, 1000, 1281, -1},
      {"SELECT rid, v FROM t WHERE rid BETWEEN 5 AND 100", SelectAccess::Lookup, 5, 100, -1},
  };
  auto lines = [&](const std::string& sql, SelectTrace* trace) {
    std::vector<std::string> got = pathsLines(run(*db, sql, trace));
    std::sort(got.begin(), got.end());
    return got;
  };
  auto wanted = [](const Case& c) {
    std::vector<std::string> want;
    for (int rid = c.first; rid <= c.last; ++rid) {
      if (rid % 7 != c.skippedV) want.push_back(fmt::format("{} | {} | ", rid, rid % 7));
    }
    std::sort(want.begin(), want.end());
    return want;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    SelectTrace trace;
    EXPECT_EQ(lines(c.sql, &trace), wanted(c));
    EXPECT_EQ(selectAccessName(trace.access), selectAccessName(c.access));
  }

  db.reset();
  opened = Database::OpenDatabase(dir_.file("wide.kvx"));
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  db = std::move(*opened);
  SelectTrace trace;
  EXPECT_EQ(lines(cases[0].sql, &trace), wanted(cases[0]));
  EXPECT_EQ(selectAccessName(trace.access), selectAccessName(SelectAccess::Scan));
}

}  // namespace
}  // namespace korvex
