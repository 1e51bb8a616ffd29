// Grouping during the table scan and grouping rows read into memory must give the same answers:
// a fixed set of aggregate queries runs both ways over the same table, and the streaming road must
// really have been taken where it is allowed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/expr/expr.h"
#include "sql/query/aggregate.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Mixed values on purpose: numeric texts that are and are not one key ('5', '05', '5.0'), NULLs,
// rows without a seq entry, floats, and a group key that holds '|'.
std::vector<std::string> aggregateInserts() {
  static const char* const kCodes[] = {"'5'", "'05'", "'5.0'", "'abc'", "NULL", "'10'", "'9'", "'a|b'"};
  std::vector<std::string> out;
  for (int rid = 1; rid <= 60; ++rid) {
    std::string price = rid % 5 == 0 ? "NULL" : fmt::format("{}", (rid % 9) * 1.25 - 3 + rid * 0.001);
    if (rid % 7 == 0) {
      out.push_back(fmt::format("INSERT INTO t (rid, grp, price, code, name) VALUES ({}, {}, {}, {}, 'n{}')", rid,
                                rid % 4, price, kCodes[rid % 8], rid % 6));
    } else {
      out.push_back(fmt::format("INSERT INTO t (rid, grp, price, code, name, seq) VALUES ({}, {}, {}, {}, 'n{}', {})",
                                rid, rid % 4, price, kCodes[rid % 8], rid % 6,
                                rid % 3 == 0 ? std::string("NULL") : std::to_string(rid % 10)));
    }
  }
  return out;
}

const char* const kAggregateQueries[] = {
    "SELECT COUNT(*), COUNT(seq), SUM(seq), AVG(price), MIN(price), MAX(price) FROM t",
    "SELECT grp, COUNT(*), SUM(price), AVG(seq), MIN(code), MAX(name) FROM t GROUP BY grp",
    "SELECT code, COUNT(*), SUM(rid) FROM t GROUP BY code",
    "SELECT code, name, COUNT(*) FROM t GROUP BY code, name ORDER BY 3 DESC, 1, 2",
    "SELECT COUNT(DISTINCT code), SUM(DISTINCT seq), COUNT(DISTINCT name) FROM t",
    "SELECT grp, COUNT(DISTINCT code) AS c FROM t GROUP BY grp ORDER BY c DESC, grp",
    "SELECT seq % 3 AS m, SUM(price) + COUNT(*) AS s FROM t GROUP BY m ORDER BY m",
    "SELECT name, MAX(seq) FROM t WHERE price > 0 GROUP BY name HAVING COUNT(*) > 2 ORDER BY MAX(seq), name",
    "SELECT grp, SUM(seq) FROM t WHERE code = '5' OR name LIKE 'n1%' GROUP BY grp",
    "SELECT grp, AVG(price) FROM t WHERE seq IS NULL GROUP BY grp ORDER BY AVG(price) DESC NULLS LAST",
    "SELECT name, COUNT(*) FROM t GROUP BY name ORDER BY name LIMIT 2 OFFSET 1",
    "SELECT DISTINCT COUNT(*) FROM t GROUP BY code",
    "SELECT COUNT(*) FROM t WHERE rid > 1000",
    "SELECT grp, COUNT(*) FROM t WHERE rid > 1000 GROUP BY grp",
    "SELECT grp, COUNT(*), SUM(price), MAX(code) FROM t WHERE seq >= 3 AND price < 4 GROUP BY grp",
    "SELECT COUNT(*), MIN(name) FROM t WHERE code = '5' OR seq IS NULL",
    // Grouping that reads only some columns decodes only those: every column it names, however
    // spelled or wherever named (a key, an argument, a value of the group's first row, HAVING),
    // must still be read, and an expression argument reads the whole row.
    "SELECT GRP, Count(*), sum(T.PRICE) FROM t GROUP BY t.Grp",
    "SELECT grp, name, code, COUNT(*) FROM t WHERE seq > 2 GROUP BY grp ORDER BY grp",
    "SELECT COUNT(*), SUM(seq) FROM t WHERE price > 1",
    "SELECT MAX(name), MIN(code) FROM t",
    "SELECT grp, SUM(price * 2), COUNT(*) FROM t GROUP BY grp",
    "SELECT name FROM t GROUP BY name HAVING MIN(seq) > 2 AND MAX(code) <> 'x' ORDER BY name",
};

class AggregatePathsTest : public ::testing::Test {
 protected:
  AggregatePathsTest() : db_(Database::OpenDatabase(dir_.file("agg.kvx")).value()) {
    exec("CREATE TABLE t (rid INT PRIMARY KEY, grp INT NOT NULL, price FLOAT, code TEXT, name TEXT, seq INT)");
    for (const std::string& insert : aggregateInserts()) exec(insert);
  }

  void exec(std::string_view sql) {
    auto r = dispatcher_.execSQLView(*db_, sql, nullptr);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  // The columns, then every row, as text lines.
  std::vector<std::string> answer(std::string_view sql, bool streaming, AggregatePath& taken,
                                  const ReadView* view = nullptr) {
    auto sel = parseSelectSQL(sql);
    EXPECT_TRUE(sel.has_value()) << sql;
    if (!sel) return {};
    if (view != nullptr) sel->view = *view;
    auto table = selectpipe::describeTable(*db_, sel->table, view);
    EXPECT_TRUE(table.has_value());
    AggregateOptions options;
    options.allowStreaming = streaming;
    options.taken = &taken;
    auto result = execAggregate(*db_, *sel, *table, options);
    EXPECT_TRUE(result.has_value()) << sql << ": " << result.error().message();
    if (!result) return {};
    std::vector<std::string> lines;
    std::string header;
    for (const std::string& c : *result->columns()) header += c + " | ";
    lines.push_back(header);
    for (const ResultRow& row : result->rows()->rows) {
      std::string line;
      for (const Value& v : row) line += (v.isNull() ? std::string("NULL") : exprToString(v)) + " | ";
      lines.push_back(line);
    }
    return lines;
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
};

TEST_F(AggregatePathsTest, StreamingAndInMemoryAgree) {
  for (const char* sql : kAggregateQueries) {
    SCOPED_TRACE(sql);
    AggregatePath streamed = AggregatePath::RowCount;
    AggregatePath inMemory = AggregatePath::RowCount;
    std::vector<std::string> want = answer(sql, false, inMemory);
    EXPECT_EQ(answer(sql, true, streamed), want);
    EXPECT_EQ(streamed, AggregatePath::Streaming);
    EXPECT_EQ(inMemory, AggregatePath::InMemory);
    EXPECT_GT(want.size(), 0u);
  }
}

// A WHERE equality on the key, or a list of keys, is read through the key; the answer is the scan's.
TEST_F(AggregatePathsTest, KeyLookupServesEqualities) {
  AggregatePath taken = AggregatePath::RowCount;
  std::vector<std::string> got = answer("SELECT COUNT(*), SUM(seq) FROM t WHERE rid = 4", true, taken);
  EXPECT_EQ(taken, AggregatePath::InMemory);
  EXPECT_EQ(got, (std::vector<std::string>{"count(*) | sum(seq) | ", "1 | 4 | "}));
  // So is a list of keys, each row once.
  got = answer("SELECT COUNT(*), SUM(seq) FROM t WHERE rid IN (4, 8, 8, 99)", true, taken);
  EXPECT_EQ(taken, AggregatePath::InMemory);
  EXPECT_EQ(got, (std::vector<std::string>{"count(*) | sum(seq) | ", "2 | 12 | "}));
}

// While a transaction has changed the table, each reader groups the rows its view shows, whichever
// road the engine's scan allows.
TEST_F(AggregatePathsTest, OpenTransactionIsGroupedFromTheReadersRows) {
  ASSERT_TRUE(db_->BeginTx().has_value());
  Row row;
  row.set("rid", Value(int64_t{100}));
  row.set("grp", Value(int64_t{9}));
  ASSERT_TRUE(db_->Insert("t", row).has_value());

  const char* sql = "SELECT COUNT(*) AS n, MAX(grp) FROM t WHERE rid > 0";
  AggregatePath taken = AggregatePath::RowCount;
  EXPECT_EQ(answer(sql, true, taken), (std::vector<std::string>{"n | max(grp) | ", "60 | 3 | "}));
  ReadView own;
  own.OwnTx = true;
  EXPECT_EQ(answer(sql, true, taken, &own), (std::vector<std::string>{"n | max(grp) | ", "61 | 9 | "}));
  ReadView raw;
  raw.Raw = true;
  EXPECT_EQ(answer(sql, true, taken, &raw), (std::vector<std::string>{"n | max(grp) | ", "61 | 9 | "}));
  ASSERT_TRUE(db_->RollbackTx().has_value());
  EXPECT_EQ(answer(sql, true, taken), (std::vector<std::string>{"n | max(grp) | ", "60 | 3 | "}));
  EXPECT_EQ(taken, AggregatePath::Streaming);
}

}  // namespace
}  // namespace korvex
