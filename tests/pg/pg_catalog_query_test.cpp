// SELECT statements over the emulated catalog, run through the statement dispatcher as clients
// send them: joins, conditions, projections, ordering and limits over a small schema; the
// information_schema views; and the statements that must be refused rather than answered
// approximately.
#include "pg/pg_catalog_query.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "pg/pg_information_schema.h"
#include "sql/expr/expr.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

std::string queryCellText(const Value& v) {
  if (v.isNull()) return "NULL";
  if (v.isText()) return "'" + v.text() + "'";
  return exprToString(v);
}

// "col1 col2" then one line per row, cells separated by "|".
std::vector<std::string> resultLines(const StatementResult& r) {
  std::vector<std::string> out;
  if (r.columns() == nullptr || r.rows() == nullptr) return {"not a query result"};
  out.push_back(fmt::format("{}", fmt::join(*r.columns(), " ")));
  for (const ResultRow& row : r.rows()->rows) {
    std::vector<std::string> cells;
    for (const Value& v : row) cells.push_back(queryCellText(v));
    out.push_back(fmt::format("{}", fmt::join(cells, "|")));
  }
  return out;
}

class PgCatalogQueryTest : public sqltest::SqlDbTest {
 protected:
  PgCatalogQueryTest() : SqlDbTest("shop.kvx") {
    installCatalogQueries();
    mustRun("CREATE TABLE orders (id INT PRIMARY KEY, customer TEXT NOT NULL, total FLOAT DEFAULT 0, paid BOOL)");
    mustRun("CREATE TABLE items (sku TEXT, qty INT)");
    mustRun("CREATE TABLE accounts (aid INT PRIMARY KEY, abalance INT)");
    mustRun("CREATE VIEW big AS SELECT id FROM orders WHERE total > 100");
  }

  std::vector<std::string> lines(std::string_view sql) { return resultLines(mustRun(sql)); }
};

// The user tables sort as accounts 16384, items 16385, orders 16386.
TEST_F(PgCatalogQueryTest, AnswersCatalogStatements) {
  struct Case {
    std::string sql;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"SELECT relname FROM pg_catalog.pg_class WHERE relkind = 'r' ORDER BY relname DESC LIMIT 2",
       {"relname", "'orders'", "'items'"}},
      {"select RELNAME from PG_CLASS where RELKIND = 'r' order by RELNAME desc limit 2",
       {"RELNAME", "'orders'", "'items'"}},
      {"SELECT * FROM \"pg_catalog\".\"pg_namespace\" WHERE nspname = 'public'", {"oid nspname nspowner", "2200|'public'|6171"}},
      {"SELECT * FROM pg_namespace",
       {"oid nspname nspowner", "2200|'public'|6171", "11|'pg_catalog'|10", "13000|'information_schema'|10"}},
      // A join listing one table's columns in position order, with type names.
      {"SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull FROM pg_catalog.pg_class c "
       "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid WHERE c.relname = 'orders' AND a.attnum > 0 "
       "ORDER BY a.attnum",
       {"attname format_type attnotnull", "'id'|'integer'|true", "'customer'|'text'|true",
        "'total'|'double precision'|false", "'paid'|'boolean'|false"}},
      // ::regclass becomes the table's id.
      {"SELECT attname FROM pg_attribute WHERE attrelid = 'items'::regclass ORDER BY attnum DESC",
       {"attname", "'qty'", "'sku'", "'_rowid_'"}},
      // A LEFT JOIN without a match keeps the row with NULL cells for the joined table only.
      {"SELECT c.relname, d.adsrc FROM pg_class c LEFT JOIN pg_attrdef d ON d.adrelid = c.oid ORDER BY 1",
       {"relname adsrc", "'accounts'|NULL", "'accounts_pkey'|NULL", "'items'|NULL", "'items_pkey'|NULL", "'orders'|'0'",
        "'orders_pkey'|NULL"}},
      // Comma lists are cross joins filtered by WHERE; ORDER BY positions and output names.
      {"SELECT c.relname AS tbl, i.indisprimary FROM pg_class c, pg_index i WHERE c.oid = i.indrelid ORDER BY tbl",
       {"tbl indisprimary", "'accounts'|true", "'items'|true", "'orders'|true"}},
      {"SELECT conname, conkey FROM pg_constraint WHERE conrelid = 'orders'::regclass",
       {"conname conkey", "'orders_pkey'|'{1}'"}},
      {"SELECT attname FROM pg_attribute LIMIT 0", {"attname"}},
      // atthasdef is a boolean, so a bare condition on it filters.
      {"SELECT a.attname FROM pg_attribute a WHERE a.atthasdef AND NOT a.attisdropped", {"attname", "'total'"}},
      {"SELECT a.attname FROM pg_attribute a, pg_index i WHERE i.indrelid = a.attrelid AND "
       "a.attrelid = 'orders'::regclass AND a.attnum = ANY(i.indkey)",
       {"attname", "'id'"}},
      {"SELECT DISTINCT attnotnull FROM pg_attribute ORDER BY attnotnull", {"attnotnull", "false", "true"}},
      {"SELECT relname FROM pg_class ORDER BY relname LIMIT 1 OFFSET 1", {"relname", "'accounts_pkey'"}},
      {"SELECT n.* FROM pg_namespace n WHERE n.nspname LIKE 'pg%'", {"oid nspname nspowner", "11|'pg_catalog'|10"}},
      {"SELECT CASE WHEN c.relkind = 'r' THEN 'table' END AS \"Type\", c.relname::text FROM pg_class c "
       "WHERE c.relname IN ('items', 'nosuch')",
       {"Type relname", "'table'|'items'"}},
      // A text with a clause keyword inside stays one condition.
      {"SELECT relname FROM pg_class WHERE relname = 'x ORDER BY y' OR relname = 'items'", {"relname", "'items'"}},
      {"SELECT tablename, tableowner FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename",
       {"tablename tableowner", "'accounts'|'korvex'", "'items'|'korvex'", "'orders'|'korvex'"}},
      {"SELECT table_catalog, table_name, table_type FROM information_schema.tables ORDER BY table_name",
       {"table_catalog table_name table_type", "'shop'|'accounts'|'BASE TABLE'", "'shop'|'items'|'BASE TABLE'",
        "'shop'|'orders'|'BASE TABLE'"}},
      {"SELECT column_name, ordinal_position, column_default, is_nullable, data_type FROM INFORMATION_SCHEMA.COLUMNS "
       "WHERE table_name = 'orders'",
       {"column_name ordinal_position column_default is_nullable data_type", "'id'|1|NULL|'NO'|'integer'",
        "'customer'|2|NULL|'NO'|'text'", "'total'|3|'0'|'YES'|'double precision'", "'paid'|4|NULL|'YES'|'boolean'"}},
      // What ORMs send to test for a table, and catalog queries nested in other statements.
      {"select relname from pg_class c join pg_namespace n on n.oid=c.relnamespace where "
       "pg_catalog.pg_table_is_visible(c.oid) and relname='items'",
       {"relname", "'items'"}},
      {"SELECT EXISTS (SELECT 1 FROM information_schema.tables WHERE table_name = 'orders') AS present",
       {"present", "true"}},
      {"SELECT relname FROM pg_class WHERE relname = 'orders' UNION SELECT table_name FROM information_schema.tables "
       "WHERE table_name = 'items' ORDER BY 1",
       {"relname", "'items'", "'orders'"}},
      {"WITH t AS (SELECT relname FROM pg_class) SELECT relname FROM t WHERE relname LIKE 'a%'",
       {"relname", "'accounts'", "'accounts_pkey'"}},
      {"SELECT schema_name FROM information_schema.schemata",
       {"schema_name", "'public'", "'information_schema'", "'pg_catalog'"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lines(c.sql), c.want) << c.sql;
  }
}

// What the catalog cannot answer exactly is refused with a message that says what, never answered
// with all rows, NULLs or a guess.
TEST_F(PgCatalogQueryTest, RefusesWhatItCannotAnswerExactly) {
  struct Case {
    std::string sql;
    std::string error;
  };
  const Case cases[] = {
      {"SELECT relname FROM pg_class WHERE relname = = 'x'", "cannot read the WHERE condition"},
      {"SELECT relname FROM pg_class c JOIN pg_namespace n ON n.oid = = c.relnamespace", "cannot read the ON condition"},
      {"SELECT relname FROM pg_class c JOIN pg_namespace n", "JOIN without ON"},
      {"SELECT relname FROM pg_class c RIGHT JOIN pg_namespace n ON n.oid = c.relnamespace", "RIGHT JOIN"},
      {"SELECT relname FROM pg_class c FULL OUTER JOIN pg_namespace n ON n.oid = c.relnamespace", "FULL OUTER JOIN"},
      {"SELECT relname FROM pg_class c JOIN pg_namespace n USING (oid)", "USING"},
      {"SELECT relnam FROM pg_class", "column \"relnam\" does not exist"},
      {"SELECT c.relname FROM pg_class c WHERE x.oid = 1", "missing FROM-clause entry for table \"x\""},
      {"SELECT oid FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace", "\"oid\" is ambiguous"},
      {"SELECT relname FROM pg_class WHERE pg_get_viewdef(oid) = 'x'", "function pg_get_viewdef()"},
      {"SELECT count(*) FROM pg_class", "aggregate functions are not supported"},
      {"SELECT relkind FROM pg_class GROUP BY relkind", "GROUP BY"},
      {"SELECT relname FROM pg_class LIMIT many", "LIMIT must be a non-negative integer"},
      {"SELECT oid::regproc FROM pg_class", "casts to regproc"},
      {"SELECT relname FROM pg_class WHERE oid = 'nosuch'::regclass", "relation \"nosuch\" does not exist"},
      {"SELECT * FROM pg_class c JOIN pg_settings s ON s.name = c.relname", "system catalog table pg_settings is not available"},
      {"SELECT * FROM pg_class c JOIN orders o ON o.id = c.oid", "cannot join the table orders"},
      {"SELECT relname FROM pg_class c, pg_class c", "specified more than once"},
      {"SELECT (SELECT 1) FROM pg_class", "cannot read the subquery \"SELECT 1\""},
      {"SELECT relname FROM pg_class ORDER BY 3", "ORDER BY position 3 is not in select list"},
      {"SELECT relname name FROM pg_class", "cannot read the select item"},
      {"SELECT * FROM pg_catalog.pg_settings", "system catalog table pg_catalog.pg_settings is not available"},
      {"SELECT * FROM information_schema.views", "system catalog table information_schema.views is not available"},
  };
  for (const Case& c : cases) {
    const std::string err = runError(c.sql);
    EXPECT_NE(err.find(c.error), std::string::npos) << c.sql << "\n  gave: " << err;
  }
}

// Statements that do not read the catalog pass on to the ordinary pipeline untouched, also when a
// catalog word appears only in a literal or a later table.
TEST_F(PgCatalogQueryTest, LeavesOtherStatementsToThePipeline) {
  mustRun("INSERT INTO accounts (aid, abalance) VALUES (1, 10), (2, 20)");
  EXPECT_EQ(lines("SELECT abalance FROM accounts WHERE aid = 2"), (std::vector<std::string>{"abalance", "20"}));
  EXPECT_EQ(lines("SELECT aid, 'pg_class' AS n FROM accounts ORDER BY aid LIMIT 1"),
            (std::vector<std::string>{"aid n", "1|'pg_class'"}));
  // RIGHT JOIN between user tables is not the catalog's business.
  EXPECT_EQ(execCatalogQuery(*db_, "SELECT * FROM accounts a RIGHT JOIN items i ON i.qty = a.aid WHERE 'pg_type' = ''")
                .value()
                .has_value(),
            false);
  EXPECT_EQ(execCatalogQuery(*db_, "UPDATE accounts SET abalance = 1 WHERE 'pg_class' = ''").value().has_value(), false);
}

TEST_F(PgCatalogQueryTest, InformationSchemaNamesAreExact) {
  EXPECT_TRUE(informationSchemaRows(*db_, "INFORMATION_SCHEMA.TABLES").has_value());
  EXPECT_FALSE(informationSchemaRows(*db_, "tables").has_value());
  EXPECT_FALSE(informationSchemaRows(*db_, "\"information_schema\".\"tables\"").has_value());
  EXPECT_FALSE(informationSchemaRows(*db_, "information_schema.views").has_value());
  EXPECT_EQ(dbDisplayName(*db_), "shop");
}

}  // namespace
}  // namespace korvex
