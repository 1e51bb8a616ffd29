/*
 * Checks the text that dumpDatabaseSQL writes, in the PostgreSQL and MySQL dialects, by joining
 * every piece the sink receives into one string and comparing it with the expected output. The
 * fixture opens its database under a fixed name, and dump() passes the same name, so the "--
 * Database:" header line is known in advance. Each test first builds tables, rows and views with
 * mustRun and then dumps. The cases cover the bare header, the order of tables and views, INSERT
 * statements split by row count and by size, the hidden key being left out, and the dump stopping
 * when the sink reports an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sql_test_db.h"
#include "transfer/sql_dump.h"

namespace korvex {
namespace {

class SqlDumpTest : public sqltest::SqlDbTest {
 protected:
  SqlDumpTest() : SqlDbTest("dump.kvx") {}

  // Appends each chunk the sink receives and returns the whole text. A failing Status is reported
  // through EXPECT_TRUE with its message, and the text that arrived before the failure is still
  // returned.
  std::string dump(std::string_view flavor, bool schemaOnly = false, DumpLimits limits = {}) {
    std::string out;
    // The sink returns an empty Status for success, so the dump goes on to its next piece.
    Status st = dumpDatabaseSQL(*db_, "dump.kvx", flavor, schemaOnly, [&](std::string_view text) -> Status {
      out += text;
      return {};
    }, limits);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message());
    return out;
  }
};

TEST_F(SqlDumpTest, EmptyDatabaseHasOnlyTheHeader) {
  // With no tables, pg gives its header alone. The MySQL structure-only form adds a structure-only
  // line and has nothing between turning foreign key checks off and turning them back on.
  EXPECT_EQ(dump("pg"),
            "-- Korvex SQL dump (PostgreSQL dialect)\n-- Database: dump.kvx\n\n"
            "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n");
  EXPECT_EQ(dump("mariadb", true),
            "-- Korvex SQL dump (MySQL dialect)\n-- Database: dump.kvx\n-- Structure only (no data)\n\n"
            "SET NAMES utf8mb4;\nSET FOREIGN_KEY_CHECKS=0;\n\nSET FOREIGN_KEY_CHECKS=1;\n");
}

TEST_F(SqlDumpTest, TablesRowsAndViews) {
  mustRun("CREATE TABLE items (id INT PRIMARY KEY, name TEXT NOT NULL, price FLOAT)");
  mustRun("INSERT INTO items (id, name, price) VALUES (1, 'it''s', 1000000), (2, 'two', NULL)");
  mustRun("CREATE TABLE empty (a TEXT)");
  mustRun("CREATE VIEW cheap AS SELECT name FROM items");

  // Tables come out by name, so "empty" comes before "items", and each is preceded by DROP TABLE
  // IF EXISTS. A table with no rows gets no INSERT. The float 1000000 is written as 1e+06, and the
  // view comes last with its SELECT text as it was stored.
  EXPECT_EQ(dump("pg"),
            "-- Korvex SQL dump (PostgreSQL dialect)\n-- Database: dump.kvx\n\n"
            "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n"
            "DROP TABLE IF EXISTS \"empty\";\n"
            "CREATE TABLE \"empty\" (\n  \"a\" text\n);\n\n"
            "DROP TABLE IF EXISTS \"items\";\n"
            "CREATE TABLE \"items\" (\n  \"id\" integer,\n  \"name\" text NOT NULL,\n  \"price\" double precision,\n"
            "  PRIMARY KEY (\"id\")\n);\n"
            "INSERT INTO \"items\" (\"id\", \"name\", \"price\") VALUES\n"
            "  (1, 'it''s', 1e+06),\n"
            "  (2, 'two', NULL);\n\n"
            "CREATE OR REPLACE VIEW \"cheap\" AS SELECT name FROM items;\n\n");

  // A schema-only MySQL dump has no INSERT, quotes names with backticks, and never shows the name
  // __views__.
  const std::string schema = dump("mysql", true);
  EXPECT_EQ(schema.find("INSERT"), std::string::npos);
  EXPECT_NE(schema.find("CREATE TABLE `items`"), std::string::npos);
  EXPECT_EQ(schema.find("__views__"), std::string::npos);
}

TEST_F(SqlDumpTest, InsertsAreSplitByRowsAndBySize) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY, v TEXT)");
  mustRun("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
  const std::string head = "INSERT INTO \"t\" (\"id\", \"v\") VALUES\n";

  // With rowsPerInsert 2, five rows give statements of 2, 2 and 1 rows. sinkChunk is 1 here, and
  // the joined text must still match.
  std::string byRows = dump("pg", false, {.rowsPerInsert = 2, .bytesPerInsert = 1 << 20, .sinkChunk = 1});
  EXPECT_NE(byRows.find(head + "  (1, 'a'),\n  (2, 'b');\n" + head + "  (3, 'c'),\n  (4, 'd');\n" + head +
                        "  (5, 'e');\n\n"),
            std::string::npos)
      << byRows;

  // Each statement closes as soon as its text reaches the size, so every one here holds one row.
  std::string bySize = dump("pg", false, {.rowsPerInsert = 1000, .bytesPerInsert = 1, .sinkChunk = 1 << 20});
  // Only the tail is checked: rows 4 and 5 each open a new statement, and the last is followed by
  // a blank line.
  EXPECT_NE(bySize.find(head + "  (4, 'd');\n" + head + "  (5, 'e');\n\n"), std::string::npos) << bySize;
}

TEST_F(SqlDumpTest, HiddenKeyAndInternalTablesAreLeftOut) {
  mustRun("CREATE TABLE nokey (a TEXT)");
  mustRun("INSERT INTO nokey (a) VALUES ('x')");
  std::string out = dump("pg");
  // A table declared without a primary key shows neither a _rowid_ column nor a PRIMARY KEY
  // clause, and its INSERT lists column a only.
  EXPECT_EQ(out.find("_rowid_"), std::string::npos);
  EXPECT_EQ(out.find("PRIMARY KEY"), std::string::npos);
  EXPECT_NE(out.find("INSERT INTO \"nokey\" (\"a\") VALUES\n  ('x');\n"), std::string::npos) << out;
}

TEST_F(SqlDumpTest, SinkFailureEndsTheDump) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY)");
  mustRun("INSERT INTO t (id) VALUES (1), (2), (3)");
  int calls = 0;
  // The sink fails on its first call. The dump must return that same error and must not call the
  // sink again, which calls == 1 confirms.
  Status st = dumpDatabaseSQL(*db_, "dump.kvx", "pg", false, [&](std::string_view) -> Status {
    ++calls;
    return std::unexpected(Error("peer went away"));
  }, {.rowsPerInsert = 1000, .bytesPerInsert = 1 << 20, .sinkChunk = 1});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "peer went away");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvex
