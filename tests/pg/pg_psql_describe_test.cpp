// psql 15's description of one table (\d NAME, \d+ NAME) and its role list (\du): every statement
// psql sends for them, captured with -E from a real psql, answered by the catalog executor for a
// schema with a primary key, a default of each kind, an index, a unique index, a check and a
// foreign key. The integration test compares psql's printed output with PostgreSQL 15's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg/pg_catalog_context.h"
#include "pg/pg_catalog_query.h"
#include "pg/pg_entry.h"
#include "sql/expr/expr.h"
#include "support/psql_fixtures.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

using psqltest::psqlFixture;
using psqltest::psqlResultLines;

// accounts is 16384 and t 16385, as the fixtures expect.
class PsqlDescribeTest : public sqltest::SqlDbTest {
 protected:
  PsqlDescribeTest() : SqlDbTest("shop.kvx"), scope_(context_) {
    installCatalogQueries();
    for (const char* sql : {
             "CREATE TABLE t (id INTEGER PRIMARY KEY, score FLOAT DEFAULT -1.5)",
             "CREATE TABLE accounts (aid SERIAL PRIMARY KEY, owner TEXT NOT NULL DEFAULT 'o''k', "
             "tid INTEGER REFERENCES t(id), n INTEGER CHECK (n > 0), flag BOOLEAN DEFAULT true)",
             "CREATE INDEX accounts_owner ON accounts (owner)",
             "CREATE UNIQUE INDEX accounts_pair ON accounts (tid, n)",
         }) {
      EXPECT_TRUE(ExecSQLWithArgs(dispatcher_, *db_, sql, {}).has_value()) << sql;
    }
  }

  std::vector<std::string> answer(const std::string& sql) {
    auto r = ExecSQLWithArgs(dispatcher_, *db_, sql, {});
    if (!r) return {std::string("error: ") + r.error().message()};
    return psqlResultLines(*r);
  }

  PgCatalogContext context_{{{"alice", true, true}, {"bob", false, false}}, {"shop", "archive"}};
  ScopedPgCatalogContext scope_;
};

TEST_F(PsqlDescribeTest, EveryStatementOfADescriptionAnswers) {
  struct Case {
    std::string_view fixture;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"describe_table",  // t
       {"relchecks|relkind|relhasindex|relhasrules|relhastriggers|relrowsecurity|relforcerowsecurity|relhasoids|"
        "relispartition|?column?|reltablespace|case|relpersistence|relreplident|amname",
        "0|r|true|false|true|false|false|false|false||0||p|d|heap"}},
      {"describe_table_verbose",
       {"relchecks|relkind|relhasindex|relhasrules|relhastriggers|relrowsecurity|relforcerowsecurity|relhasoids|"
        "relispartition|?column?|reltablespace|case|relpersistence|relreplident|amname",
        "1|r|true|false|true|false|false|false|false||0||p|d|heap"}},
      {"describe_columns",
       {"attname|format_type|pg_get_expr|attnotnull|attcollation|attidentity|attgenerated",
        "aid|integer|nextval('accounts_aid_seq'::regclass)|true|NULL||", "owner|text|'o''k'::text|true|NULL||",
        "tid|integer|NULL|false|NULL||", "n|integer|NULL|false|NULL||", "flag|boolean|true|false|NULL||"}},
      {"describe_columns_verbose",
       {"attname|format_type|pg_get_expr|attnotnull|attcollation|attidentity|attgenerated|attstorage|"
        "attcompression|attstattarget|col_description",
        "aid|integer|nextval('accounts_aid_seq'::regclass)|true|NULL|||p||NULL|NULL",
        "owner|text|'o''k'::text|true|NULL|||x||NULL|NULL", "tid|integer|NULL|false|NULL|||p||NULL|NULL",
        "n|integer|NULL|false|NULL|||p||NULL|NULL", "flag|boolean|true|false|NULL|||p||NULL|NULL"}},
      {"describe_indexes",
       {"relname|indisprimary|indisunique|indisclustered|indisvalid|pg_get_indexdef|pg_get_constraintdef|contype|"
        "condeferrable|condeferred|indisreplident|reltablespace",
        "accounts_pkey|true|true|false|true|CREATE UNIQUE INDEX accounts_pkey ON public.accounts USING btree (aid)|"
        "PRIMARY KEY (aid)|p|false|false|false|0",
        "accounts_owner|false|false|false|true|CREATE INDEX accounts_owner ON public.accounts USING btree (owner)|"
        "NULL|NULL|NULL|NULL|false|0",
        "accounts_pair|false|true|false|true|CREATE UNIQUE INDEX accounts_pair ON public.accounts USING btree (tid, n)|"
        "NULL|NULL|NULL|NULL|false|0",
        "idx_accounts_tid|false|false|false|true|CREATE INDEX idx_accounts_tid ON public.accounts USING btree (tid)|"
        "NULL|NULL|NULL|NULL|false|0"}},
      {"describe_checks", {"conname|pg_get_constraintdef", "accounts_n_check|CHECK (n > 0)"}},
      {"describe_foreign_keys",
       {"sametable|conname|condef|ontable", "true|accounts_tid_fkey|FOREIGN KEY (tid) REFERENCES t(id)|accounts"}},
      {"describe_referenced_by", {"conname|ontable|condef"}},
      {"describe_policies", {"polname|polpermissive|case|pg_get_expr|pg_get_expr|cmd"}},
      {"describe_statistics",
       {"oid|stxrelid|nsp|stxname|columns|ndist_enabled|deps_enabled|mcv_enabled|stxstattarget"}},
      {"describe_publications", {"pubname|?column?|?column?"}},
      {"describe_triggers", {"tgname|pg_get_triggerdef|tgenabled|tgisinternal|parent"}},
      {"describe_inherits", {"oid"}},
      {"describe_partitions", {"oid|relkind|inhdetachpending|pg_get_expr"}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(psqlFixture(c.fixture)), c.want) << c.fixture;
}

// The table t is referenced by accounts: its description lists the referencing constraint.
TEST_F(PsqlDescribeTest, ReferencedByNamesTheReferencingTable) {
  std::string sql = psqlFixture("describe_referenced_by");
  sql.replace(sql.find("16384"), 5, "16385");
  sql.replace(sql.find("16384"), 5, "16385");
  EXPECT_EQ(answer(sql), (std::vector<std::string>{"conname|ontable|condef",
                                                   "accounts_tid_fkey|accounts|FOREIGN KEY (tid) REFERENCES t(id)"}));
}

// psql's statements over features the engine lacks are replaced only when their whole text is
// psql's, with one table id throughout; any other text meets the executor's ordinary refusal.
TEST_F(PsqlDescribeTest, OnlyPsqlsExactStatementsAreReplaced) {
  std::string mixed = psqlFixture("describe_referenced_by");
  mixed.replace(mixed.find("16384"), 5, "16385");
  const std::vector<std::string> got = answer(mixed);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("error: ")) << got[0];
}

// The role list: the owner of every object first, then the server's accounts; administrators
// are superusers and a disabled account cannot log in.
TEST_F(PsqlDescribeTest, RolesAreTheServersAccounts) {
  EXPECT_EQ(answer(psqlFixture("list_roles")),
            (std::vector<std::string>{
                "rolname|rolsuper|rolinherit|rolcreaterole|rolcreatedb|rolcanlogin|rolconnlimit|rolvaliduntil|"
                "memberof|rolreplication|rolbypassrls",
                "alice|true|true|true|true|true|-1|NULL|{}|false|false",
                "bob|false|true|false|false|false|-1|NULL|{}|false|false",
                "korvex|true|true|true|true|false|-1|NULL|{}|true|true"}));
  EXPECT_EQ(answer(psqlFixture("list_databases")),
            (std::vector<std::string>{"Name|Owner|Encoding|Collate|Ctype|ICU Locale|Locale Provider|Access privileges",
                                      "archive|korvex|UTF8|C|C|NULL|libc|NULL", "shop|korvex|UTF8|C|C|NULL|libc|NULL"}));
}

// What the catalog cannot write as PostgreSQL would fails the description instead of printing
// another text.
TEST_F(PsqlDescribeTest, DefinitionsThatCannotBeWrittenAreErrors) {
  ASSERT_TRUE(ExecSQLWithArgs(dispatcher_, *db_, "CREATE TABLE w (a INTEGER CHECK (a + 1 > 2), b TEXT DEFAULT now())", {}));
  std::string checks = psqlFixture("describe_checks");
  checks.replace(checks.find("16384"), 5, "16386");
  EXPECT_EQ(answer(checks),
            (std::vector<std::string>{"error: the check constraint (a + 1 > 2) of table w cannot be shown as PostgreSQL "
                                      "writes it"}));
  std::string columns = psqlFixture("describe_columns");
  columns.replace(columns.find("16384"), 5, "16386");
  const std::vector<std::string> got = answer(columns);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("error: the default ") && got[0].ends_with("cannot be shown as PostgreSQL writes it"))
      << got[0];
}

// A scalar subquery that finds two rows is an error, as in PostgreSQL; an array subquery gathers
// them, quoting elements as PostgreSQL writes them.
TEST_F(PsqlDescribeTest, SubqueriesOfTheCatalog) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"SELECT c.relname, (SELECT count FROM pg_am) FROM pg_class c",
       {"error: column \"count\" does not exist"}},
      {"SELECT c.relname, (SELECT amname FROM pg_am) FROM pg_class c WHERE c.relname = 't'",
       {"error: more than one row returned by a subquery used as an expression"}},
      {"SELECT c.relname, ARRAY(SELECT a.attname || ' x' FROM pg_attribute a WHERE a.attrelid = c.oid ORDER BY 1) "
       "FROM pg_class c WHERE c.relname = 't'",
       {"relname|array", "t|{\"id x\",\"score x\"}"}},
      {"SELECT c.relname, (SELECT a.attname FROM pg_attribute a WHERE a.attrelid = c.oid AND a.attnum = 2) AS second "
       "FROM pg_class c WHERE c.relkind = 'r' ORDER BY 1",
       {"relname|second", "accounts|owner", "t|score"}},
      {"SELECT c.relname FROM pg_class c WHERE c.oid = (SELECT a.attrelid FROM pg_attribute a WHERE a.attname = 'score')",
       {"relname", "t"}},
      {"SELECT 16385::pg_catalog.regclass, 23::regtype, 2200::pg_catalog.regnamespace::pg_catalog.text AS n "
       "FROM pg_am WHERE amname = 'heap'",
       {"regclass|regtype|n", "t|integer|public"}},
      {"SELECT 1::regproc FROM pg_am", {"error: casts to regproc are not supported in system catalog queries"}},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(answer(sql), want) << sql;
}

}  // namespace
}  // namespace korvex
