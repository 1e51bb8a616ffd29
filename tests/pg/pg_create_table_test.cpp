// PostgreSQL CREATE TABLE: the column and clause helpers, and whole statements run through the
// PostgreSQL entry against a real database.
#include "pg/pg_create_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/text/ddl_text.h"
#include "sql/stmt/dispatch.h"
#include "pg/pg_entry.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// The expected outputs map types to INT, FLOAT, BOOL or TEXT and drop sizes, precision, COLLATE
// and a bare NULL. UNIQUE becomes a trailing INDEXED. AUTOINCREMENT also adds PRIMARY KEY. A name
// with no type passes through unchanged.
TEST(PgNormalizeColumnDefTest, MapsTypesAndModifiers) {
  struct Case {
    std::string def;
    std::string want;
  };
  const Case cases[] = {
      {"price NUMERIC(10, 2)", "price FLOAT"},
      {"ts TIMESTAMP WITH TIME ZONE DEFAULT now()", "ts TEXT DEFAULT now()"},
      {"flag BOOLEAN DEFAULT false", "flag BOOL DEFAULT false"},
      {"email VARCHAR(255) UNIQUE NOT NULL", "email TEXT NOT NULL INDEXED"},
      {"n int8 not null primary key", "n INT PRIMARY KEY NOT NULL"},
      {"n INTEGER AUTOINCREMENT", "n INT AUTO_INCREMENT PRIMARY KEY"},
      {"x DOUBLE PRECISION", "x FLOAT"},
      {"Title CHARACTER VARYING(20) COLLATE \"C\" NULL", "Title TEXT"},
      {"id uuid", "id TEXT"},
      {"amount money default 0", "amount FLOAT DEFAULT 0"},
      {"solo", "solo"},
  };
  for (const Case& c : cases) EXPECT_EQ(pgNormalizeColumnDef(c.def), c.want) << c.def;
}

// The result upper-cases the keyword and keeps one value token. A quoted literal stays whole with
// its doubled quotes, and an unterminated one runs to the end. A parenthesised expression is cut
// at its first space, giving "(1". DEFAULT with no value, DEFAULT inside a literal, and "defaults"
// give the empty string.
TEST(ExtractDefaultClauseTest, ReadsTheValue) {
  struct Case {
    std::string def;
    std::string want;
  };
  const Case cases[] = {
      {"a TEXT DEFAULT 'it''s here' NOT NULL", "DEFAULT 'it''s here'"},
      {"a INT default 5,", "DEFAULT 5"},
      {"a TEXT DEFAULT 'open", "DEFAULT 'open"},
      {"a INT DEFAULT (1 + 2)", "DEFAULT (1"},
      {"a TEXT NOT NULL DEFAULT ", ""},
      {"a TEXT CHECK (a <> 'DEFAULT 1')", ""},
      {"defaults INT", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extractDefaultClause(c.def), c.want) << c.def;
}

// The names come from the first parenthesised list, unquoted and lower-cased. An empty entry
// between two commas stays as "". No list, or a ")" before the "(", gives an empty result.
TEST(ConstraintColumnNamesTest, ReadsTheList) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"PRIMARY KEY (\"A\", `b` )", {"a", "b"}},
      {"CONSTRAINT u UNIQUE (a,,b)", {"a", "", "b"}},
      {"UNIQUE a", {}},
      {"UNIQUE ) a (", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(constraintColumnNames(c.text), c.want) << c.text;
}

// IF NOT EXISTS becomes the single token IF_NOT_EXISTS, and the leading keywords are upper-cased.
// The rest keeps its case, with a space added before "(". When no name follows, the marker is
// dropped and the bare form is left.
TEST(PgNormalizeCreateTableTest, MarksIfNotExists) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const Case cases[] = {
      {"CREATE TABLE IF NOT EXISTS t (a INT)", "CREATE TABLE IF_NOT_EXISTS t (a INT)"},
      {"create table if not exists public.t(a int)", "CREATE TABLE IF_NOT_EXISTS public.t (a int)"},
      {"CREATE TABLE IF NOT EXISTS (a INT)", "CREATE TABLE (a INT)"},
      {"CREATE TABLE t (a INT)", "CREATE TABLE t (a INT)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pgNormalizeCreateTable(c.sql), c.want) << c.sql;
}

// The fixture works on the database file pgct.kvx. The run override sends each statement through
// the PostgreSQL entry with no bound arguments.
class PgCreateTableTest : public sqltest::SqlDbTest {
 protected:
  PgCreateTableTest() : SqlDbTest("pgct.kvx") {}

  // Through the PostgreSQL entry.
  Result<StatementResult> run(std::string_view sql) override { return ExecSQLWithArgs(dispatcher_, *db_, sql, {}); }

  // This is a linear scan of the listed tables that compares exact, case-sensitive names.
  bool hasTable(std::string_view table) {
    for (const TableSchema& s : db_->ListTables()) {
      if (s.Name == table) return true;
    }
    return false;
  }

  // "columns[ unique]" per index, sorted.
  std::vector<std::string> describeIndexes(std::string_view table) {
    std::vector<std::string> out;
    for (const IndexMeta& m : db_->ListIndexes(table)) {
      out.push_back(indexRegistryKey(m) + (m.Unique ? " unique" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // This takes the first column of each result row as an integer. A statement that returns no row
  // list gives an empty vector.
  std::vector<int64_t> ids(std::string_view select) {
    std::vector<int64_t> out;
    StatementResult r = mustRun(select);
    if (const RowList* rows = r.rows()) {
      for (const ResultRow& row : rows->rows) out.push_back(toInt64(row.at(0)));
    }
    return out;
  }

};

// SERIAL becomes INT with P, N and D flags and a nextval default on users_id_seq. UNIQUE becomes a
// unique index, not a column flag. The duplicate insert fails, but the next value is 4, not 3,
// because the failed insert has already drawn 3.
TEST_F(PgCreateTableTest, SerialKeyAndUniqueColumn) {
  StatementResult r = mustRun("CREATE TABLE users (id SERIAL PRIMARY KEY, email VARCHAR(255) UNIQUE NOT NULL)");
  EXPECT_EQ(r.text("created"), "users");
  EXPECT_EQ(describeColumns("users"),
            (std::vector<std::string>{"id INT PND<nextval('users_id_seq')>", "email TEXT N"}));
  EXPECT_EQ(describeIndexes("users"), (std::vector<std::string>{"email unique"}));

  mustRun("INSERT INTO users (email) VALUES ('a@x')");
  mustRun("INSERT INTO users (email) VALUES ('b@x')");
  EXPECT_EQ(ids("SELECT id FROM users ORDER BY id"), (std::vector<int64_t>{1, 2}));
  EXPECT_FALSE(runError("INSERT INTO users (email) VALUES ('a@x')").empty());
  EXPECT_EQ(ids("SELECT id FROM users ORDER BY id"), (std::vector<int64_t>{1, 2}));
  // The sequence is the one the column draws from.
  EXPECT_EQ(db_->NextVal("users_id_seq").value_or(-1), 4);
}

// The identity column gets the N and D flags and a sequence default, but no P, unlike SERIAL. The
// default 'x' shows its value without quotes.
TEST_F(PgCreateTableTest, IdentityColumnDrawsFromASequence) {
  mustRun("CREATE TABLE events (id BIGINT GENERATED ALWAYS AS IDENTITY, name TEXT DEFAULT 'x' UNIQUE)");
  EXPECT_EQ(describeColumns("events"),
            (std::vector<std::string>{"id INT ND<nextval('events_id_seq')>", "name TEXT D<x>"}));
  EXPECT_EQ(describeIndexes("events"), (std::vector<std::string>{"name unique"}));
  mustRun("INSERT INTO events (name) VALUES ('a')");
  mustRun("INSERT INTO events (name) VALUES ('b')");
  EXPECT_EQ(ids("SELECT id FROM events ORDER BY id"), (std::vector<int64_t>{1, 2}));
}

// The word INDEXED inside the note default literal stays part of the default text. The price
// column, with no flags, ends in a bare space.
TEST_F(PgCreateTableTest, ColumnTypesAndDefaults) {
  mustRun("CREATE TABLE m (price NUMERIC(10, 2), ts TIMESTAMP WITH TIME ZONE DEFAULT now(), "
          "flag BOOLEAN DEFAULT false, note TEXT UNIQUE DEFAULT 'a INDEXED b')");
  EXPECT_EQ(describeColumns("m"), (std::vector<std::string>{"price FLOAT ", "ts TEXT D<now()>",
                                                            "flag BOOL D<false>", "note TEXT D<a INDEXED b>"}));
}

// IF NOT EXISTS on an existing table reports success with a notice and existed set to true. It
// adds none of the new definition: no columns, no index and no t_b_seq sequence. A plain repeat
// must fail with the table-exists error code.
TEST_F(PgCreateTableTest, IfNotExists) {
  mustRun("CREATE TABLE t (a INT)");
  StatementResult r = mustRun("CREATE TABLE IF NOT EXISTS t (a INT, b SERIAL, c TEXT UNIQUE)");
  EXPECT_EQ(r.text("notice"), "table already exists");
  EXPECT_EQ(r.text("created"), "t");
  const ResultField* existed = r.find("existed");
  ASSERT_NE(existed, nullptr);
  EXPECT_TRUE(std::get<Value>(*existed).boolean());
  // Nothing of the second definition was added.
  EXPECT_EQ(describeColumns("t"), (std::vector<std::string>{"a INT "}));
  EXPECT_TRUE(describeIndexes("t").empty());
  EXPECT_FALSE(db_->NextVal("t_b_seq").has_value());

  auto again = run("CREATE TABLE t (a INT)");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(isTableExistsError(again.error())) << again.error().message();
}

// The public prefix and the quotes are removed, and the name is lower-cased: "Orders" is created
// and reported as orders.
TEST_F(PgCreateTableTest, SchemaPrefixAndQuotesAreDropped) {
  StatementResult r = mustRun("CREATE TABLE public.\"Orders\" (id INT)");
  EXPECT_EQ(r.text("created"), "orders");
  EXPECT_TRUE(hasTable("orders"));
}

// Each malformed statement must fail with its exact message, and none of them may leave a table
// behind.
TEST_F(PgCreateTableTest, RefusesMalformedNames) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const Case cases[] = {
      {"CREATE TABLE (a INT)", "bad CREATE TABLE syntax"},
      {"CREATE TABLE IF NOT EXISTS (a INT)", "bad CREATE TABLE syntax: unexpected keyword \"exists\" as table name"},
      {"CREATE TABLE(a INT)", "bad CREATE TABLE syntax: no TABLE keyword"},
      {"CREATE TABLE t a INT", "bad CREATE TABLE syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(runError(c.sql), c.want) << c.sql;
  EXPECT_TRUE(db_->ListTables().empty());
}

// The table-level PRIMARY KEY marks both columns P. The column UNIQUE on c and the table UNIQUE
// (c) yield only one "c unique" index. The named constraint gives a__c. The second insert fails on
// c alone.
TEST_F(PgCreateTableTest, TableKeysAndUniqueConstraints) {
  mustRun("CREATE TABLE t (a INT, b INT, c TEXT UNIQUE, PRIMARY KEY (a, b), UNIQUE (b, c), UNIQUE (c), "
          "CONSTRAINT uq UNIQUE (a, c))");
  EXPECT_EQ(describeColumns("t"), (std::vector<std::string>{"a INT P", "b INT P", "c TEXT "}));
  EXPECT_EQ(describeIndexes("t"), (std::vector<std::string>{"a__b unique", "a__c unique", "b__c unique", "c unique"}));

  mustRun("INSERT INTO t (a, b, c) VALUES (1, 1, 'x')");
  EXPECT_FALSE(runError("INSERT INTO t (a, b, c) VALUES (2, 2, 'x')").empty());
  EXPECT_EQ(ids("SELECT a FROM t"), (std::vector<int64_t>{1}));
}

// The composite index accepts (1,1) and (1,2), which share a, and refuses only the exact repeated
// pair.
TEST_F(PgCreateTableTest, CompositeUniqueRefusesRepeatedPairs) {
  mustRun("CREATE TABLE t (a INT, b INT, UNIQUE (a, b))");
  EXPECT_EQ(describeIndexes("t"), (std::vector<std::string>{"a__b unique"}));
  mustRun("INSERT INTO t (a, b) VALUES (1, 1)");
  mustRun("INSERT INTO t (a, b) VALUES (1, 2)");
  EXPECT_FALSE(runError("INSERT INTO t (a, b) VALUES (1, 2)").empty());
}

// Foreign keys and CHECK constraints become table constraints of the common CREATE TABLE, which
// refuses them as long as row writes do not keep them: the table must not appear.
TEST_F(PgCreateTableTest, ForeignKeysAndChecksAreRefused) {
  struct Case {
    std::string sql;
    std::string want;
  };
  const Case cases[] = {
      {"CREATE TABLE o (id INT, user_id INT REFERENCES users(id) ON DELETE CASCADE)",
       "FOREIGN KEY constraints are not supported yet"},
      {"CREATE TABLE o (id INT, FOREIGN KEY (id) REFERENCES users(id))", "FOREIGN KEY constraints are not supported yet"},
      {"CREATE TABLE o (id INT, CONSTRAINT fk FOREIGN KEY (id) REFERENCES users(id))",
       "FOREIGN KEY constraints are not supported yet"},
      {"CREATE TABLE o (qty INT CHECK (qty > 0) NOT NULL)", "CHECK constraints are not supported yet"},
      {"CREATE TABLE o (qty INT, CHECK (qty > 0))", "CHECK constraints are not supported yet"},
      {"CREATE TABLE o (qty INT, CONSTRAINT pos CHECK (qty > 0))", "CHECK constraints are not supported yet"},
  };
  // Each statement must fail with its message and must not leave table o behind, so the next case
  // starts without it.
  for (const Case& c : cases) {
    EXPECT_EQ(runError(c.sql), c.want) << c.sql;
    EXPECT_FALSE(hasTable("o")) << c.sql;
  }
}

}  // namespace
}  // namespace korvex
