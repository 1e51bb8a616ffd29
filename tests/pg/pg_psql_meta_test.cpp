// The listing statements psql 15 sends for \dt, \d, \di, \dv, \dn, \du and \l, captured
// from a real psql with -E and answered by the catalog executor: the expression forms
// they use (~, !~, OPERATOR(pg_catalog.~), COLLATE, CASE x WHEN, pg_get_userbyid,
// pg_encoding_to_char, array_to_string) and the pg_am and pg_database tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pg/pg_catalog_query.h"
#include "pg/pg_entry.h"
#include "sql/expr/expr.h"
#include "support/psql_fixtures.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

using psqltest::psqlFixture;
using psqltest::psqlResultLines;

// Statements run through the PostgreSQL statement entry, as the wire server runs them.
class PsqlMetaTest : public sqltest::SqlDbTest {
 protected:
  PsqlMetaTest() : SqlDbTest("shop.kvx") {
    installCatalogQueries();
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', score FLOAT)");
    mustRun("CREATE TABLE pg_toastish (a INT)");
  }

  std::vector<std::string> answer(const std::string& sql) {
    auto r = ExecSQLWithArgs(dispatcher_, *db_, sql, {});
    if (!r) return {std::string("error: ") + r.error().message()};
    return psqlResultLines(*r);
  }
};

// The answers PostgreSQL 15 gives for the same schema, but for the database list, which holds
// the one database the statement runs in.
TEST_F(PsqlMetaTest, ListingsAnswerAsPsqlExpects) {
  struct Case {
    std::string_view fixture;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"list_tables",
       {"Schema|Name|Type|Owner", "public|pg_toastish|table|korvex", "public|t|table|korvex"}},
      {"list_relations",
       {"Schema|Name|Type|Owner", "public|pg_toastish|table|korvex", "public|t|table|korvex"}},
      {"list_views", {"Schema|Name|Type|Owner"}},
      // A table without a primary key is keyed by its hidden row id, whose index the catalog lists.
      {"list_indexes",
       {"Schema|Name|Type|Owner|Table", "public|pg_toastish_pkey|index|korvex|pg_toastish", "public|t_pkey|index|korvex|t"}},
      {"list_schemas", {"Name|Owner", "public|pg_database_owner"}},
      {"describe_lookup", {"oid|nspname|relname", "16385|public|t"}},
      {"list_databases",
       {"Name|Owner|Encoding|Collate|Ctype|ICU Locale|Locale Provider|Access privileges",
        "shop|korvex|UTF8|C|C|NULL|libc|NULL"}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(psqlFixture(c.fixture)), c.want) << c.fixture;
}

// Every index the engine keeps is listed under its own name, one over several columns too, and
// pg_index describes the same indexes.
TEST_F(PsqlMetaTest, IndexListingNamesEveryIndex) {
  mustRun("CREATE INDEX t_name_score ON t (name, score)");
  mustRun("CREATE INDEX t_score ON t (score)");
  EXPECT_EQ(answer(psqlFixture("list_indexes")),
            (std::vector<std::string>{"Schema|Name|Type|Owner|Table", "public|pg_toastish_pkey|index|korvex|pg_toastish",
                                      "public|t_name_score|index|korvex|t", "public|t_pkey|index|korvex|t",
                                      "public|t_score|index|korvex|t"}));
  EXPECT_EQ(answer("SELECT c.relname, i.indkey FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                   "WHERE i.indrelid = 't'::regclass ORDER BY 1"),
            (std::vector<std::string>{"relname|indkey", "t_name_score|{2,3}", "t_pkey|{1}", "t_score|{3}"}));
}

// Outside a server connection the catalog does not know the server's accounts: the role list
// fails as a whole rather than list no roles.
TEST_F(PsqlMetaTest, RolesOutsideAConnectionAreAnError) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"list_roles", "system catalog table pg_roles is not available outside a server connection"},
  };
  for (const auto& [fixture, want] : cases) {
    const std::vector<std::string> got = answer(psqlFixture(fixture));
    ASSERT_EQ(got.size(), 1u) << fixture;
    EXPECT_TRUE(got[0].starts_with("error: ") && got[0].find(want) != std::string::npos) << fixture << ": " << got[0];
  }
}

TEST_F(PsqlMetaTest, RegexOperatorsAndCollations) {
  struct Case {
    std::string sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"SELECT relname FROM pg_class WHERE relname ~ '^pg_' AND relkind = 'r'", {"relname", "pg_toastish"}},
      {"SELECT relname FROM pg_class WHERE relname !~ '^pg_' AND relkind = 'r'", {"relname", "t"}},
      {"SELECT relname FROM pg_class WHERE relname ~* '^PG_T' AND relkind = 'r'", {"relname", "pg_toastish"}},
      {"SELECT relname FROM pg_class WHERE relname !~* 'T' AND relkind = 'r'", {"relname"}},
      {"SELECT relname FROM pg_class WHERE relname OPERATOR(pg_catalog.!~) 'o' COLLATE \"C\" AND relkind = 'r'",
       {"relname", "t"}},
      // '.' spans a line break and '$' is the end of the text, as in PostgreSQL.
      {"SELECT amname FROM pg_am WHERE E'a\\nb' ~ '^a.b$' AND E'ab\\n' !~ 'b$'", {"amname", "heap", "btree"}},
      {"SELECT CASE relname WHEN 't' THEN 'yes' WHEN 'x' THEN 'no' ELSE 'other' END AS k FROM pg_class "
       "WHERE relkind = 'r' ORDER BY 1",
       {"k", "other", "yes"}},
      {"SELECT array_to_string('{a,\"b,c\",NULL}', '/') AS s FROM pg_am WHERE amname = 'heap'", {"s", "a/b,c"}},
      {"SELECT pg_get_userbyid(11) AS u FROM pg_am WHERE amname = 'btree'", {"u", "unknown (OID=11)"}},
      {"SELECT relname FROM pg_class WHERE relname ~ '(t'",
       {"error: cannot read the WHERE condition \"relname ~ '(t'\" of a system catalog query: "
        "invalid regular expression: missing ): (t"}},
      {"SELECT relname FROM pg_class WHERE relname ~ relname",
       {"error: cannot read the WHERE condition \"relname ~ relname\" of a system catalog query: "
        "the pattern of the ~ operator must be a text literal"}},
      {"SELECT relname FROM pg_class WHERE relname = 't' COLLATE \"en_US\"",
       {"error: cannot read the WHERE condition \"relname = 't' COLLATE en_US\" of a system catalog query: "
        "collation \"en_US\" is not supported"}},
      {"SELECT relname FROM pg_class WHERE relname OPERATOR(pg_catalog.+) 't'",
       {"error: cannot read the WHERE condition \"relname OPERATOR(pg_catalog.+) 't'\" of a system catalog query: "
        "OPERATOR(+) is not supported"}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace korvex
