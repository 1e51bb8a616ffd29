/*
 * Tests the text helpers that the SQL dump is built from: picking the MySQL dialect from a flavour
 * name, quoting identifiers and string literals, mapping column types, rendering values and
 * writing a CREATE TABLE statement. Each helper takes the flavour string, so most cases are run
 * once for a PostgreSQL-style flavour and once for a MySQL one, and both results are checked.
 * col() builds a Column with only its name and type set, and the tests set the other fields before
 * use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "transfer/sql_dump_text.h"

namespace korvex {
namespace {

Column col(std::string name, std::string type) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  return c;
}

TEST(SqlDumpTextTest, FlavourChoice) {
  struct Case {
    std::string flavor;
    bool mysql;
  };
  // Case, surrounding spaces and a trailing newline are ignored, but only the names mysql and
  // mariadb count as MySQL. my-sql, mariadb10 and an empty string fall to the other dialect.
  for (const Case& c : std::vector<Case>{{"mysql", true}, {" MariaDB ", true}, {"MYSQL\n", true},
                                         {"my-sql", false}, {"postgres", false}, {"", false}, {"mariadb10", false}}) {
    EXPECT_EQ(isMySQLFlavor(c.flavor), c.mysql) << c.flavor;
  }
}

TEST(SqlDumpTextTest, Identifiers) {
  // PostgreSQL wraps a name in double quotes and doubles any double quote inside it, leaving
  // backticks alone. MySQL wraps in backticks and doubles backticks, leaving double quotes alone.
  EXPECT_EQ(dumpQuoteIdent("a\"b", "pg"), "\"a\"\"b\"");
  EXPECT_EQ(dumpQuoteIdent("a`b\"", "pg"), "\"a`b\"\"\"");
  EXPECT_EQ(dumpQuoteIdent("a`b\"", "mysql"), "`a``b\"`");
}

TEST(SqlDumpTextTest, StringLiterals) {
  struct Case {
    std::string text, pg, mysql;
  };
  // PostgreSQL only doubles single quotes and leaves backslashes and control characters raw, which
  // fits the standard_conforming_strings = on line in the pg header. MySQL backslash-escapes
  // quote, backslash, newline, carriage return and NUL, but leaves tab raw. Example: the text \'
  // becomes '\''' in pg and '\\\'' in MySQL.
  const std::vector<Case> cases = {
      {"it's", "'it''s'", "'it\\'s'"},
      {"ends\\", "'ends\\'", "'ends\\\\'"},
      {"a\nb\r\tc", "'a\nb\r\tc'", "'a\\nb\\r\tc'"},
      {std::string("n\0l", 3), std::string("'n\0l'", 5), "'n\\0l'"},
      {"  runs  of   spaces ", "'  runs  of   spaces '", "'  runs  of   spaces '"},
      {"\\'", "'\\'''", "'\\\\\\''"},
      {"", "''", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumpQuoteString(c.text, "postgresql"), c.pg) << c.text;
    EXPECT_EQ(dumpQuoteString(c.text, "mariadb"), c.mysql) << c.text;
  }
}

TEST(SqlDumpTextTest, ColumnTypes) {
  Column serial = col("id", "INT");
  serial.Default = "NEXTVAL('t_id_seq')";
  Column autoInc = col("id", "INT");
  autoInc.AutoInc = true;
  Column textKey = col("k", "VARCHAR");
  textKey.PrimaryKey = true;
  struct Case {
    Column c;
    std::string pg, mysql;
  };
  // An INT column with a NEXTVAL default, or with AutoInc set, becomes SERIAL in PostgreSQL but
  // stays INT in MySQL. Lower-case int is not recognised and falls to text. A VARCHAR primary key
  // becomes VARCHAR(255) in MySQL, while PostgreSQL uses text.
  const std::vector<Case> cases = {
      {serial, "SERIAL", "INT"},           {autoInc, "SERIAL", "INT"},
      {col("n", "INT"), "integer", "INT"}, {col("b", "BOOL"), "boolean", "TINYINT(1)"},
      {col("f", "FLOAT"), "double precision", "DOUBLE"},
      {col("t", "TEXT"), "text", "TEXT"},  {col("x", "int"), "text", "TEXT"},
      {textKey, "text", "VARCHAR(255)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dumpColumnType("", c.c), c.pg) << c.c.Name << " " << c.c.Type;
    EXPECT_EQ(dumpColumnType("mysql", c.c), c.mysql) << c.c.Name << " " << c.c.Type;
  }
}

TEST(SqlDumpTextTest, Values) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string type;
    Value v;
    std::string pg, mysql;
  };
  // INT values are cut toward zero (2.9 gives 2, -2.9 gives -2), numeric text is written bare and
  // other text is quoted. FLOAT uses a short exponent form (1000000 gives 1e+06), and non-finite
  // doubles become quoted 'Infinity' or 'NaN', while the texts inf and 0x10 stay quoted. For BOOL,
  // " Yes " is true but "2" is false, and MySQL writes 1 or 0. TEXT and BLOB render any value as
  // quoted text.
  const std::vector<Case> cases = {
      {"INT", Value(42.0), "42", "42"},
      {"INT", Value(2.9), "2", "2"},
      {"INT", Value(-2.9), "-2", "-2"},
      {"INT", Value(int64_t{-7}), "-7", "-7"},
      {"INT", Value("12"), "12", "12"},
      {"INT", Value("abc"), "'abc'", "'abc'"},
      {"FLOAT", Value(1000000.0), "1e+06", "1e+06"},
      {"FLOAT", Value(1.5e-7), "1.5e-07", "1.5e-07"},
      {"FLOAT", Value(0.1), "0.1", "0.1"},
      {"FLOAT", Value(int64_t{3}), "3", "3"},
      {"FLOAT", Value("2.5"), "2.5", "2.5"},
      {"FLOAT", Value("inf"), "'inf'", "'inf'"},
      {"FLOAT", Value("0x10"), "'0x10'", "'0x10'"},
      {"FLOAT", Value(inf), "'Infinity'", "'Infinity'"},
      {"FLOAT", Value(std::nan("")), "'NaN'", "'NaN'"},
      {"BOOL", Value(true), "TRUE", "1"},
      {"BOOL", Value(" Yes "), "TRUE", "1"},
      {"BOOL", Value("2"), "FALSE", "0"},
      {"BOOL", Value(0.0), "FALSE", "0"},
      {"TEXT", Value(1000000.0), "'1e+06'", "'1e+06'"},
      {"TEXT", Value("a'b\\"), "'a''b\\'", "'a\\'b\\\\'"},
      {"TEXT", Value(), "NULL", "NULL"},
      {"INT", Value(), "NULL", "NULL"},
      {"BLOB", Value(false), "'false'", "'false'"},
  };
  for (const Case& c : cases) {
    Column column = col("c", c.type);
    EXPECT_EQ(dumpValue(&c.v, "pg", column), c.pg) << c.type;
    EXPECT_EQ(dumpValue(&c.v, "mysql", column), c.mysql) << c.type;
  }
  // A null pointer renders as NULL, the same as a null Value.
  EXPECT_EQ(dumpValue(nullptr, "pg", col("c", "BOOL")), "NULL");
}

TEST(SqlDumpTextTest, CreateTable) {
  Column id = col("id", "INT");
  id.PrimaryKey = true;
  id.NotNull = true;
  id.Default = "nextval('t_id_seq')";
  Column name = col("name", "TEXT");
  name.NotNull = true;
  name.Default = "it's";
  Column on = col("on", "BOOL");
  on.Default = "yes";
  Column score = col("score", "FLOAT");
  score.Default = "1.5";
  const std::vector<Column> columns = {id, name, on, score};

  // In the PostgreSQL form, id's nextval default and its NOT NULL give way to SERIAL. Text
  // defaults are quoted in the dialect's style, the BOOL default yes becomes TRUE, and the key is
  // a separate closing PRIMARY KEY clause.
  EXPECT_EQ(dumpCreateTable("pg", "t", columns),
            "CREATE TABLE \"t\" (\n"
            "  \"id\" SERIAL,\n"
            "  \"name\" text NOT NULL DEFAULT 'it''s',\n"
            "  \"on\" boolean DEFAULT TRUE,\n"
            "  \"score\" double precision DEFAULT 1.5,\n"
            "  PRIMARY KEY (\"id\")\n"
            ");\n");
  // In MySQL the same id becomes INT AUTO_INCREMENT, again without NOT NULL, and the statement
  // closes with the InnoDB engine and the utf8mb4 charset.
  EXPECT_EQ(dumpCreateTable("mysql", "t", columns),
            "CREATE TABLE `t` (\n"
            "  `id` INT AUTO_INCREMENT,\n"
            "  `name` TEXT NOT NULL DEFAULT 'it\\'s',\n"
            "  `on` TINYINT(1) DEFAULT 1,\n"
            "  `score` DOUBLE DEFAULT 1.5,\n"
            "  PRIMARY KEY (`id`)\n"
            ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;\n");
  // A table without a key has no PRIMARY KEY line and no comma after its last column.
  EXPECT_EQ(dumpCreateTable("pg", "plain", {col("a", "TEXT")}), "CREATE TABLE \"plain\" (\n  \"a\" text\n);\n");
}

}  // namespace
}  // namespace korvex
