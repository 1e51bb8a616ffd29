// The listing statements psql 15 sends for \dt, \d, \d NAME (its first lookup), \dv and \l,
// captured from a real psql with -E and answered by the catalog executor: the expression forms
// they use (~, !~, OPERATOR(pg_catalog.~), COLLATE, CASE x WHEN, pg_get_userbyid,
// pg_encoding_to_char, array_to_string) and the pg_am and pg_database tables.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pg/pg_catalog_query.h"
#include "sql/expr/expr.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

std::string psqlFixture(std::string_view name) {
  std::ifstream in(std::string(KORVEX_PSQL15_FIXTURES) + "/" + std::string(name) + ".sql");
  std::stringstream s;
  s << in.rdbuf();
  // psql's own splitter takes the closing semicolon off before it sends the statement.
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ';')) text.pop_back();
  return text;
}

std::vector<std::string> psqlResultLines(const StatementResult& r) {
  std::vector<std::string> out;
  if (r.columns() == nullptr || r.rows() == nullptr) return {"not a query result"};
  out.push_back(fmt::format("{}", fmt::join(*r.columns(), "|")));
  for (const ResultRow& row : r.rows()->rows) {
    std::vector<std::string> cells;
    for (const Value& v : row) cells.push_back(v.isNull() ? "NULL" : exprToString(v));
    out.push_back(fmt::format("{}", fmt::join(cells, "|")));
  }
  return out;
}

class PsqlMetaTest : public sqltest::SqlDbTest {
 protected:
  PsqlMetaTest() : SqlDbTest("shop.kvx") {
    installCatalogQueries();
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', score FLOAT)");
    mustRun("CREATE TABLE pg_toastish (a INT)");
  }

  std::vector<std::string> answer(const std::string& sql) {
    auto r = execCatalogQuery(*db_, sql);
    if (!r) return {std::string("error: ") + r.error().message()};
    if (!*r) return {"declined"};
    return psqlResultLines(**r);
  }
};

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
      {"describe_lookup", {"oid|nspname|relname", "16385|public|t"}},
      {"list_databases",
       {"Name|Owner|Encoding|Collate|Ctype|ICU Locale|Locale Provider|Access privileges",
        "shop|korvex|UTF8|C|C|NULL|libc|NULL"}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(psqlFixture(c.fixture)), c.want) << c.fixture;
}

TEST_F(PsqlMetaTest, RegexOperatorsAndCollations) {
  struct Case {
    std::string sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"SELECT relname FROM pg_class WHERE relname ~ '^pg_' ORDER BY 1", {"relname", "pg_toastish"}},
      {"SELECT relname FROM pg_class WHERE relname !~ '^pg_' ORDER BY 1", {"relname", "t"}},
      {"SELECT relname FROM pg_class WHERE relname OPERATOR(pg_catalog.!~) 'o' COLLATE \"C\"", {"relname", "t"}},
      {"SELECT CASE relname WHEN 't' THEN 'yes' WHEN 'x' THEN 'no' ELSE 'other' END AS k FROM pg_class ORDER BY 1",
       {"k", "other", "yes"}},
      {"SELECT array_to_string('{a,\"b,c\",NULL}', '/') AS s FROM pg_am WHERE amname = 'heap'", {"s", "a/b,c"}},
      {"SELECT pg_get_userbyid(11) AS u FROM pg_am WHERE amname = 'btree'", {"u", "unknown (OID=11)"}},
      {"SELECT relname FROM pg_class WHERE relname = 't' COLLATE \"en_US\"",
       {"error: cannot read the WHERE condition \"relname = 't' COLLATE \"en_US\"\" of a system catalog query: "
        "collation \"en_US\" is not supported"}},
      {"SELECT relname FROM pg_class WHERE relname OPERATOR(pg_catalog.+) 't'",
       {"error: cannot read the WHERE condition \"relname OPERATOR(pg_catalog.+) 't'\" of a system catalog query: "
        "OPERATOR(+) is not supported"}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.sql), c.want) << c.sql;
}

}  // namespace
}  // namespace korvex
