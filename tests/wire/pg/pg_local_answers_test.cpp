// The statements the server answers itself, and those it must leave to the database although
// they mention the same names.
#include <gtest/gtest.h>

#include "wire/pg/pg_local_answers.h"

namespace korvex::pgwire {
namespace {

using Kind = PgLocalAnswer::Kind;

// One expected local answer. For a Command the third field is the tag. For a Row it is the column
// name and the fourth field is the single value. An Empty answer uses neither field.
struct LocalCase {
  const char* sql;
  Kind kind;
  const char* tagOrColumn;
  const char* value;
};

// Every statement here must be answered without the database. That holds with a trailing
// semicolon, surrounding comments, mixed case and a nine-name search_path. An unquoted alias is
// folded to lower case ("Who" gives "who"), while the double-quoted "Server Version" keeps its
// case and space. SHOW work_mem still answers, with an empty value.
TEST(PgLocalAnswers, Table) {
  const LocalCase cases[] = {
      {"", Kind::Empty, "", ""},
      {"  ;  ", Kind::Empty, "", ""},
      {"-- only a note", Kind::Empty, "", ""},
      {"SET search_path TO public", Kind::Command, "SET", ""},
      {"set client_encoding = 'UTF8';", Kind::Command, "SET", ""},
      {"SET search_path TO a, b, c, d, e, f, g, h, public", Kind::Command, "SET", ""},
      {"RESET ALL", Kind::Command, "RESET", ""},
      {"DISCARD ALL", Kind::Command, "DISCARD ALL", ""},
      {"SELECT 1", Kind::Row, "?column?", "1"},
      {"select 1;", Kind::Row, "?column?", "1"},
      {"SELECT version()", Kind::Row, "version", "PostgreSQL 15.0 (Korvex) on x86_64-pc-linux-gnu"},
      {"select pg_catalog.version() as v", Kind::Row, "v", "PostgreSQL 15.0 (Korvex) on x86_64-pc-linux-gnu"},
      {"SELECT VERSION() \"Server Version\"", Kind::Row, "Server Version",
       "PostgreSQL 15.0 (Korvex) on x86_64-pc-linux-gnu"},
      {"SELECT current_schema()", Kind::Row, "current_schema", "public"},
      {"SELECT current_schema", Kind::Row, "current_schema", "public"},
      {"SELECT current_database()", Kind::Row, "current_database", "shop"},
      {"SELECT CURRENT_CATALOG", Kind::Row, "current_database", "shop"},
      {"SELECT current_user", Kind::Row, "current_user", "alice"},
      {"SELECT session_user AS Who;", Kind::Row, "who", "alice"},
      {"SELECT user", Kind::Row, "current_user", "alice"},
      {"/* hi */ SELECT current_database() -- the name", Kind::Row, "current_database", "shop"},
      {"show TimeZone;", Kind::Row, "timezone", "UTC"},
      {"SHOW search_path", Kind::Row, "search_path", "\"$user\", public"},
      {"SHOW server_version", Kind::Row, "server_version", "15.0 (Korvex)"},
      {"SHOW standard_conforming_strings", Kind::Row, "standard_conforming_strings", "on"},
      {"SHOW work_mem", Kind::Row, "work_mem", ""},
      {"SHOW TRANSACTION ISOLATION LEVEL", Kind::Row, "transaction_isolation", "read committed"},
  };
  for (const LocalCase& c : cases) {
    // The context's database name feeds current_database and CURRENT_CATALOG. Its user name feeds
    // current_user, session_user and user.
    std::optional<PgLocalAnswer> got = pgLocalAnswer(c.sql, PgLocalContext{"shop", "alice"});
    // ASSERT ends the test at the first unrecognised statement, because the dereferences of got
    // below need a value.
    ASSERT_TRUE(got.has_value()) << c.sql;
    EXPECT_EQ(got->kind, c.kind) << c.sql;
    // Only the field that matches the kind is compared, so the unused fields of each case are
    // never read.
    if (c.kind == Kind::Command) EXPECT_EQ(got->tag, c.tagOrColumn) << c.sql;
    if (c.kind == Kind::Row) {
      EXPECT_EQ(got->column, c.tagOrColumn) << c.sql;
      EXPECT_EQ(got->value, c.value) << c.sql;
    }
  }
}

// None of these may be answered locally: writes that merely use the names, a second column, a FROM
// clause, arithmetic, another literal, a name inside a string, AS with no alias or with two words,
// SET TRANSACTION forms, an unterminated quote, a word that only starts with SET, and a list of
// repeated names.
TEST(PgLocalAnswers, StatementsThatOnlyMentionTheNamesRun) {
  for (const char* sql : {
           "UPDATE docs SET owner = current_user WHERE id = 1",
           "INSERT INTO log (who) VALUES (current_user)",
           "SELECT version(), 1",
           "SELECT current_user FROM users",
           "SELECT * FROM t WHERE note = 'version()'",
           "SELECT 1 + 1",
           "SELECT 10",
           "SELECT version() AS",
           "SELECT current_database() AS a b",
           "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE",
           "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED",
           "SELECT 'unterminated",
           "SETTINGS",
           "SELECT current_user, current_user, current_user, current_user, current_user",
       }) {
    // An empty optional means the caller has to pass the statement on, so the database computes
    // its result.
    EXPECT_FALSE(pgLocalAnswer(sql, PgLocalContext{"shop", "alice"}).has_value()) << sql;
  }
}

// An empty user name makes current_user fall back to a fixed name. pgDisplayDBName drops any
// directory, with either slash kind, and the .kvx suffix, and it leaves a bare name unchanged.
TEST(PgLocalAnswers, UserWithoutNameAndDatabaseNames) {
  EXPECT_EQ(pgLocalAnswer("SELECT current_user", PgLocalContext{"shop", ""})->value, "korvex");
  EXPECT_EQ(pgDisplayDBName("shop.kvx"), "shop");
  EXPECT_EQ(pgDisplayDBName("/data/dir/shop.kvx"), "shop");
  EXPECT_EQ(pgDisplayDBName("C:\\data\\shop.kvx"), "shop");
  EXPECT_EQ(pgDisplayDBName("plain"), "plain");
}

}  // namespace
}  // namespace korvex::pgwire
