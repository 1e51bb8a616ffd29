// What the MySQL entry answers itself, the rewrites it makes before the dispatcher, and the
// recognition of MySQL-flavoured text.
#include "mysql/mysql_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/mysql_entry.h"

namespace korvex {
namespace {

// ROLLBACK must end at a word boundary: ROLLBACKX fails, and so does AND CHAIN, while WORK and TO
// SAVEPOINT are accepted.
TEST(MySQLRouting, RecognisesRollbackAndNoOps) {
  for (std::string_view s : {"ROLLBACK", "ROLLBACK WORK", "ROLLBACK TO SAVEPOINT S1"}) EXPECT_TRUE(mysqlIsRollback(s)) << s;
  for (std::string_view s : {"ROLLBACK AND CHAIN", "ROLLBACKX"}) EXPECT_FALSE(mysqlIsRollback(s)) << s;
  // Transaction control, session SET NAMES, table locks and maintenance statements are all treated
  // as no-ops.
  for (std::string_view s : {"BEGIN", "COMMIT AND NO CHAIN", "START TRANSACTION READ ONLY", "SET NAMES UTF8MB4",
                             "LOCK TABLES T WRITE", "UNLOCK TABLES", "FLUSH PRIVILEGES", "CHECK TABLE T", "RESET QUERY CACHE"}) {
    EXPECT_TRUE(mysqlIsNoOp(s)) << s;
  }
  // A bare SET, a named BEGIN TRANSACTION and the word SETTINGS are not no-ops. The first keyword
  // needs its expected continuation and a word boundary.
  for (std::string_view s : {"SET", "BEGIN TRANSACTION X", "SELECT 1", "SETTINGS"}) EXPECT_FALSE(mysqlIsNoOp(s)) << s;
}

// Only the bare call is recognised. Blanks may surround the parentheses or trail the statement.
TEST(MySQLRouting, RecognisesOnlyTheBareLastInsertIDSelect) {
  for (std::string_view s : {"SELECT LAST_INSERT_ID()", "SELECT LAST_INSERT_ID ( )", "SELECT  LAST_INSERT_ID()  "}) {
    EXPECT_TRUE(mysqlIsLastInsertIDOnly(s)) << s;
  }
  // An alias, a second column, a FROM clause, or SELECT run into the function name all leave the
  // statement for the normal path.
  for (std::string_view s : {"SELECT LAST_INSERT_ID() AS ID", "SELECT LAST_INSERT_ID(), 1", "SELECTLAST_INSERT_ID()",
                             "SELECT LAST_INSERT_ID() FROM T"}) {
    EXPECT_FALSE(mysqlIsLastInsertIDOnly(s)) << s;
  }
}

// MySQL's "LIMIT offset, count" becomes "LIMIT count OFFSET offset", e.g. 10, 20 → 20 OFFSET 10.
// The rewrite reaches subqueries and leaves quoted text and the standard form alone.
TEST(MySQLRouting, RewritesLimitOffsetCount) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT * FROM t LIMIT 10, 20", "SELECT * FROM t LIMIT 20 OFFSET 10"},
      {"SELECT * FROM t LIMIT 10,20", "SELECT * FROM t LIMIT 20 OFFSET 10"},
      {"SELECT * FROM t LIMIT 20 OFFSET 10", "SELECT * FROM t LIMIT 20 OFFSET 10"},
      {"SELECT * FROM t LIMIT 5", "SELECT * FROM t LIMIT 5"},
      {"SELECT * FROM (SELECT * FROM t LIMIT 1, 2) s LIMIT 3, 4",
       "SELECT * FROM (SELECT * FROM t LIMIT 2 OFFSET 1) s LIMIT 4 OFFSET 3"},
      {"SELECT 'LIMIT 1, 2' FROM t", "SELECT 'LIMIT 1, 2' FROM t"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mysqlNormalizeLimit(in), want) << in;
}

// DROP INDEX loses its ON table part, and CREATE INDEX loses a USING method whether it comes
// before or after ON.
TEST(MySQLRouting, RewritesIndexStatements) {
  EXPECT_EQ(mysqlNormalizeDropIndex("DROP INDEX idx_a ON t"), "DROP INDEX idx_a");
  EXPECT_EQ(mysqlNormalizeDropIndex("DROP INDEX idx_a"), "DROP INDEX idx_a");
  EXPECT_EQ(mysqlNormalizeCreateIndex("CREATE INDEX i ON t (a) USING BTREE"), "CREATE INDEX i ON t (a)");
  EXPECT_EQ(mysqlNormalizeCreateIndex("CREATE INDEX i USING hash ON t (a)"), "CREATE INDEX i ON t (a)");
}

// A statement counts as MySQL when it has backtick names, ON DUPLICATE KEY, INSERT IGNORE, REPLACE
// INTO, SHOW, USE, DESC/DESCRIBE, or ENGINE / AUTO_INCREMENT table options.
TEST(MySQLRouting, LooksLikeMySQL) {
  for (std::string_view s : {"SELECT `a` FROM t", "INSERT INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a = 2",
                             "  insert ignore into t values (1)", "REPLACE INTO t VALUES (1)", "show full tables",
                             "SHOW CREATE TABLE t", "use shop", "DESC t", "describe t",
                             "CREATE TABLE t (a INT) ENGINE=InnoDB", "CREATE TABLE t (a INT) AUTO_INCREMENT = 5",
                             // blanks are space, tab, line feed, form feed and carriage return
                             "\f\r\nSHOW\tINDEX FROM t", "SHOW FULL\nCOLUMNS FROM t", "show keys;",
                             "CREATE TABLE t (a INT) engine \n=\t x", "CREATE TABLE t (a INT)auto_increment=1",
                             // letters fold as Unicode folds them: long s and the Kelvin sign
                             "\xC5\xBFHOW TABLES", "SHOW \xE2\x84\xAA" "EYS", "USE \xC5\xBFhop",
                             // a word ending in a folded letter is bounded by a word character only
                             "SHOW TABLE\xC5\xBF" "9"}) {
    EXPECT_TRUE(looksLikeMySQL(s)) << s;
  }
  // Vertical tab is not a blank, so "\vSHOW" fails. SHOW forms outside the known set fail, and so
  // does text that only appears inside a string, a comment or an identifier (my_engine). ENGINE or
  // AUTO_INCREMENT needs a value of the right kind after '='.
  for (std::string_view s : {"SELECT * FROM t", "INSERT INTO t VALUES (1) ON CONFLICT DO NOTHING", "SHOW search_path",
                             "SELECT 'engine' FROM t", "DESC", "CREATE TABLE t (id SERIAL)", "SELECT replace('a','b','c')",
                             "\vSHOW TABLES", "SHOW INDEXES FROM t", "SHOW FULL PROCESSLIST", "SHOWTABLES",
                             "INSERT IGNORED INTO t VALUES (1)", "USE (x)", "DESCRIBE", "SHOW TABLE\xC5\xBF",
                             "SHOW TABLE\xC5\xBF (x)", "CREATE TABLE t (my_engine=x)", "CREATE TABLE t () ENGINE = -",
                             "CREATE TABLE t () AUTO_INCREMENT = x", "SELECT 1 -- SHOW TABLES"}) {
    EXPECT_FALSE(looksLikeMySQL(s)) << s;
  }
}

}  // namespace
}  // namespace korvex
