// The read-only guard: which texts only read.
#include <gtest/gtest.h>

#include "api/read_only_sql.h"

namespace korvex {
namespace {

constexpr const char* kOnlyReads = "only SELECT/SHOW/EXPLAIN/DESCRIBE/WITH statements are allowed in a read-only session";

TEST(ReadOnlySQL, Refusals) {
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * FROM t", ""},
      {"  select 1 ;; ; ", ""},
      {"(SELECT 1) UNION (SELECT 2)", ""},
      {"WITH x AS (SELECT 1) SELECT * FROM x", ""},
      {"SHOW TABLES", ""},
      {"DESC t", ""},
      {"EXPLAIN SELECT 1", ""},
      {"SELECT 'drop table t; insert' FROM t", ""},  // words inside literals do not count
      {"SELECT \"insert\" FROM t -- delete\n", ""},
      {"SELECT 1 /* update */", ""},
      {"SELECT updated_at, created FROM t", ""},  // whole words only
      {"", "empty query"},
      {" \n ", "empty query"},
      {"SELECT 1; DROP TABLE t", "multiple statements are not allowed in a read-only session"},
      {"SELECT 'it''s'; SELECT 2", "multiple statements are not allowed in a read-only session"},
      {"DROP TABLE t", kOnlyReads},
      {"insert into t values (1)", kOnlyReads},
      {"BEGIN", kOnlyReads},
      {"COMMIT", kOnlyReads},
      {"/* x */ DELETE FROM t", kOnlyReads},
      {"WITH x AS (SELECT 1) DELETE FROM t", "statement contains a disallowed keyword \"DELETE\" for a read-only session"},
      {"SELECT * INTO backup FROM t", "statement contains a disallowed keyword \"INTO\" for a read-only session"},
      {"EXPLAIN UPDATE t SET a = 1", "statement contains a disallowed keyword \"UPDATE\" for a read-only session"},
      {"SELECT nextval('s')", "statement calls nextval or setval, which change a sequence"},
      {"SELECT SETVAL ('s', 5)", "statement calls nextval or setval, which change a sequence"},
  };
  for (const auto& [sql, reason] : cases) EXPECT_EQ(readOnlySQLRefusal(sql), reason) << sql;
}

TEST(ReadOnlySQL, MaskKeepsLengthAndPlainText) {
  const std::string sql = "SELECT 'a\\'b', `c``d`, \"e\" -- f\nFROM t /* g */ WHERE x = 1 /* open";
  const std::string masked = maskLiteralsAndComments(sql);
  ASSERT_EQ(masked.size(), sql.size());
  EXPECT_EQ(masked, "SELECT       ,       ,         \nFROM t         WHERE x = 1        ");
}

}  // namespace
}  // namespace korvex
