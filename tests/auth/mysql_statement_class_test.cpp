// The role a statement for the MySQL entry needs: read after MySQL's comments, with the statements
// that entry only acknowledges counted as reads.
#include <gtest/gtest.h>

#include "auth/statement_class.h"

namespace korvex {
namespace {

TEST(MySQLStatementClassTest, Table) {
  struct Case {
    const char* sql;
    const char* role;
  };
  const Case cases[] = {
      {"SELECT * FROM `t`", "read"},
      {"SHOW FULL TABLES", "read"},
      // Acknowledged without running anything.
      {"SET NAMES utf8mb4", "read"},
      {"set autocommit = 0", "read"},
      {"USE shop", "read"},
      {"LOCK TABLES t WRITE", "read"},
      {"SELECT LAST_INSERT_ID()", "read"},
      {"ROLLBACK", "read"},
      // Writes and schema changes, past comments of every MySQL form.
      {"REPLACE INTO t VALUES (1)", "write"},
      {"INSERT IGNORE INTO t VALUES (1)", "write"},
      {"# note\nDELETE FROM t", "write"},
      {"/*! SELECT */ DELETE FROM t", "write"},
      {"/* /* */ DROP TABLE t */ SELECT 1", "ddl"},
      {"-- x\nCREATE TABLE t (a INT) ENGINE=InnoDB", "ddl"},
      {"DROP TABLE IF EXISTS `a`, `b`", "ddl"},
      // A literal that MySQL ends with an escaped quote hides nothing.
      {"SELECT 'a\\'; DELETE FROM t; -- '", "write"},
      {"SELECT 1; DROP TABLE t", "ddl"},
      {"  -- only a comment", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mysqlOperationRole(c.sql), c.role) << c.sql;
  // The PostgreSQL reading keeps refusing what it does not know.
  EXPECT_EQ(sqlOperationRole("SET NAMES utf8mb4"), "write");
}

}  // namespace
}  // namespace korvex
