// WHERE clauses whole statements make, too large for a script line: deep nesting, long IN lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Reserves once because n reaches 100000 in the nesting cases.
std::string stmtRepeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class WhereStatementTest : public ::testing::Test {
 protected:
  // Each test opens a fresh database in its temp directory. The third row has NULL name and age,
  // so IN and NOT IN must both leave it out.
  void SetUp() override {
    auto db = Database::OpenDatabase(dir_.file("where.kvx"));
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = std::move(*db);
    ASSERT_TRUE(run("CREATE TABLE people (id INT PRIMARY KEY, name TEXT, age INT)"));
    ASSERT_TRUE(run("INSERT INTO people (id, name, age) VALUES (1, 'ann', 31), (2, 'bob', 25), (3, NULL, NULL)"));
  }
  void TearDown() override { ASSERT_TRUE(db_->Close().has_value()); }

  Result<StatementResult> run(std::string_view sql) { return dispatcher_.execSQLView(*db_, sql, nullptr); }

  // The names a query answers, in order.
  std::vector<std::string> names(std::string_view sql) {
    auto r = run(sql);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return {};
    }
    std::vector<std::string> out;
    // Takes the first column of each result row, printing NULL as "NULL".
    for (const auto& row : r->rows()->rows) out.push_back(row[0].isNull() ? "NULL" : std::string(row[0].text()));
    return out;
  }

  testing::TempDir dir_;
  std::shared_ptr<Database> db_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
};

TEST_F(WhereStatementTest, DeepNestingFailsWithAnError) {
  // Each clause nests 10000 levels, through NOT, AND groups or OR groups. Each must fail with the
  // depth error instead of recursing without bound.
  const std::string deep[] = {
      stmtRepeat("NOT (", 10000) + "age > 1" + stmtRepeat(")", 10000),
      stmtRepeat("(id = 1 AND ", 10000) + "age > 1" + stmtRepeat(")", 10000),
      stmtRepeat("(id = 1 OR ", 10000) + "age > 1" + stmtRepeat(")", 10000),
  };
  for (const std::string& where : deep) {
    auto r = run("SELECT name FROM people WHERE " + where);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("nested too deeply"), std::string::npos) << r.error().message();
  }
  // Parentheses around a single condition are peeled, however many.
  EXPECT_EQ(names("SELECT name FROM people WHERE " + stmtRepeat("(", 100000) + "age > 30" + stmtRepeat(")", 100000)),
            std::vector<std::string>{"ann"});
}

TEST_F(WhereStatementTest, LongInLists) {
  // A million numbers, and the texts of a few of them, quoted.
  std::string list = "(";
  // The list covers 100 through 1000099, then 'bob' and 31. Age 31 (ann) is in it, 25 (bob) is
  // not, and the NULL row satisfies neither test. For name, 'bob' is in the list and "ann" is not.
  for (int i = 100; i < 1000100; ++i) list += std::to_string(i) + ", ";
  list += "'bob', 31)";
  EXPECT_EQ(names("SELECT name FROM people WHERE age IN " + list), std::vector<std::string>{"ann"});
  EXPECT_EQ(names("SELECT name FROM people WHERE age NOT IN " + list + " ORDER BY id"), std::vector<std::string>{"bob"});
  EXPECT_EQ(names("SELECT name FROM people WHERE name IN " + list), std::vector<std::string>{"bob"});
  EXPECT_EQ(names("SELECT name FROM people WHERE name NOT IN " + list), std::vector<std::string>{"ann"});
}

}  // namespace
}  // namespace korvex
