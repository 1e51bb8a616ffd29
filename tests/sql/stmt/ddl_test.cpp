// CREATE / DROP of tables and indexes, run through the dispatcher against a real database.
#include "sql/stmt/ddl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

class DdlExecTest : public sqltest::SqlDbTest {
 protected:
  DdlExecTest() : SqlDbTest("ddl.kvx") {}

  // "name(columns)[ unique]" per index, sorted.
  std::vector<std::string> describeIndexes(std::string_view table) {
    std::vector<std::string> out;
    for (const IndexMeta& m : db_->ListIndexes(table)) {
      out.push_back(m.Name + "(" + indexRegistryKey(m) + ")" + (m.Unique ? " unique" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DdlExecTest, CreateTableReadsColumnDefinitions) {
  StatementResult r = mustRun("CREATE TABLE Users (ID INT PRIMARY KEY, Email TEXT NOT NULL)");
  EXPECT_EQ(r.text("type"), "exec");
  EXPECT_EQ(r.affected(), 0);
  EXPECT_EQ(r.text("created"), "Users");
  const ResultField* existed = r.find("existed");
  ASSERT_NE(existed, nullptr);
  EXPECT_EQ(std::get<Value>(*existed).boolean(), false);
  EXPECT_EQ(describeColumns("users"), (std::vector<std::string>{"id INT P ID", "email TEXT N Email"}));

  r = mustRun(
      "CREATE TABLE public.\"Orders\" (\"n\" int auto_increment, price NUMERIC(10,2) DEFAULT 0, "
      "note TEXT DEFAULT 'it''s, fine' NOT NULL, tag varchar(20) INDEXED, flag BOOL default_x)");
  EXPECT_EQ(r.text("created"), "Orders");
  EXPECT_EQ(describeColumns("orders"),
            (std::vector<std::string>{"n INT PA", "price NUMERIC(10,2) D<0>", "note TEXT ND<it's, fine>",
                                      "tag VARCHAR(20) I", "flag BOOL "}));
  EXPECT_EQ(describeIndexes("orders"), std::vector<std::string>{"idx_orders_tag(tag)"});

  // A table without columns gets only the hidden key.
  mustRun("CREATE TABLE empty ()");
  EXPECT_TRUE(describeColumns("empty").empty());
  EXPECT_TRUE(schema("empty").has_value());
}

TEST_F(DdlExecTest, CreateTableRefusals) {
  mustRun("CREATE TABLE taken (a INT)");
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"CREATE TABLE t a INT", "bad syntax"},
      {"CREATE TABLE t ) a INT (", "bad syntax"},
      {"CREATE TABLE (a INT)", "CREATE TABLE: missing table name"},
      {"CREATE TABLE IF NOT EXISTS (a INT)", "CREATE TABLE: missing table name"},
      {"CREATE TABLE t (a INT, b)", "bad column: b"},
      {"CREATE TABLE taken (b INT)", "table already exists"},
      {"CREATE TABLE t (a INT, UNIQUE (zz))", "UNIQUE: column \"zz\" does not exist on t"},
      {"CREATE TABLE t (a INT CHECK (a > 0))", "CHECK constraints are not supported yet"},
      {"CREATE TABLE t (a INT, CHECK (a > 0))", "CHECK constraints are not supported yet"},
      {"CREATE TABLE t (a INT, CONSTRAINT pos CHECK (a > 0))", "CHECK constraints are not supported yet"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES taken (a))",
       "FOREIGN KEY constraints are not supported yet"},
      {"CREATE TABLE t (a INT REFERENCES taken(a))", "column a: FOREIGN KEY constraints are not supported yet"},
      {"CREATE TABLE t (a INT, CONSTRAINT \"q\" FOREIGN KEY (a) REFERENCES taken)",
       "CONSTRAINT: name expected in \"CONSTRAINT \\\"q\\\" FOREIGN KEY (a) REFERENCES taken\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(runError(c.sql), c.error);
  }
  // Nothing was created by a refused statement.
  std::vector<TableSchema> tables = db_->ListTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].Name, "taken");

  // A quoted word that merely mentions the keywords is no constraint.
  mustRun("CREATE TABLE notes (body TEXT DEFAULT 'see CHECK list', ref TEXT DEFAULT 'x REFERENCES y')");
}

TEST_F(DdlExecTest, IfNotExistsAnswersForAnExistingTable) {
  mustRun("CREATE TABLE IF NOT EXISTS kept (a INT)");
  StatementResult r = mustRun("CREATE TABLE IF NOT EXISTS kept (a INT, b INT)");
  EXPECT_EQ(r.text("created"), "kept");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), true);
  EXPECT_EQ(describeColumns("kept"), std::vector<std::string>{"a INT "});
}

// Table-level keys: PRIMARY KEY marks every listed column; KEY marks its columns indexed; UNIQUE
// in every spelling is kept by a unique index.
TEST_F(DdlExecTest, TableLevelKeysAndUniqueness) {
  mustRun(
      "CREATE TABLE acct (id INT PRIMARY KEY, email TEXT UNIQUE, nick TEXT, org INT, team INT, "
      "KEY k (nick), UNIQUE KEY uk (org, team), CONSTRAINT one_nick UNIQUE (nick), UNIQUE (id))");
  EXPECT_EQ(describeColumns("acct"),
            (std::vector<std::string>{"id INT P", "email TEXT ", "nick TEXT ", "org INT ", "team INT "}));
  EXPECT_EQ(describeIndexes("acct"),
            (std::vector<std::string>{"idx_acct_email(email) unique", "idx_acct_nick(nick) unique",
                                      "idx_acct_org__team(org__team) unique"}));

  mustRun("INSERT INTO acct (id, email, nick, org, team) VALUES (1, 'a@x', 'a', 1, 1)");
  struct Case {
    const char* sql;
    const char* errorPrefix;
  };
  const Case cases[] = {
      {"INSERT INTO acct (id, email, nick, org, team) VALUES (2, 'a@x', 'b', 1, 2)", "row 1: unique constraint violation on (email)"},
      {"INSERT INTO acct (id, email, nick, org, team) VALUES (2, 'b@x', 'a', 1, 2)", "row 1: unique constraint violation on (nick)"},
      {"INSERT INTO acct (id, email, nick, org, team) VALUES (2, 'b@x', 'b', 1, 1)", "row 1: unique constraint violation on (org, team)"},
      {"INSERT INTO acct (id, email, nick, org, team) VALUES (1, 'b@x', 'b', 1, 2)", "row 1: duplicate primary key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string err = runError(c.sql);
    EXPECT_TRUE(err.starts_with(c.errorPrefix)) << err;
  }
  mustRun("INSERT INTO acct (id, email, nick, org, team) VALUES (2, 'b@x', 'b', 1, 2)");
  EXPECT_EQ(db_->TableRowCount("acct"), 2);
}

TEST_F(DdlExecTest, CompositePrimaryKeyKeepsWholeKeysUnique) {
  mustRun("CREATE TABLE pairs (a INT, b INT, v TEXT, PRIMARY KEY (a, b))");
  EXPECT_EQ(describeColumns("pairs"), (std::vector<std::string>{"a INT P", "b INT P", "v TEXT "}));
  mustRun("INSERT INTO pairs (a, b, v) VALUES (1, 1, 'x')");
  mustRun("INSERT INTO pairs (a, b, v) VALUES (1, 2, 'y')");  // differs only in the second column
  std::string err = runError("INSERT INTO pairs (a, b, v) VALUES (1, 1, 'z')");
  EXPECT_TRUE(err.starts_with("row 1: unique constraint violation on (a, b)")) << err;
  EXPECT_EQ(db_->TableRowCount("pairs"), 2);
}

TEST_F(DdlExecTest, CreateIndex) {
  mustRun("CREATE TABLE people (id INT PRIMARY KEY, email TEXT, a INT, b INT)");
  mustRun("INSERT INTO people (id, email, a, b) VALUES (1, 'x', 1, 1), (2, 'x', 1, 2)");

  StatementResult r = mustRun("CREATE INDEX by_a ON people (a)");
  EXPECT_EQ(r.affected(), 0);
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), false);
  r = mustRun("CREATE INDEX again ON people(a)");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), true);
  r = mustRun("CREATE UNIQUE INDEX ab ON public.people USING btree (\"a\" ASC, b DESC)");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), false);

  r = mustRun("CREATE INDEX e ON people ((a + b))");
  EXPECT_EQ(r.text("notice"), "index skipped: column \"a + b\" not found");
  r = mustRun("CREATE INDEX e ON people ((1))");
  EXPECT_EQ(r.text("notice"), "index skipped: column \"1\" not found");

  struct Case {
    const char* sql;
    const char* errorPrefix;
  };
  const Case cases[] = {
      {"CREATE INDEX i ON missing_table (a)", "table does not exist"},
      {"CREATE UNIQUE INDEX i ON people (lower(email) DESC)", "unique constraint violation on (email)"},
      {"CREATE UNIQUE INDEX i ON people (a)", "index on \"a\" already exists"},  // the plain one
      {"CREATE INDEX i people (a)", "bad CREATE INDEX syntax"},
      {"CREATE INDEX i ON", "bad CREATE INDEX syntax"},
      {"CREATE INDEX i ON people", "CREATE INDEX: missing column list"},
      {"CREATE INDEX i ON people (a", "CREATE INDEX: unmatched ("},
      {"CREATE INDEX i ON people ( , )", "CREATE INDEX: empty column list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::string err = runError(c.sql);
    EXPECT_TRUE(err.starts_with(c.errorPrefix)) << err;
  }
  EXPECT_EQ(describeIndexes("people"), (std::vector<std::string>{"idx_people_a(a)", "idx_people_a__b(a__b) unique"}));

  // A unique index over distinct values is built and then kept.
  mustRun("CREATE UNIQUE INDEX i ON people (id, lower(email))");
  EXPECT_TRUE(runError("INSERT INTO people (id, email, a, b) VALUES (3, 'z', 1, 1)").starts_with("row 1: unique"));
  r = mustRun("CREATE INDEX i ON people (\"\")");
  EXPECT_EQ(r.text("notice"), "index skipped");
}

TEST(DdlIndexColumnTest, BaseColumnOfListItems) {
  struct Case {
    const char* item;
    const char* want;
  };
  const Case cases[] = {
      {"email", "email"},
      {" \"Email\" DESC ", "Email"},
      {"a asc", "a"},
      {"name(10)", "name"},
      {"`name` (10 )", "name"},
      {"lower(email)", "email"},
      {"coalesce(a, b)", "a"},
      {"lower(trim(\"E\"))", "E"},
      {"(a + b)", "a + b"},
      {"f(", ""},
      {"f()", ""},
      {"f(10) x", "10"},  // not a prefix length: the expression's first argument
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(indexBaseColumn(c.item), c.want);
  }
  // Nesting is followed as deep as real expressions go; beyond that the item gives no column,
  // however long the text.
  auto nested = [](size_t depth) { return std::string(depth, '(') + "x" + std::string(depth, ')'); };
  EXPECT_EQ(indexBaseColumn(nested(100)), "x");
  EXPECT_EQ(indexBaseColumn(nested(100000)), "");
}

TEST_F(DdlExecTest, DropIndexAndTable) {
  mustRun("CREATE TABLE t (a INT, b INT)");
  mustRun("CREATE INDEX my_idx ON t (a)");
  EXPECT_EQ(runError("DROP INDEX my_idx"), "index does not exist");  // the engine names indexes itself
  StatementResult r = mustRun("DROP INDEX IDX_T_A");
  EXPECT_EQ(r.text("dropped"), "IDX_T_A");
  EXPECT_TRUE(describeIndexes("t").empty());
  r = mustRun("DROP INDEX IF EXISTS nope");
  EXPECT_EQ(r.text("notice"), "index did not exist");
  EXPECT_EQ(runError("DROP INDEX nope"), "index does not exist");
  EXPECT_EQ(runError("DROP INDEX IF EXISTS"), "index does not exist");  // an index named IF
  EXPECT_EQ(runError("DROP INDEX"), "bad DROP INDEX syntax");

  EXPECT_EQ(runError("DROP TABLE"), "missing table name");
  EXPECT_EQ(runError("DROP TABLE nope"), "table does not exist");
  r = mustRun("DROP TABLE IF EXISTS nope");
  EXPECT_EQ(r.text("notice"), "table did not exist");
  r = mustRun("DROP TABLE public.\"T\"");
  EXPECT_EQ(r.text("dropped"), "public.\"T\"");
  EXPECT_TRUE(db_->ListTables().empty());
}

}  // namespace
}  // namespace korvex
