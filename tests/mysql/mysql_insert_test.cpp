// INSERT, INSERT IGNORE, REPLACE and ON DUPLICATE KEY UPDATE of the MySQL flavour.
#include "mysql/mysql_insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/mysql_entry.h"
#include "sql/expr/expr.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Every test starts from table t, with id as primary key, name NOT NULL, email UNIQUE and hits
// defaulting to 0, holding the single row (1, 'a', 'a@x', 5).
class MySQLInsertTest : public sqltest::SqlDbTest {
 protected:
  MySQLInsertTest() : SqlDbTest("mysql_insert.kvx") {
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL, email TEXT UNIQUE, hits INT DEFAULT 0)");
    mustRun("INSERT INTO t (id, name, email, hits) VALUES (1, 'a', 'a@x', 5)");
  }
  // Statements sent through json go to ExecSQLWithMySQL with an empty argument list, so any
  // placeholder in them would have no value to bind.
  Result<StatementResult> run(std::string_view sql) override { return ExecSQLWithMySQL(dispatcher_, *db_, sql, {}); }
  // Folds success and failure into one string, so a test can compare either outcome with
  // EXPECT_EQ. The "error: " prefix lets a test check only that a statement failed, with find or
  // substr.
  std::string json(std::string_view sql) {
    Result<StatementResult> r = run(sql);
    if (!r) return "error: " + r.error().message();
    return r->toJson().value();
  }
  // The rows of t as "id|name|email|hits", in id order.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    StatementResult r = mustRun("SELECT id, name, email, hits FROM t ORDER BY id");
    for (const ResultRow& row : r.rows()->rows) {
      std::string line;
      // Cells are joined with '|' and NULL cells are spelled "NULL", so an email that was never
      // given reads as NULL rather than as empty text.
      for (size_t i = 0; i < row.size(); ++i) line += (i > 0 ? "|" : "") + (row[i].isNull() ? "NULL" : exprToString(row[i]));
      out.push_back(line);
    }
    return out;
  }
};

// A single-row insert echoes the stored row, but a multi-row insert reports only the count and the
// id of its last row (2 rows, last_insert_id 4). The failing statement's row 5 never shows up in
// rows().
TEST_F(MySQLInsertTest, PlainInsertsOneOrSeveralRows) {
  EXPECT_EQ(json("INSERT INTO t VALUES (2, 'b', 'b@x', 1)"),
            R"({"affected":1,"last_insert_id":2,"row":{"email":"b@x","hits":1,"id":2,"name":"b"},"type":"exec"})");
  EXPECT_EQ(json("INSERT INTO `t` (`id`, `name`) VALUES (3, 'c'), (4, 'd')"),
            R"({"affected":2,"last_insert_id":4,"type":"exec"})");
  // A failing row leaves none of the statement's rows behind.
  EXPECT_EQ(json("INSERT INTO t (id, name) VALUES (5, 'e'), (1, 'dup')").substr(0, 13), "error: row 2:");
  // Commas and blanks after the one tuple leave it a single-row insert, answered with its row.
  EXPECT_EQ(json("INSERT INTO t (id, name) VALUES (6, 'f') , "),
            R"({"affected":1,"last_insert_id":6,"row":{"hits":0,"id":6,"name":"f"},"type":"exec"})");
  // Rows 3, 4 and 6 named no email or hits, so they read back as NULL and the default 0. Id 5 is
  // missing because its statement failed on the duplicate id 1.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|a|a@x|5", "2|b|b@x|1", "3|c|NULL|0", "4|d|NULL|0", "6|f|NULL|0"}));
}

// Each case compares the whole error text, so a change to any message wording fails here.
// Multi-row REPLACE is refused outright rather than applied row by row.
TEST_F(MySQLInsertTest, ReportsMalformedStatements) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"INSERT t (id) VALUES (1)", "error: missing INTO"},
      {"INSERT INTO t SET id = 1", "error: missing columns list"},
      {"INSERT INTO t (id, name) SELECT 1, 'x'", "error: missing VALUES"},
      {"INSERT INTO t (id, name) VALUES (9)", "error: column/value count mismatch: 2 cols, 1 values"},
      {"INSERT INTO t (id, name) VALUES (9, 'x'), (10)", "error: row 2: column/value count mismatch: 2 cols, 1 values"},
      {"INSERT INTO t (id, name) VALUES (9, 'x'), 10", "error: expected '(' in VALUES at offset 10"},
      {"INSERT INTO t (id, name) VALUES (9, 'x'), (10, 'y'", "error: unmatched ( in VALUES"},
      {"INSERT INTO t (id, name) VALUES (9, 'x'", "error: unmatched ( in VALUES"},
      {"INSERT INTO t (id, id) VALUES (9, 9)", "error: column \"id\" specified more than once"},
      {"REPLACE INTO t (id, name) VALUES (1, 'x'), (2, 'y')",
       "error: multi-row INSERT with REPLACE/ON DUPLICATE KEY UPDATE is not supported; please use single-row statements"},
  };
  // Streaming c.sql names the failing case in the test output.
  for (const Case& c : cases) EXPECT_EQ(json(c.sql), c.want) << c.sql;
}

TEST_F(MySQLInsertTest, IgnoreSkipsConflictingRows) {
  // A row skipped on a key conflict counts as 0 affected, and the reply carries no last_insert_id
  // key at all.
  EXPECT_EQ(json("INSERT IGNORE INTO t (id, name) VALUES (1, 'again')"), R"({"affected":0,"type":"exec"})");
  // The skipped row sets no new id, so LAST_INSERT_ID still answers 1.
  EXPECT_EQ(json("SELECT LAST_INSERT_ID()"), R"j({"columns":["LAST_INSERT_ID()"],"rows":[[1]],"type":"select"})j");
  // A single row's other errors still fail; several rows skip whatever fails.
  EXPECT_NE(json("INSERT IGNORE INTO t (id, name) VALUES (7, NULL)").find("error: "), std::string::npos);
  // Of the three rows, 7 breaks NOT NULL and 1 is a duplicate, so both are skipped. Only 8 is
  // written, giving affected 1 and last_insert_id 8.
  EXPECT_EQ(json("INSERT IGNORE INTO t (id, name) VALUES (7, NULL), (8, 'h'), (1, 'dup')"),
            R"({"affected":1,"last_insert_id":8,"type":"exec"})");
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|a|a@x|5", "8|h|NULL|0"}));
}

// REPLACE deletes every row that clashes on any unique key before it inserts the new row.
TEST_F(MySQLInsertTest, ReplaceExchangesTheRowsOfEveryKeyAtomically) {
  mustRun("INSERT INTO t (id, name, email) VALUES (2, 'b', 'b@x')");
  mustRun("INSERT INTO t (id, name, email) VALUES (3, 'a', 'c@x')");
  // id 1 by the key, id 2 by the unique email: both go; id 3 shares only a plain column.
  EXPECT_EQ(json("REPLACE INTO t (id, name, email) VALUES (1, 'a', 'b@x')"),
            R"({"affected":1,"last_insert_id":1,"row":{"email":"b@x","hits":0,"id":1,"name":"a"},"type":"exec"})");
  // Rows 1 and 2 are both replaced by one row, yet affected is 1. hits falls back to its default
  // 0, because nothing of the old row 1 (hits 5) is kept.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|a|b@x|0", "3|a|c@x|0"}));
  // A row that cannot be written leaves the old one in place.
  EXPECT_NE(json("REPLACE INTO t (id, name) VALUES (1, NULL)").find("error: "), std::string::npos);
  // The failed REPLACE deleted nothing, so the same two rows remain.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|a|b@x|0", "3|a|c@x|0"}));
}

TEST_F(MySQLInsertTest, OnDuplicateKeyUpdateReadsTheConflictingRow) {
  // The update reads the existing row, so hits becomes 5 + 1 = 6, while VALUES(name) takes 'new'
  // from the row that was refused.
  EXPECT_EQ(json("INSERT INTO t (id, name) VALUES (1, 'new') ON DUPLICATE KEY UPDATE hits = hits + 1, name = VALUES(name)"),
            R"({"affected":1,"last_insert_id":1,"row":{"email":"a@x","hits":6,"id":1,"name":"new"},"type":"exec"})");
  // The row alias fresh names the incoming values. hits doubles from 6 to 12.
  mustRun("INSERT INTO t (id, name) VALUES (1, 'n2') AS fresh ON DUPLICATE KEY UPDATE name = fresh.name, hits = hits * 2");
  // NEW.name works like an alias, and the MySQL escape \' becomes a plain quote in the stored
  // name.
  mustRun("INSERT INTO t (id, name) VALUES (1, 'it\\'s') ON DUPLICATE KEY UPDATE name = NEW.name");
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|it's|a@x|12"}));
  // No conflict: a plain insert.
  EXPECT_EQ(json("INSERT INTO t (id, name) VALUES (2, 'b') ON DUPLICATE KEY UPDATE hits = hits + 1"),
            R"({"affected":1,"last_insert_id":2,"row":{"hits":0,"id":2,"name":"b"},"type":"exec"})");
}

}  // namespace
}  // namespace korvex
