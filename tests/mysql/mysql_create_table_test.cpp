// MySQL CREATE TABLE translated onto the engine's table definitions.
#include "mysql/mysql_create_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/mysql_entry.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Each statement goes through the MySQL entry with no parameters, so the dialect is translated
// before the engine sees it; the database lives in its own file.
class MySQLCreateTableTest : public sqltest::SqlDbTest {
 protected:
  MySQLCreateTableTest() : SqlDbTest("mysql_create.kvx") {}
  Result<StatementResult> run(std::string_view sql) override { return ExecSQLWithMySQL(dispatcher_, *db_, sql, {}); }
  // Returns one string per unique index and skips the others. A multi-column index gives its
  // Columns joined by commas, so UNIQUE KEY uq (b, c) yields "b,c". When Columns is empty, the
  // single Column field is used instead.
  std::vector<std::string> uniqueIndexes(std::string_view table) {
    std::vector<std::string> out;
    for (const IndexMeta& i : db_->ListIndexes(table)) {
      if (!i.Unique) continue;
      std::string cols;
      for (const std::string& c : i.Columns) cols += (cols.empty() ? "" : ",") + c;
      out.push_back(cols.empty() ? i.Column : cols);
    }
    return out;
  }
};

// In these cases integer types map to INT, DOUBLE and DECIMAL to FLOAT, and date, ENUM and VARCHAR
// to TEXT. Charset, collation, COMMENT, ON UPDATE and UNSIGNED are dropped. An AUTO_INCREMENT or
// SERIAL column also gains PRIMARY KEY, and the order of the remaining options is kept.
TEST(MySQLColumnDef, MapsTypesAndKeepsTheEngineOptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a TINYINT(1)", "a INT"},
      {"b BOOLEAN NOT NULL", "b BOOL NOT NULL"},
      {"c DOUBLE PRECISION", "c FLOAT"},
      {"d DECIMAL(10, 2) UNSIGNED", "d FLOAT"},
      {"e DATETIME DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP", "e TEXT DEFAULT CURRENT_TIMESTAMP"},
      {"f ENUM('x', 'y') NOT NULL DEFAULT 'x' COMMENT 'kind'", "f TEXT NOT NULL DEFAULT 'x'"},
      {"id SERIAL", "id INT PRIMARY KEY AUTO_INCREMENT"},
      {"id BIGINT UNSIGNED NOT NULL AUTO_INCREMENT", "id INT PRIMARY KEY AUTO_INCREMENT NOT NULL"},
      {"n INT DEFAULT 0", "n INT DEFAULT 0"},
      {"m VARCHAR(100) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin UNIQUE", "m TEXT UNIQUE"},
      {"k INT REFERENCES p(id)", "k INT REFERENCES p(id)"},
  };
  for (const auto& [def, want] : cases) EXPECT_EQ(mysqlNormalizeColumnDef(def), want) << def;
}

TEST_F(MySQLCreateTableTest, CreatesTheTableWithItsKeysAndUniqueIndexes) {
  // Table and column names come out lowercased, and each original spelling stays as the last field
  // of describeColumns. KEY and FULLTEXT create no unique index, so only Email's UNIQUE is listed.
  mustRun("CREATE TABLE `Users` (`Id` INT AUTO_INCREMENT, `Name` VARCHAR(50) NOT NULL COMMENT 'who', "
          "`Email` VARCHAR(100) UNIQUE, KEY idx_name (`Name`), FULLTEXT (Name)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  EXPECT_EQ(describeColumns("users"), (std::vector<std::string>{"id INT PA Id", "name TEXT N Name", "email TEXT  Email"}));
  EXPECT_EQ(uniqueIndexes("users"), (std::vector<std::string>{"email"}));
}

TEST_F(MySQLCreateTableTest, KeepsATableLevelPrimaryKeyAndCompositeUniqueKeys) {
  // The schema qualifier shop. is dropped, and the table-level PRIMARY KEY marks both a and b.
  mustRun("CREATE TABLE shop.pairs (a INT NOT NULL, b INT NOT NULL, c TEXT, PRIMARY KEY (`a`, `b`), "
          "UNIQUE KEY uq (b, c))");
  std::vector<std::string> cols = describeColumns("pairs");
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0].substr(0, 8), "a INT PN");
  EXPECT_EQ(cols[1].substr(0, 8), "b INT PN");
  mustRun("INSERT INTO pairs (a, b, c) VALUES (1, 1, 'x')");
  // The insert is refused because it repeats (a, b) = (1, 1) under the composite primary key.
  EXPECT_FALSE(run("INSERT INTO pairs (a, b, c) VALUES (1, 1, 'y')"));
  // Here (a, b) is new, but (b, c) = (1, 'x') repeats the composite unique key uq.
  EXPECT_FALSE(run("INSERT INTO pairs (a, b, c) VALUES (2, 1, 'x')"));
}

TEST_F(MySQLCreateTableTest, AnswersAndRefusesAsDocumented) {
  mustRun("CREATE TABLE t (a INT)");
  // IF NOT EXISTS on an existing table succeeds with existed true and affected 0, while the plain
  // repeat below fails.
  Result<StatementResult> again = run("CREATE TABLE IF NOT EXISTS t (a INT)");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->toJson().value(),
            R"({"affected":0,"created":"t","existed":true,"notice":"table already exists","type":"exec"})");
  EXPECT_FALSE(run("CREATE TABLE t (a INT)"));
  EXPECT_EQ(runError("CREATE TABLE create (a INT)"), "bad CREATE TABLE syntax: unexpected keyword \"create\" as table name");
  EXPECT_EQ(runError("CREATE TABLE (a INT)"), "bad CREATE TABLE: missing table name");
  EXPECT_EQ(runError("CREATE TABLE t2 a INT"), "bad CREATE TABLE syntax");
  EXPECT_EQ(runError("CREATE TABLE t3 (a INT) AS SELECT 1"), "CREATE TABLE … SELECT is not supported");
}

TEST_F(MySQLCreateTableTest, KeepsForeignKeysAndDefaults) {
  mustRun("CREATE TABLE parent (id INT PRIMARY KEY)");
  mustRun("CREATE TABLE child (id INT PRIMARY KEY, parent_id INT REFERENCES parent(id), n INT DEFAULT 0, "
          "CONSTRAINT pos CHECK (n >= 0))");
  std::optional<TableSchema> child = schema("child");
  ASSERT_TRUE(child);
  ASSERT_EQ(child->ForeignKeys.size(), 1u);
  EXPECT_EQ(child->ForeignKeys[0].RefTable, "parent");
  EXPECT_EQ(child->Checks.size(), 1u);
  // The omitted column n takes its DEFAULT 0, which shows up in the returned row's JSON.
  Result<StatementResult> r = run("INSERT INTO child (id) VALUES (3)");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_NE(r->toJson().value().find(R"("n":0)"), std::string::npos) << r->toJson().value();
}

}  // namespace
}  // namespace korvex
