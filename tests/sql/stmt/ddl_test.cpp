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

// Each test starts on its own "ddl.kvx"; mustRun, runError, describeColumns and schema come from
// SqlDbTest.
class DdlExecTest : public sqltest::SqlDbTest {
 protected:
  DdlExecTest() : SqlDbTest("ddl.kvx") {}

  // Closes db_ and opens the same file again in its place, so a test sees only what the database
  // stored, not what was held in memory.
  void reopen() {
    ASSERT_TRUE(db_->Close().has_value());
    db_ = Database::OpenDatabase(dir_.file("ddl.kvx")).value();
  }

  // "name(columns)[ unique]" per index, sorted.
  std::vector<std::string> describeIndexes(std::string_view table) {
    std::vector<std::string> out;
    for (const IndexMeta& m : db_->ListIndexes(table)) {
      // A multi-column key comes out joined by a double underscore, as in "ab(a__b) unique".
      // Sorting makes the comparisons independent of ListIndexes' order.
      out.push_back(m.Name + "(" + indexRegistryKey(m) + ")" + (m.Unique ? " unique" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DdlExecTest, CreateTableReadsColumnDefinitions) {
  // The result echoes names as typed ("Users"), but the table is found lower-cased. Each column
  // entry is the lower-cased name, the type, flag letters, then the typed name when it differs, as
  // in "id INT P ID".
  StatementResult r = mustRun("CREATE TABLE Users (ID INT PRIMARY KEY, Email TEXT NOT NULL)");
  EXPECT_EQ(r.text("type"), "exec");
  EXPECT_EQ(r.affected(), 0);
  EXPECT_EQ(r.text("created"), "Users");
  const ResultField* existed = r.find("existed");
  ASSERT_NE(existed, nullptr);
  // false: the table did not exist before this statement.
  EXPECT_EQ(std::get<Value>(*existed).boolean(), false);
  EXPECT_EQ(describeColumns("users"), (std::vector<std::string>{"id INT P ID", "email TEXT N Email"}));

  // The schema prefix is dropped and quoted "Orders" keeps its case in the result. auto_increment
  // gives n both P and A. 'it''s, fine' is unescaped, and its comma does not split the column.
  // INDEXED builds idx_orders_tag. The unknown word default_x sets nothing, leaving flag with no
  // flags.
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
  // The one table that refusal cases can collide with, and the only table that must exist
  // afterwards.
  mustRun("CREATE TABLE taken (a INT)");
  struct Case {
    const char* sql;
    const char* error;
  };
  // Messages are compared whole. Column names clash without regard to case (a and A). The FOREIGN
  // KEY case is refused because taken.a is neither its primary key nor unique.
  const Case cases[] = {
      {"CREATE TABLE t a INT", "bad syntax"},
      {"CREATE TABLE t ) a INT (", "bad syntax"},
      {"CREATE TABLE (a INT)", "CREATE TABLE: missing table name"},
      {"CREATE TABLE IF NOT EXISTS (a INT)", "CREATE TABLE: missing table name"},
      {"CREATE TABLE t (a INT, b)", "bad column: b"},
      {"CREATE TABLE taken (b INT)", "table already exists"},
      {"CREATE TABLE t (a INT, UNIQUE (zz))", "UNIQUE: column \"zz\" does not exist on t"},
      {"CREATE TABLE t (a INT CHECK (b > 0))", "CHECK (b > 0): column \"b\" does not exist"},
      {"CREATE TABLE t (a INT, CHECK ())",
       "CHECK (): unsupported expression — CHECK supports the same conditions as WHERE: could not parse WHERE "
       "clause: \"\""},
      {"CREATE TABLE t (a INT, CONSTRAINT pos CHECK (a > 0) NO INHERIT)", "CHECK: \"NO INHERIT\" is not supported"},
      {"CREATE TABLE t (a INT, FOREIGN KEY (a) REFERENCES taken (a))",
       "FOREIGN KEY: taken(a) must be the PRIMARY KEY or a UNIQUE-indexed column set — otherwise every child write "
       "would be a table scan"},
      {"CREATE TABLE t (a INT REFERENCES \"taken\"(a))", "column a: REFERENCES: table name expected"},
      {"CREATE TABLE t (a INT, CONSTRAINT \"q\" FOREIGN KEY (a) REFERENCES taken)",
       "CONSTRAINT: name expected in \"CONSTRAINT \\\"q\\\" FOREIGN KEY (a) REFERENCES taken\""},
      {"CREATE TABLE t (a INT, A TEXT)", "column \"a\" specified more than once"},
      {"CREATE TABLE t (\"a b\" INT)", "column name \"a b\": names holding white space are not supported"},
      {"CREATE TABLE t (a INT, b INT GENERATED ALWAYS AS (a * 2) STORED)",
       "column b: generated columns are not supported yet"},
      {"CREATE TABLE t (a INT CHECK a > 0)", "CHECK: expression expected in \"a INT CHECK a > 0\""},
      {"CREATE TABLE t (a INT, CHECK a > 0)", "CHECK: expression expected in \"CHECK a > 0\""},
      {"CREATE TABLE t (LIKE taken)", "CREATE TABLE: LIKE items are not supported"},
      {"CREATE TABLE t (a INT, PRIMARY KEY (b))", "PRIMARY KEY: column \"b\" does not exist on t"},
      {"CREATE TABLE t (a INT, KEY k (b))", "KEY: column \"b\" does not exist on t"},
      {"CREATE TABLE t (a INT DEFAULT b + 1)", "column a: DEFAULT b + 1: column reference \"b\" is not allowed here"},
      {"CREATE TABLE t (a INT) INHERITS (taken)", "CREATE TABLE: INHERITS (taken) is not supported"},
  };
  // Each statement must fail with exactly its message; the check below also shows that no refused
  // case left a table behind.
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

// A DEFAULT runs up to the next clause, whatever blanks, parentheses or keywords its literals
// hold, and is evaluated when the table is created.
TEST_F(DdlExecTest, DefaultsAreReadWhole) {
  // (1 + 2) is stored as 3 and lower('X') as x, while now() is kept as the text now(). The literal
  // 'UNIQUE' is only a default, so only h gets a unique index. The commented-out g never becomes a
  // column, and DEFAULT(5) needs no blank before its parenthesis.
  mustRun(
      "CREATE TABLE d (a INT DEFAULT (1 + 2), b TEXT DEFAULT 'x y', c INT, e TEXT DEFAULT lower('X') NOT NULL, "
      "f TEXT DEFAULT 'UNIQUE', /* g INT, */ h INT DEFAULT(5) UNIQUE, k TEXT DEFAULT now())");
  EXPECT_EQ(describeColumns("d"), (std::vector<std::string>{"a INT D<3>", "b TEXT D<x y>", "c INT ", "e TEXT ND<x>",
                                                            "f TEXT D<UNIQUE>", "h INT D<5>", "k TEXT D<now()>"}));
  EXPECT_EQ(describeIndexes("d"), std::vector<std::string>{"idx_d_h(h) unique"});
}

TEST_F(DdlExecTest, IfNotExistsAnswersForAnExistingTable) {
  // The second statement changes nothing: kept keeps only column a, yet the result still names the
  // table, with existed true.
  mustRun("CREATE TABLE IF NOT EXISTS kept (a INT)");
  StatementResult r = mustRun("CREATE TABLE IF NOT EXISTS kept (a INT, b INT)");
  EXPECT_EQ(r.text("created"), "kept");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), true);
  EXPECT_EQ(describeColumns("kept"), std::vector<std::string>{"a INT "});
}

// Table-level keys: PRIMARY KEY marks every listed column; KEY marks its columns indexed; UNIQUE
// in every spelling is kept by a unique index.
TEST_F(DdlExecTest, TableLevelKeysAndUniqueness) {
  // The plain KEY k and the UNIQUE on nick end up as one unique index, idx_acct_nick, and nick
  // gets no flag letter. UNIQUE (id) adds no index beside the primary key. The given names k, uk
  // and one_nick are not used; each index is named idx_<table>_<key>.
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
  // Each insert collides with row 1 on exactly one constraint. The message names that constraint's
  // columns and goes on past the checked prefix.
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
  // A row distinct on every constraint goes in, bringing the count to 2.
  mustRun("INSERT INTO acct (id, email, nick, org, team) VALUES (2, 'b@x', 'b', 1, 2)");
  EXPECT_EQ(db_->TableRowCount("acct"), 2);
}

TEST_F(DdlExecTest, CompositePrimaryKeyKeepsWholeKeysUnique) {
  // Both key columns are marked P, and uniqueness applies to the pair, not to each column.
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
  mustRun("INSERT INTO people (id, email, a, b) VALUES (1, 'x', 1, 1), (2, 'X', 1, 2)");

  // existed is true when an index over the same columns already exists ("again" over a builds
  // nothing) or, under IF NOT EXISTS, when the name is taken. The list at the end shows neither
  // statement added an index.
  StatementResult r = mustRun("CREATE INDEX by_a ON people (a)");
  EXPECT_EQ(r.affected(), 0);
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), false);
  r = mustRun("CREATE INDEX again ON people(a)");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), true);
  r = mustRun("CREATE INDEX IF NOT EXISTS by_a ON people (b)");  // the name is taken: nothing is built
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), true);
  // The schema prefix, USING btree, ASC/DESC and NULLS LAST are accepted and dropped, giving the
  // unique index ab over (a, b). The prefix item email(4) gives an unnamed, non-unique index
  // idx_people_email over email.
  r = mustRun("CREATE UNIQUE INDEX ab ON public.people USING btree (\"a\" ASC, b DESC NULLS LAST)");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), false);
  r = mustRun("CREATE INDEX ON people (email(4))");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), false);

  struct Case {
    const char* sql;
    const char* errorPrefix;
  };
  // Prefixes are checked because most messages go on past them. A unique index on a is refused
  // because a plain index over a already exists.
  const Case cases[] = {
      {"CREATE INDEX i ON missing_table (a)", "table does not exist"},
      // An expression index would be a different index: a unique one over lower(email) must not
      // become a unique one over email.
      {"CREATE UNIQUE INDEX i ON people (lower(email) DESC)", "CREATE INDEX: cannot index lower(email) DESC: expression"},
      {"CREATE INDEX e ON people ((a + b))", "CREATE INDEX: cannot index (a + b): expression indexes"},
      {"CREATE INDEX e ON people ((1))", "CREATE INDEX: cannot index (1): expression indexes"},
      {"CREATE INDEX e ON people (a + b)", "CREATE INDEX: cannot index a + b: expression indexes"},
      {"CREATE INDEX e ON people (\"\")", "CREATE INDEX: cannot index \"\": expression indexes"},
      {"CREATE UNIQUE INDEX e ON people (email(4))", "CREATE INDEX: cannot index email(4): a unique index over a prefix"},
      {"CREATE INDEX e ON people (nosuch)", "column \"nosuch\" not found"},
      {"CREATE UNIQUE INDEX e ON people (b) WHERE a > 1", "CREATE INDEX: WHERE a > 1 is not supported"},
      {"CREATE INDEX e ON people (b) INCLUDE (a)", "CREATE INDEX: INCLUDE (a) is not supported"},
      {"CREATE INDEX by_a ON people (b)", "index \"by_a\" already exists"},
      {"CREATE UNIQUE INDEX by_a ON people (a)", "index \"by_a\" already exists"},  // plain, not unique
      {"CREATE UNIQUE INDEX i ON people (a)", "index on \"a\" already exists"},      // the plain one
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
  // Only the three indexes built above remain; no refused or "existed" statement added one.
  EXPECT_EQ(describeIndexes("people"), (std::vector<std::string>{"ab(a__b) unique", "by_a(a)", "idx_people_email(email)"}));

  // A unique index over distinct values is built and then kept.
  mustRun("CREATE UNIQUE INDEX i ON people (id, email)");
  EXPECT_TRUE(runError("INSERT INTO people (id, email, a, b) VALUES (3, 'z', 1, 1)").starts_with("row 1: unique"));

  // The name the engine would give an unnamed index may already be held by another index.
  mustRun("CREATE INDEX idx_people_b ON people (id)");
  EXPECT_EQ(runError("CREATE INDEX ON people (b)"), "index \"idx_people_b\" already exists");
  r = mustRun("CREATE INDEX ON people (id)");
  EXPECT_EQ(std::get<Value>(*r.find("existed")).boolean(), true);
}

// indexItemColumn turns one item of an index column list into its bare column. Quotes and
// backticks are removed, ordering words are dropped, and a prefix length is dropped unless the
// index is unique. Any other shape counts as an expression.
TEST(DdlIndexColumnTest, ColumnOfListItems) {
  struct Case {
    const char* item;
    bool unique;
    const char* want;  // the column, or the end of the error
  };
  const Case cases[] = {
      {"email", false, "email"},
      {" \"Email\" DESC ", true, "Email"},
      {"a asc nulls first", true, "a"},
      {"name(10)", false, "name"},
      {"`name` (10 )", false, "name"},
      {"name(10)", true, "a unique index over a prefix is not supported"},
      {"lower(email)", false, "expression indexes are not supported yet"},
      {"coalesce(a, b)", false, "expression indexes are not supported yet"},
      {"(a + b)", false, "expression indexes are not supported yet"},
      {"a b", false, "expression indexes are not supported yet"},
      {"a DESC ASC", false, "expression indexes are not supported yet"},
      {"f(", false, "expression indexes are not supported yet"},
      {"", false, "no column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Result<std::string> got = indexItemColumn(c.item, c.unique);
    // want is either the whole column name or the tail of the error message.
    EXPECT_TRUE(got ? *got == c.want : got.error().message().ends_with(c.want)) << (got ? *got : got.error().message());
  }
  // However deep an expression nests, it is refused at once.
  std::string nested = std::string(100000, '(') + "x" + std::string(100000, ')');
  EXPECT_FALSE(indexItemColumn(nested, false).has_value());
}

TEST_F(DdlExecTest, DropIndexAndTable) {
  // The index is listed lower-cased as my_idx, and DROP INDEX MY_IDX still finds it, while the
  // result echoes the name as typed. Several names, separated by a comma or a blank, are refused
  // whole.
  mustRun("CREATE TABLE t (a INT, b INT)");
  mustRun("CREATE INDEX My_Idx ON t (a)");
  mustRun("CREATE INDEX ON t (b)");
  // The index keeps the name it was created with, through a reopen of the database.
  reopen();
  EXPECT_EQ(describeIndexes("t"), (std::vector<std::string>{"idx_t_b(b)", "my_idx(a)"}));
  StatementResult r = mustRun("DROP INDEX MY_IDX");
  EXPECT_EQ(r.text("dropped"), "MY_IDX");
  EXPECT_EQ(runError("DROP INDEX idx_t_b, my_idx"), "DROP INDEX: idx_t_b, my_idx is not supported; drop one index at a time");
  EXPECT_EQ(runError("DROP INDEX idx_t_b my_idx"), "DROP INDEX: idx_t_b my_idx is not supported; drop one index at a time");
  // CONCURRENTLY, IF EXISTS and RESTRICT around the name are accepted.
  r = mustRun("DROP INDEX CONCURRENTLY IF EXISTS idx_t_b RESTRICT");
  EXPECT_EQ(r.text("dropped"), "idx_t_b");
  EXPECT_TRUE(describeIndexes("t").empty());
  r = mustRun("DROP INDEX IF EXISTS nope");
  EXPECT_EQ(r.text("notice"), "index did not exist");
  EXPECT_EQ(runError("DROP INDEX nope"), "index does not exist");
  EXPECT_EQ(runError("DROP INDEX IF EXISTS"), "bad DROP INDEX syntax");
  EXPECT_EQ(runError("DROP INDEX"), "bad DROP INDEX syntax");

  EXPECT_EQ(runError("DROP TABLE"), "missing table name");
  EXPECT_EQ(runError("DROP TABLE nope"), "table does not exist");
  r = mustRun("DROP TABLE IF EXISTS nope");
  EXPECT_EQ(r.text("notice"), "table did not exist");
  // Quoted "T" with a schema still finds table t; dropped echoes the text as written.
  r = mustRun("DROP TABLE public.\"T\"");
  EXPECT_EQ(r.text("dropped"), "public.\"T\"");
  EXPECT_TRUE(db_->ListTables().empty());
}

}  // namespace
}  // namespace korvex
