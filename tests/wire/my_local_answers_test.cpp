// The housekeeping queries a MySQL connection answers itself, and the ones it must leave to SQL.
#include "wire/mysql/my_local_answers.h"

#include <gtest/gtest.h>

namespace korvex::mywire {
namespace {

using Kind = LocalAnswer::Kind;

TEST(MyLocalAnswersTest, AnswersOnlyWholeHousekeepingStatements) {
  struct Case {
    std::string_view sql;
    Kind kind;
    std::vector<std::string> columns;
    std::vector<std::string> values;
  };
  // Only whole statements are answered. Aliases rename the column, qualified variables keep their
  // full name, and DATABASE() returns the current database passed to mysqlLocalAnswer. A statement
  // with any other text after it, such as FROM, an operator or a comment, gives Kind::None.
  const Case cases[] = {
      {"", Kind::Ok, {}, {}},
      {"  ;", Kind::Ok, {}, {}},
      {"SET NAMES utf8mb4", Kind::Ok, {}, {}},
      {"set autocommit=0", Kind::Ok, {}, {}},
      {"SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE", Kind::None, {}, {}},
      {"select @@version_comment limit 1", Kind::Row, {"@@version_comment"}, {"Korvex MySQL-compatible endpoint"}},
      {"SELECT @@autocommit;", Kind::Row, {"@@autocommit"}, {"1"}},
      {"SELECT @@session.sql_mode", Kind::Row, {"@@session.sql_mode"}, {""}},
      {"SELECT @@max_allowed_packet AS m, @@tx_isolation", Kind::Row, {"m", "@@tx_isolation"},
       {"67108864", "READ-COMMITTED"}},
      {"SELECT DATABASE()", Kind::Row, {"DATABASE()"}, {"shop"}},
      {"select database() as name", Kind::Row, {"name"}, {"shop"}},
      {"SELECT VERSION()", Kind::Row, {"VERSION()"}, {"8.0.30-Korvex"}},
      {"SELECT CURRENT_USER()", Kind::Row, {"CURRENT_USER()"}, {"korvex@localhost"}},
      {"SELECT FOUND_ROWS()", Kind::Row, {"FOUND_ROWS()"}, {"0"}},
      {"SELECT 1", Kind::Row, {"1"}, {"1"}},
      {"USE `shop`", Kind::Use, {}, {"shop"}},
      {"use 'shop';", Kind::Use, {}, {"shop"}},
      {"USE shop", Kind::Use, {}, {"shop"}},
      {"USE", Kind::UseWithoutName, {}, {}},
      // Statements that only mention a housekeeping word run as SQL.
      {"INSERT INTO notes VALUES ('ask current_user')", Kind::None, {}, {}},
      {"SELECT CURRENT_USER() FROM t", Kind::None, {}, {}},
      {"SELECT @@version, name FROM t", Kind::None, {}, {}},
      {"SELECT 'x @@version'", Kind::None, {}, {}},
      {"SELECT FOUND_ROWS() + 1", Kind::None, {}, {}},
      {"SELECT 1 FROM t", Kind::None, {}, {}},
      {"SELECT VERSION() /* c */", Kind::None, {}, {}},
      {"SELECT COUNT(*)", Kind::None, {}, {}},
      {"USERS", Kind::None, {}, {}},
      {"SETTLE", Kind::None, {}, {}},
  };
  for (const Case& c : cases) {
    // "shop" is the current database; it is the value DATABASE() returns in the cases.
    const LocalAnswer got = mysqlLocalAnswer(c.sql, "shop");
    ASSERT_EQ(got.kind, c.kind) << c.sql;
    // For USE the name is unquoted from backticks or single quotes, and values[0] holds the
    // expected name.
    if (c.kind == Kind::Use) {
      EXPECT_EQ(got.database, c.values[0]) << c.sql;
    }
    // Only Row answers carry columns and values; Ok, None and UseWithoutName have nothing more to
    // compare.
    if (c.kind != Kind::Row) continue;
    EXPECT_EQ(got.columns, c.columns) << c.sql;
    ASSERT_EQ(got.row.size(), c.values.size()) << c.sql;
    // Each value is compared as text, so numbers such as 67108864 are compared as their decimal
    // strings.
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(got.row[i].text(), c.values[i]) << c.sql;
  }
}

TEST(MyLocalAnswersTest, DisplayNameIsTheFileStem) {
  // An empty path gives the fixed name "korvex".
  EXPECT_EQ(mysqlDatabaseDisplayName(""), "korvex");
  EXPECT_EQ(mysqlDatabaseDisplayName("shop.kvx"), "shop");
  // The directory part is dropped as well as the suffix.
  EXPECT_EQ(mysqlDatabaseDisplayName("/data/x/sales.kvx"), "sales");
  // The suffix match is case-sensitive: ".KVX" is left in place.
  EXPECT_EQ(mysqlDatabaseDisplayName("notes.KVX"), "notes.KVX");
}

}  // namespace
}  // namespace korvex::mywire
