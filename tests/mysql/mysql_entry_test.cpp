// The MySQL entry against a real database: its own answers, the routing of statements, LIMIT
// offset, count, DROP TABLE lists, parameters, and the last insert id per database or connection.
#include "mysql/mysql_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Every call passes args_ and state_, so a test sets parameters or a connection's session state
// just before running a statement. A null state_ means the value kept per database is used.
class MySQLEntryTest : public sqltest::SqlDbTest {
 protected:
  MySQLEntryTest() : SqlDbTest("mysql_entry.kvx") {}
  Result<StatementResult> run(std::string_view sql) override {
    return ExecSQLWithMySQL(dispatcher_, *db_, sql, args_, state_);
  }
  // A failure is turned into "error: " plus its message, so successes and failures compare as one
  // string.
  std::string json(std::string_view sql) {
    Result<StatementResult> r = run(sql);
    if (!r) return "error: " + r.error().message();
    Result<std::string> text = r->toJson();
    return text ? *text : text.error().message();
  }

  MySQLArgs args_;
  MySQLSessionState* state_ = nullptr;
};

// Comment-only text, ROLLBACK, no-op statements, USE and LAST_INSERT_ID on a fresh database (0)
// are answered without running anything. The last three cases are refused with "unsupported SQL:"
// followed by the statement text.
TEST_F(MySQLEntryTest, AnswersWhatItDoesNotRun) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"-- only a comment\n; ;", R"({"affected":0,"notice":"empty statement","type":"exec"})"},
      {"rollback", R"({"affected":0,"notice":"ROLLBACK is not supported — Korvex writes are persistent. Use a backup/restore for point-in-time recovery.","type":"exec","warning":"rollback_unsupported"})"},
      {"ROLLBACK TO SAVEPOINT s1", R"({"affected":0,"notice":"ROLLBACK is not supported — Korvex writes are persistent. Use a backup/restore for point-in-time recovery.","type":"exec","warning":"rollback_unsupported"})"},
      {"SET NAMES utf8mb4", R"({"affected":0,"notice":"no-op","type":"exec"})"},
      {"start transaction read only;", R"({"affected":0,"notice":"no-op","type":"exec"})"},
      {"/* x */ LOCK TABLES t WRITE", R"({"affected":0,"notice":"no-op","type":"exec"})"},
      {"SET @a = ?", R"({"affected":0,"notice":"no-op","type":"exec"})"},
      {"USE other", R"({"affected":0,"notice":"USE is a no-op in Korvex","type":"exec"})"},
      {"select last_insert_id()", R"j({"columns":["LAST_INSERT_ID()"],"rows":[[0]],"type":"select"})j"},
      {"ROLLBACK AND CHAIN", "error: unsupported SQL: ROLLBACK AND CHAIN"},
      {"DESC", "error: unsupported SQL: DESC"},
      {"CREATE TEMPORARY TABLE tmp (a INT)", "error: unsupported SQL: CREATE TEMPORARY TAB"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.sql), c.want) << c.sql;
}

TEST_F(MySQLEntryTest, RunsMySQLSyntaxThroughTheDispatcher) {
  mustRun("CREATE TABLE `t` (`id` INT AUTO_INCREMENT, `name` VARCHAR(20))");
  for (int i = 1; i <= 5; ++i) mustRun("INSERT INTO `t` (`name`) VALUES ('n" + std::to_string(i) + "')");
  // MySQL LIMIT 1, 2 means offset 1 and count 2, so ids 1 to 5 give the rows 2 and 3.
  EXPECT_EQ(json("SELECT `id` FROM `t` ORDER BY id LIMIT 1, 2"),
            R"({"columns":["id"],"count":2,"rows":[[2],[3]],"type":"select"})");
  // A backslash-escaped quote and a trailing # comment are read as MySQL would, so only id 1
  // matches.
  EXPECT_EQ(json("SELECT name FROM t WHERE name = 'it\\'s' OR id = 1 # comment"),
            R"({"columns":["name"],"count":1,"rows":[["n1"]],"type":"select"})");
  EXPECT_EQ(json("CREATE INDEX i_name ON t (name) USING BTREE"), R"({"affected":0,"existed":false,"type":"exec"})");
  EXPECT_EQ(json("DROP INDEX i_name ON `t`"), R"({"affected":0,"dropped":"i_name","type":"exec"})");
}

TEST_F(MySQLEntryTest, DropTableIfExistsDropsEveryListedTable) {
  mustRun("CREATE TABLE a (x INT)");
  mustRun("CREATE TABLE b (x INT)");
  // Every table in the list is dropped. A missing table gives a notice rather than an error.
  mustRun("DROP TABLE IF EXISTS `a`, `b`");
  EXPECT_FALSE(schema("a"));
  EXPECT_FALSE(schema("b"));
  EXPECT_EQ(json("DROP TABLE IF EXISTS `missing`"), R"({"affected":0,"notice":"table did not exist","type":"exec"})");
}

TEST_F(MySQLEntryTest, BindsParametersAsValues) {
  mustRun("CREATE TABLE p (id INT PRIMARY KEY, body TEXT)");
  // Values are bound, not pasted into the text, so a trailing backslash and the quotes below are
  // stored unchanged. Both ? and $n placeholders are accepted.
  args_ = {Value(int64_t{1}), Value("ends\\")};
  mustRun("INSERT INTO p (id, body) VALUES (?, ?)");
  args_ = {Value(int64_t{2}), Value("a\\nb 'q' \"d\"")};
  mustRun("INSERT INTO p (id, body) VALUES ($1, $2)");
  args_ = {Value(int64_t{1})};
  EXPECT_EQ(json("SELECT body FROM p WHERE id = ?"), R"({"columns":["body"],"count":1,"rows":[["ends\\"]],"type":"select"})");
  args_ = {Value(int64_t{2})};
  EXPECT_EQ(json("SELECT body FROM p WHERE id = ?"),
            R"({"columns":["body"],"count":1,"rows":[["a\\nb 'q' \"d\""]],"type":"select"})");
  args_ = {};
  // Fewer arguments than placeholders is an error that gives both counts.
  EXPECT_EQ(json("SELECT body FROM p WHERE id = ?"),
            "error: not enough args for ? placeholders (have 0, need at least 1)");
}

TEST_F(MySQLEntryTest, LastInsertIDFollowsTheAutoIncrementColumnPerDatabaseOrConnection) {
  mustRun("CREATE TABLE items (item_no INT AUTO_INCREMENT, label TEXT)");
  EXPECT_EQ(json("INSERT INTO items (label) VALUES ('a')"),
            R"({"affected":1,"last_insert_id":1,"row":{"item_no":1,"label":"a"},"type":"exec"})");
  // After the multi-row insert of 'b' and 'c', LAST_INSERT_ID reads 3.
  mustRun("INSERT INTO items (label) VALUES ('b'), ('c')");
  EXPECT_EQ(json("SELECT LAST_INSERT_ID()"), R"j({"columns":["LAST_INSERT_ID()"],"rows":[[3]],"type":"select"})j");

  // A connection reads its own insert, not another client's.
  MySQLSessionState mine;
  state_ = &mine;
  // Under the session state this insert gets item_no 4. The next one, without it, gets 5. Each
  // side then reads back only its own value.
  mustRun("INSERT INTO items (label) VALUES ('d')");
  state_ = nullptr;
  mustRun("INSERT INTO items (label) VALUES ('e')");
  state_ = &mine;
  EXPECT_EQ(json("SELECT LAST_INSERT_ID()"), R"j({"columns":["LAST_INSERT_ID()"],"rows":[[4]],"type":"select"})j");
  state_ = nullptr;
  EXPECT_EQ(json("SELECT LAST_INSERT_ID()"), R"j({"columns":["LAST_INSERT_ID()"],"rows":[[5]],"type":"select"})j");

  // Another database has its own value.
  auto other = Database::OpenDatabase(dir_.file("other.kvx")).value();
  // A second database starts at 0, because the value is kept per database.
  Result<StatementResult> r = ExecSQLWithMySQL(dispatcher_, *other, "SELECT LAST_INSERT_ID()", {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->toJson().value(), R"j({"columns":["LAST_INSERT_ID()"],"rows":[[0]],"type":"select"})j");
}

TEST_F(MySQLEntryTest, CountsEveryInsertEvenAFailingOne) {
  StripedCounter inserts;
  // Only the insert counter is set. The insert into a missing table fails, yet the counter still
  // reads 1, so it is counted before it runs.
  StatementDispatcher counting(builtinStatementExecutors(), StatementCounters{nullptr, &inserts, nullptr, nullptr});
  EXPECT_FALSE(ExecSQLWithMySQL(counting, *db_, "INSERT INTO nowhere (a) VALUES (1)", {}));
  EXPECT_EQ(inserts.load(), 1);
}

}  // namespace
}  // namespace korvex
