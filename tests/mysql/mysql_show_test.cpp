// SHOW and DESCRIBE answered from the catalog.
#include "mysql/mysql_show.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/mysql_entry.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// The fixture gives orders an auto-increment key and a two-column unique index. The extra table
// __internal shows that such names are still listed.
class MySQLShowTest : public sqltest::SqlDbTest {
 protected:
  MySQLShowTest() : SqlDbTest("mysql_show.kvx") {
    mustRun("CREATE TABLE orders (id INT PRIMARY KEY AUTO_INCREMENT, customer TEXT NOT NULL, total FLOAT)");
    mustRun("CREATE UNIQUE INDEX uq_orders ON orders (customer, total)");
    mustRun("CREATE TABLE __internal (x INT)");
  }
  std::string json(std::string_view sql) {
    Result<StatementResult> r = ExecSQLWithMySQL(dispatcher_, *db_, sql, {});
    if (!r) return "error: " + r.error().message();
    return r->toJson().value();
  }
};

// As the cases show, SHOW TABLES ignores its LIKE pattern ('zzz%' still lists both tables) and
// FULL, and lists names in byte order. A database qualifier is dropped.
TEST_F(MySQLShowTest, AnswersEachStatementAsRows) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const std::string columns =
      R"({"columns":["Field","Type","Null","Key","Default","Extra"],"rows":[["id","INT","YES","PRI",null,"auto_increment"],["customer","TEXT","NO","",null,""],["total","FLOAT","YES","",null,""]],"type":"select"})";
  // A missing table gives an empty DESCRIBE but an error from SHOW CREATE TABLE. SHOW INDEX gives
  // uq_orders a single row, naming customer only. SHOW COLUMNS accepts FROM but not IN.
  const std::vector<Case> cases = {
      {"SHOW TABLES LIKE 'zzz%'", R"({"columns":["Tables_in_db"],"rows":[["__internal"],["orders"]],"type":"select"})"},
      {"show full tables", R"({"columns":["Tables_in_db"],"rows":[["__internal"],["orders"]],"type":"select"})"},
      {"DESCRIBE orders", columns},
      {"SHOW COLUMNS FROM `shop`.`orders`", columns},
      {"desc `orders`;", columns},
      {"DESCRIBE missing", R"({"columns":["Field","Type","Null","Key","Default","Extra"],"rows":[],"type":"select"})"},
      {"SHOW INDEX FROM orders",
       R"({"columns":["Table","Non_unique","Key_name","Column_name"],"rows":[["orders",0,"uq_orders","customer"]],"type":"select"})"},
      {"SHOW CREATE TABLE orders",
       "{\"columns\":[\"Table\",\"Create Table\"],\"rows\":[[\"orders\",\"CREATE TABLE `orders` (\\n  `id` INT "
       "AUTO_INCREMENT PRIMARY KEY,\\n  `customer` TEXT NOT NULL,\\n  `total` FLOAT\\n) ENGINE=Korvex DEFAULT "
       "CHARSET=utf8mb4\"]],\"type\":\"select\"}"},
      {"SHOW VARIABLES LIKE 'sql_mode'", R"({"columns":["Variable_name","Value"],"rows":[],"type":"select"})"},
      {"SHOW COLUMNS IN orders", "error: SHOW COLUMNS: missing table name"},
      {"SHOW INDEX", "error: SHOW INDEX: missing table name"},
      {"SHOW CREATE TABLE missing", "error: no such table: missing"},
      {"SHOW GLOBAL VARIABLES", "error: unsupported SHOW statement: SHOW GLOBAL VARIABLES"},
      {"SHOW PROCESSLIST", "error: unsupported SHOW statement: SHOW PROCESSLIST"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.sql), c.want) << c.sql;
}

// The name is the part after the last dot, ending at ';'. The keyword must be a whole word, so
// FROMAGE finds nothing. Backticks are kept as they are.
TEST(MySQLExtractObject, FindsTheNameAfterAKeyword) {
  EXPECT_EQ(mysqlExtractObjectAfter("SHOW COLUMNS FROM db.t;", {"FROM"}), "t");
  EXPECT_EQ(mysqlExtractObjectAfter("DESC t", {"FROM", "DESCRIBE", "DESC"}), "t");
  EXPECT_EQ(mysqlExtractObjectAfter("SHOW COLUMNS FROMAGE t", {"FROM"}), "");
  EXPECT_EQ(mysqlExtractObjectAfter("SHOW CREATE TABLE `Orders`", {"TABLE"}), "`Orders`");
}

}  // namespace
}  // namespace korvex
