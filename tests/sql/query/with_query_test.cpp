// Plain WITH rewritten into derived tables, and the reference substitution views share with it.
#include "sql/query/with_query.h"

#include <gtest/gtest.h>

#include <string>

#include "sql/query/with_substitute.h"

namespace korvex {
namespace {

TEST(WithQueryTest, DesugarsIntoDerivedTables) {
  struct Case {
    const char* sql;
    const char* want;
  };
  const Case cases[] = {
      {"WITH t AS (SELECT 1 AS x) SELECT * FROM t", "SELECT * FROM (SELECT 1 AS x) AS t"},
      // A later query receives the earlier ones; the outer query receives both.
      {"WITH a AS (SELECT id FROM u), b AS (SELECT id FROM a) SELECT * FROM b JOIN a ON b.id = a.id",
       "SELECT * FROM (SELECT id FROM (SELECT id FROM u) AS a) AS b JOIN (SELECT id FROM u) AS a ON b.id = a.id"},
      // Letter case of references folds; the alias is the reference's own, else the name as
      // defined.
      {"with T as (select 1 as x) select * from t x JOIN\n T ON 1 = 1 JOIN t AS \"Y\" ON 1 = 1 JOIN t as z WHERE 1 = 1",
       "select * from (select 1 as x) AS x JOIN\n (select 1 as x) AS T ON 1 = 1 JOIN (select 1 as x) AS \"Y\" ON 1 = 1 "
       "JOIN (select 1 as x) AS z WHERE 1 = 1"},
      // Only names right after FROM or JOIN, and only whole names outside quotes and schemas.
      {"WITH t AS (SELECT 1 AS x) SELECT * FROM t_2, t JOIN public.t ON 1 = 1 JOIN \"t\" ON 1 = 1",
       "SELECT * FROM t_2, t JOIN public.t ON 1 = 1 JOIN \"t\" ON 1 = 1"},
      // A literal may hold parentheses and FROM t without being cut or rewritten.
      {"WITH t AS (SELECT ')' AS p) SELECT p, 'FROM t' FROM t", "SELECT p, 'FROM t' FROM (SELECT ')' AS p) AS t"},
      // A query's own name in its body, and a later query's name, stay table names.
      {"WITH a AS (SELECT * FROM b), b AS (SELECT * FROM a) SELECT * FROM a",
       "SELECT * FROM (SELECT * FROM b) AS a"},
      {"WITH t AS(SELECT 2 AS y) SELECT y FROM t", "SELECT y FROM (SELECT 2 AS y) AS t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Result<std::optional<std::string>> got = desugarWithClause(c.sql);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, c.want);
  }
}

TEST(WithQueryTest, OtherFormsAreRefusedOrLeftAlone) {
  for (const char* sql : {"SELECT 1", "WITHDRAW", "  select * FROM with_t"}) {
    Result<std::optional<std::string>> got = desugarWithClause(sql);
    ASSERT_TRUE(got.has_value()) << sql;
    EXPECT_FALSE(got->has_value()) << sql;
  }
  for (const char* sql : {
           "WITH t(x) AS (SELECT 1) SELECT * FROM t",     // column list
           "WITH t AS (VALUES (1)) SELECT * FROM t",      // body not a SELECT
           "WITH t AS (SELECT 1) DELETE FROM u",          // data-changing final statement
           "WITH t AS (SELECT 1)",                        // no final statement
           "WITH t AS (SELECT ')' SELECT * FROM t",       // unbalanced
           "WITH AS (SELECT 1) SELECT 1",                 // no name
       }) {
    Result<std::optional<std::string>> got = desugarWithClause(sql);
    ASSERT_FALSE(got.has_value()) << sql;
    EXPECT_TRUE(got.error().message().starts_with("WITH: only WITH name AS (SELECT")) << got.error().message();
  }
  Result<std::optional<std::string>> twice = desugarWithClause("WITH a AS (SELECT 1), A AS (SELECT 2) SELECT * FROM a");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().message(), "WITH query name \"A\" specified more than once");
}

TEST(WithQueryTest, SplitKeepsBodiesAndFinalQuery) {
  std::optional<WithSplit> split = splitTopLevelWith("WITH a AS ( SELECT 1 ) , b AS (SELECT (2)) SELECT * FROM b");
  ASSERT_TRUE(split.has_value());
  ASSERT_EQ(split->defs.size(), 2u);
  EXPECT_EQ(split->defs[0].name, "a");
  EXPECT_EQ(split->defs[0].subquery, "SELECT 1");
  EXPECT_EQ(split->defs[1].subquery, "SELECT (2)");
  EXPECT_EQ(split->outer, "SELECT * FROM b");
}

// Each query naming the previous one twice doubles the text: thirty levels would make gigabytes.
TEST(WithQueryTest, ExponentialRewritingIsRefused) {
  std::string sql = "WITH q0 AS (SELECT 1 AS x)";
  for (int i = 1; i <= 30; ++i) {
    sql += ", q" + std::to_string(i) + " AS (SELECT * FROM q" + std::to_string(i - 1) + " JOIN q" +
           std::to_string(i - 1) + " ON 1 = 1)";
  }
  sql += " SELECT * FROM q30";
  Result<std::optional<std::string>> got = desugarWithClause(sql);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("WITH: the rewritten query would exceed 4194304 bytes"))
      << got.error().message();

  // Ten levels stay well inside the budget.
  std::string small = "WITH q0 AS (SELECT 1 AS x)";
  for (int i = 1; i <= 10; ++i) {
    small += ", q" + std::to_string(i) + " AS (SELECT * FROM q" + std::to_string(i - 1) + " JOIN q" +
             std::to_string(i - 1) + " ON 1 = 1)";
  }
  small += " SELECT * FROM q10";
  Result<std::optional<std::string>> fits = desugarWithClause(small);
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_GT((*fits)->size(), size_t{1} << 14);
}

TEST(WithSubstituteTest, WholeWordsAndBudget) {
  EXPECT_EQ(indexWholeWord("vx v_1 v", "v"), 7);
  EXPECT_EQ(indexWholeWord("(v)", "v"), 1);
  EXPECT_EQ(indexWholeWord("v v", "v", 1), 2);
  EXPECT_EQ(indexWholeWord("V", "v"), -1);  // bytes compared exactly
  EXPECT_EQ(indexWholeWord("abc", ""), -1);
  EXPECT_TRUE(mentionsIdentifier("SELECT 'Nums'", "nums"));
  EXPECT_FALSE(mentionsIdentifier("SELECT numsx FROM t", "nums"));

  EXPECT_EQ(substituteCTERef("SELECT * FROM v", "v", "SELECT 1", 100), "SELECT * FROM (SELECT 1) AS v");
  EXPECT_EQ(substituteCTERef("SELECT * FROM v", "v", "SELECT 1", 20), std::nullopt);
  EXPECT_EQ(substituteCTERef("SELECT * FROM v.w JOIN vv ON 1 = 1", "v", "SELECT 1"),
            "SELECT * FROM v.w JOIN vv ON 1 = 1");
}

}  // namespace
}  // namespace korvex
