// Which statements must hold the write slot or gate.
#include "sql/stmt/write_class.h"

#include <gtest/gtest.h>

#include <string>

#include "sql/stmt/view_store.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

TEST(WriteClassTest, ClassifiesStatements) {
  struct Case {
    std::string sql;
    WriteClass want;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (1)", WriteClass::Write},
      {"  update t SET a = 1", WriteClass::Write},
      {"\n\tDelete FROM t", WriteClass::Write},
      {"REPLACE INTO t VALUES (1)", WriteClass::Write},
      {"merge into t USING s ON true", WriteClass::Write},
      {"TRUNCATE t", WriteClass::Write},
      {"CREATE TABLE t (a INT)", WriteClass::Write},
      {"drop table t", WriteClass::Write},
      {"ALTER TABLE t ADD b INT", WriteClass::Write},
      {"INSERTED", WriteClass::Write},  // a plain prefix, no word boundary
      // Names in identifier quotes reach the executors bare, so they count as the word they spell.
      {"\"INSERT\" INTO t VALUES (1)", WriteClass::Write},
      {"\" \"  \"Drop\" TABLE t", WriteClass::Write},
      {"\"IN\"SERT INTO t VALUES (1)", WriteClass::Write},
      {"`DELETE` FROM t", WriteClass::Write},
      // Letter case folds as the dispatcher's routing folds it (dotless i upper-cases to I).
      {"\xC4\xB1nsert into t values (1)", WriteClass::Write},
      {"\xE3\x80\x80 UPDATE t SET a = 1", WriteClass::Write},  // ideographic space trimmed
      {"SELECT * FROM t", WriteClass::Read},
      {"WITH x AS (SELECT 1) INSERT INTO t SELECT * FROM x", WriteClass::Read},
      {"EXPLAIN DELETE FROM t", WriteClass::Read},
      {"'INSERT' INTO t", WriteClass::Read},
      {"", WriteClass::Read},
      // Sequence writers called anywhere outside literals.
      {"SELECT nextval('s')", WriteClass::SequenceCall},
      {"select NEXTVAL ( 's' )", WriteClass::SequenceCall},
      {"SELECT setval('s', 10, true)", WriteClass::SequenceCall},
      {"SELECT a, pg_catalog.nextval('s') FROM t", WriteClass::SequenceCall},
      {"WITH x AS (SELECT nextval('s') AS v) SELECT v FROM x", WriteClass::SequenceCall},
      {"SELECT 'nextval' AS nextval, nextval('s')", WriteClass::SequenceCall},
      {"SELECT \"nextval\"('s')", WriteClass::SequenceCall},
      // Under backslash escapes the literal ends before the call: some flavour may run it.
      {"SELECT 'a\\'', nextval('s')", WriteClass::SequenceCall},
      {"SELECT `setval` ('s', 1)", WriteClass::SequenceCall},
      {"SELECT \"it's\", nextval('s')", WriteClass::SequenceCall},
      // Quotes inside the name vanish too: the entry joins "nextv"al into nextval.
      {"SELECT \"nextv\"al('s')", WriteClass::SequenceCall},
      {"SELECT n\"ext\"v`a`l\" \" ('s')", WriteClass::SequenceCall},
      {"SELECT val, \"interval\" FROM t WHERE val < 1 AND interval(1) > 0", WriteClass::Read},
      {"SELECT currval('s')", WriteClass::Read},
      {"SELECT '\"nextval\"(1)'", WriteClass::Read},
      {"SELECT 'a' || 'nextval(' || 'b'", WriteClass::Read},
      {"SELECT 'nextval(1)' FROM t", WriteClass::Read},
      {"SELECT nextval FROM t", WriteClass::Read},
      {"SELECT my_nextval('s'), setval_log FROM t", WriteClass::Read},
      {"SELECT nextvalue('s')", WriteClass::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(classifyWrite(c.sql), c.want);
    EXPECT_EQ(isWriteStatement(c.sql), c.want != WriteClass::Read);
  }
}

TEST(WriteClassTest, LongRunsBeforeTheKeywordAreSkipped) {
  // Leading quotes and white space of any length vanish before routing, so they must not hide
  // the keyword from the head.
  std::string sql = "\"" + std::string(500, ' ') + "\"" + std::string(300, '\n') + "INSERT INTO t VALUES (1)";
  EXPECT_EQ(writeClassHead(sql).substr(0, 6), "INSERT");
  EXPECT_EQ(classifyWrite(sql), WriteClass::Write);
}

// A view hides the calls of its body from the text that names it: the database's overloads look
// through the views a statement names, and through the views those name.
class WriteClassViewsTest : public sqltest::SqlDbTest {
 protected:
  WriteClassViewsTest() : SqlDbTest("write_class.kvx") {}

  void store(std::string name, std::string body) {
    ASSERT_TRUE(ensureViewsTable(*db_).has_value());
    ASSERT_TRUE(insertViewRow(*db_, ViewDef{std::move(name), std::move(body), std::nullopt}).has_value());
  }
};

TEST_F(WriteClassViewsTest, ViewsCallingSequenceWritersMakeWrites) {
  EXPECT_EQ(classifyWrite(*db_, "SELECT * FROM ids"), WriteClass::Read);  // no views yet
  store("plain", "SELECT 1 AS n");
  store("Ids", "SELECT nextval('s') AS id");
  store("outer_ids", "SELECT * FROM plain JOIN ids ON 1 = 1");
  store("reset", "SELECT setval('s', 1)");
  const std::pair<const char*, WriteClass> cases[] = {
      {"SELECT * FROM plain", WriteClass::Read},
      {"SELECT * FROM IDS", WriteClass::SequenceCall},
      {"SELECT * FROM outer_ids", WriteClass::SequenceCall},
      {"WITH x AS (SELECT * FROM reset) SELECT * FROM x", WriteClass::SequenceCall},
      {"SELECT * FROM plain WHERE n IN (SELECT id FROM outer_ids)", WriteClass::SequenceCall},
      {"SELECT ids_count FROM plain", WriteClass::Read},
      {"SELECT nextval('s')", WriteClass::SequenceCall},
      {"DROP VIEW plain", WriteClass::Write},
  };
  for (const auto& [sql, want] : cases) {
    EXPECT_EQ(classifyWrite(*db_, sql), want) << sql;
    EXPECT_EQ(isWriteStatement(*db_, sql), want != WriteClass::Read) << sql;
  }
}

}  // namespace
}  // namespace korvex
