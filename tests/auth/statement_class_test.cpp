#include "auth/statement_class.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(StatementClassTest, Table) {
  struct Case {
    const char* sql;
    const char* role;
  };
  const Case cases[] = {
      {"   select * from t", "read"},
      {"SHOW TABLES", "read"},
      {"EXPLAIN DELETE FROM t", "read"},
      {"DESCRIBE t", "read"},
      {"DESC t", "read"},
      {"WITH x AS (SELECT 1) SELECT * FROM x", "read"},
      {"BEGIN", "read"},
      {"COMMIT", "read"},
      {"ROLLBACK", "read"},
      {"INSERT INTO t VALUES (1)", "write"},
      {"update t set a = 1", "write"},
      {"DELETE FROM t", "write"},
      {"REPLACE INTO t VALUES (1)", "write"},
      {"MERGE INTO t USING s ON true", "write"},
      {"SELECT nextval('s')", "write"},
      {"WITH x AS (DELETE FROM t RETURNING *) SELECT * FROM x", "write"},
      {"CREATE TABLE t (a INT)", "ddl"},
      {"DROPX", "ddl"},
      {"drop table t", "ddl"},
      {"ALTER TABLE t ADD b INT", "ddl"},
      {"TRUNCATE t", "ddl"},
      {"RENAME TABLE a TO b", "ddl"},
      {"GRANT ALL ON t TO x", "ddl"},
      {"REVOKE ALL ON t FROM x", "ddl"},
      // Comments are looked past, however they are written.
      {"/* x */ DROP TABLE t", "ddl"},
      {"-- note\nDROP TABLE t", "ddl"},
      {"# note\nDROP TABLE t", "ddl"},
      {"/* a */ -- b\n  /* c */ INSERT INTO t VALUES (1)", "write"},
      {"DR/**/OP TABLE t", "write"},  // unknown: two words once the comment is a blank
      {"\"DROP\" TABLE t", "ddl"},     // identifier quotes are dropped by the executors
      // Unknown statements need write.
      {"DESC", "write"},
      {"VACUUM", "write"},
      {"SET x = 1", "write"},
      {"PRAGMA foo", "write"},
      {"ENDLESS", "write"},
      // Several statements: the strictest wins.
      {"SELECT 1; DROP TABLE t", "ddl"},
      {"SELECT ';DROP'", "read"},
      {"", ""},
      {"  -- only a comment", ""},
      {"/* unterminated", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlOperationRole(c.sql), c.role) << c.sql;
}

// PostgreSQL literals and comments that the plain reading takes for something else: what a $$
// body, an E'...' literal or a nested comment holds is hidden, and what follows them is not.
// A text of unknown flavour still takes the stricter reading.
TEST(StatementClassTest, PostgresLexicalRules) {
  struct Case {
    const char* sql;
    const char* pgRole;
    const char* anyFlavourRole;
  };
  const Case cases[] = {
      {"SELECT $$it's$$; DROP TABLE t", "ddl", "ddl"},
      {"SELECT $$'$$, nextval('s')", "write", "write"},
      {"SELECT $$ -- $$, nextval('s')", "write", "write"},
      {"SELECT $$--$$; DROP TABLE t", "ddl", "ddl"},
      {"SELECT $q$ it's -- $q$; INSERT INTO t VALUES (1)", "write", "write"},
      {"SELECT $q$; DROP TABLE t; $q$", "read", "ddl"},
      {"WITH x AS (SELECT $$DROP TABLE t$$ AS s) SELECT * FROM x", "read", "ddl"},
      {"SELECT E'\\' ; DROP TABLE t; -- '", "read", "ddl"},
      {"SELECT E'\\''; DROP TABLE t", "ddl", "ddl"},
      {"/* /* nested */ DROP TABLE t */ SELECT 1", "read", "ddl"},
      {"SELECT \"nextval\"('s')", "write", "write"},
      {"-- $$\nDELETE FROM t", "write", "write"},
      {"SELECT '$$'; DELETE FROM t; SELECT '$$'", "write", "write"},
      {"SELECT $$ unterminated; DROP TABLE t", "read", "ddl"},
      {"SELECT (1; DROP TABLE t", "ddl", "ddl"},
      {";; -- nothing", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pgOperationRole(c.sql), c.pgRole) << c.sql;
    EXPECT_EQ(sqlOperationRole(c.sql), c.anyFlavourRole) << c.sql;
  }
}

}  // namespace
}  // namespace korvex
