// The emulated pg_catalog tables, built from real databases: the fixed rows, the rows and object
// ids of a small schema, the table-name lookup of ::regclass and the statement name test.
#include "pg/pg_catalog_tables.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <set>
#include <string>
#include <vector>

#include "engine/database.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// A cell as text that shows its kind: 23 (integer), 0.0 (float), true (boolean), 'r' (text),
// NULL, [1,2] (list).
std::string cellText(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "NULL";
    case ValueKind::Int64: return std::to_string(v.int64());
    case ValueKind::Uint64: return std::to_string(v.uint64()) + "u";
    case ValueKind::Float64: return fmt::format("{:.1f}", v.float64());
    case ValueKind::Bool: return v.boolean() ? "true" : "false";
    case ValueKind::Text: return "'" + v.text() + "'";
  }
  return "?";
}

std::string cellText(const PgCatValue& cell) {
  if (const Value* v = std::get_if<Value>(&cell)) return cellText(*v);
  std::vector<std::string> parts;
  for (const Value& v : std::get<std::vector<Value>>(cell)) parts.push_back(cellText(v));
  return fmt::format("[{}]", fmt::join(parts, ","));
}

std::vector<std::string> rowTexts(const PgCatTable& table) {
  std::vector<std::string> out;
  for (const auto& row : table.rows) {
    EXPECT_EQ(row.size(), table.cols.size());
    std::vector<std::string> cells;
    for (const PgCatValue& cell : row) cells.push_back(cellText(cell));
    out.push_back(fmt::format("{}", fmt::join(cells, " ")));
  }
  return out;
}

class PgCatalogTablesTest : public sqltest::SqlDbTest {
 protected:
  PgCatalogTablesTest() : SqlDbTest("pgcat.kvx") {}

  static Column col(std::string name, std::string type) {
    Column c;
    c.Name = std::move(name);
    c.Type = std::move(type);
    return c;
  }

  // Tables b, a, c and an internal one, created out of name order:
  //  b: a single-column key that is also marked indexed, a display name, an indexed float, a
  //     default, and a type word the engine does not interpret;
  //  a: no key, so the engine adds its hidden row id as the first column and the key;
  //  c: a two-column key (the engine adds its row id in front and keeps the columns marked), an
  //     indexed text column and a default on a key column.
  void createSmallSchema() {
    Column id = col("id", "INT");
    id.PrimaryKey = id.Indexed = true;
    Column title = col("title", "TEXT");
    title.DisplayName = "Title";
    title.NotNull = true;
    Column n = col("n", "FLOAT");
    n.Indexed = true;
    Column flag = col("flag", "BOOL");
    flag.Default = "true";
    ASSERT_TRUE(db_->CreateTable("b", {id, title, n, flag, col("note", "VARCHAR")}).has_value());

    ASSERT_TRUE(db_->CreateTable("a", {col("x", "TEXT")}).has_value());

    Column k1 = col("k1", "INT");
    k1.PrimaryKey = true;
    Column k2 = col("k2", "TEXT");
    k2.PrimaryKey = true;
    k2.Default = "'two'";
    Column v = col("v", "TEXT");
    v.Indexed = true;
    ASSERT_TRUE(db_->CreateTable("c", {k1, k2, v}).has_value());

    ASSERT_TRUE(db_->CreateTable("__hidden", {col("h", "INT")}).has_value());
    mustRun("CREATE VIEW va AS SELECT x FROM a");
  }
};

// With no user tables, every catalog table exists except pg_roles. pg_namespace and pg_type keep
// their fixed rows, and every other table is empty.
TEST_F(PgCatalogTablesTest, EmptyDatabaseHasOnlyTheFixedRows) {
  const PgCatalog catalog = buildPgCatalog(*db_);
  std::set<std::string> names;
  // Catalog entries iterate as name and table pairs. The set ignores their order and compares only
  // which names exist.
  for (const auto& [name, table] : catalog) names.insert(name);
  // The roles come from the server: without its accounts there is no pg_roles.
  std::set<std::string> all(kPgCatalogTableNames.begin(), kPgCatalogTableNames.end());
  all.erase("pg_roles");
  EXPECT_EQ(names, all);

  struct Case {
    std::string table;
    std::string cols;
    size_t rows;
  };
  // Each column list is compared as one space-joined string, so a column added, dropped or
  // reordered fails here. The counts are the fixed rows: three namespaces and thirteen types.
  const Case cases[] = {
      {"pg_namespace", "oid nspname nspowner", 3},
      {"pg_class",
       "oid relname relnamespace relkind relhasindex reltuples relpages relam relhaspkey relowner relchecks "
       "relhasrules relhastriggers relrowsecurity relforcerowsecurity relispartition reltablespace reloftype "
       "relpersistence relreplident reltoastrelid reloptions relpartbound",
       0},
      {"pg_attribute",
       "attrelid attname attnum atttypid atttypmod attnotnull atthasdef attisdropped attcollation attidentity "
       "attgenerated attstorage attcompression attstattarget",
       0},
      {"pg_attrdef", "adrelid adnum adbin adsrc", 0},
      {"pg_constraint",
       "oid conname conrelid contype conkey confrelid confkey conindid condeferrable condeferred conparentid "
       "connamespace convalidated",
       0},
      {"pg_index", "indexrelid indrelid indkey indisprimary indisunique indisclustered indisvalid indisreplident", 0},
      {"pg_type", "oid typname typnamespace typcollation", 13},
      {"pg_tables", "schemaname tablename tableowner hasindexes", 0},
      {"pg_views", "schemaname viewname viewowner", 0},
  };
  for (const Case& c : cases) {
    auto it = catalog.find(c.table);
    ASSERT_NE(it, catalog.end()) << c.table;
    EXPECT_EQ(fmt::format("{}", fmt::join(it->second.cols, " ")), c.cols) << c.table;
    EXPECT_EQ(it->second.rows.size(), c.rows) << c.table;
  }
  // column() gives a column's position. An unknown name gives cols.size(), one past the last
  // column, so a caller must compare against the size before indexing a row with it.
  EXPECT_EQ(catalog.at("pg_class").column("relname"), 1u);
  EXPECT_EQ(catalog.at("pg_class").column("nope"), catalog.at("pg_class").cols.size());
  EXPECT_EQ(rowTexts(catalog.at("pg_namespace")),
            (std::vector<std::string>{"2200 'public' 6171", "11 'pg_catalog' 10", "13000 'information_schema' 10"}));
  // The expected rows are not sorted by oid: 1700 comes before 1114. This comparison therefore
  // fixes the table's own row order. typcollation is 100 only on the text-like types: text, bpchar
  // and varchar.
  EXPECT_EQ(rowTexts(catalog.at("pg_type")),
            (std::vector<std::string>{"16 'bool' 11 0", "20 'int8' 11 0", "21 'int2' 11 0", "23 'int4' 11 0",
                                      "25 'text' 11 100", "700 'float4' 11 0", "701 'float8' 11 0",
                                      "1042 'bpchar' 11 100", "1043 'varchar' 11 100", "1700 'numeric' 11 0",
                                      "1114 'timestamp' 11 0", "1184 'timestamptz' 11 0", "1082 'date' 11 0"}));
  // The standalone pgTypeTable() must give exactly the rows the catalog holds under pg_type.
  EXPECT_EQ(rowTexts(pgTypeTable()), rowTexts(catalog.at("pg_type")));
}

// Tables are created in the order b, a, c, but every expected table holds its rows sorted by table
// name. The internal table and the view never appear.
TEST_F(PgCatalogTablesTest, RowsOfASmallSchema) {
  createSmallSchema();
  const PgCatalog catalog = buildPgCatalog(*db_);
  // Each case holds one catalog table's complete expected rows, in order, so a missing, extra or
  // moved row fails the case.
  struct Case {
    std::string table;
    std::vector<std::string> rows;
  };
  // pg_class lists the tables first as 16384, 16385 and 16386 in name order, then the indexes from
  // 30000. Every table has relhasindex true, including a, which declares no key. Within b, the
  // indexed column's index comes before the key index. relnamespace 2200 is the 'public' row of
  // pg_namespace.
  const Case cases[] = {
      {"pg_class",
       {"16384 'a' 2200 'r' true 0.0 0 2 true 10 0 false false false false false 0 0 'p' 'd' 0 NULL NULL", "16385 'b' 2200 'r' true 0.0 0 2 true 10 0 false false false false false 0 0 'p' 'd' 0 NULL NULL",
        "16386 'c' 2200 'r' true 0.0 0 2 true 10 0 false false false false false 0 0 'p' 'd' 0 NULL NULL", "30000 'a_pkey' 2200 'i' false 0.0 0 403 false 10 0 false false false false false 0 0 'p' 'n' 0 NULL NULL",
        "30001 'idx_b_n' 2200 'i' false 0.0 0 403 false 10 0 false false false false false 0 0 'p' 'n' 0 NULL NULL", "30002 'b_pkey' 2200 'i' false 0.0 0 403 false 10 0 false false false false false 0 0 'p' 'n' 0 NULL NULL",
        "30003 'idx_c_v' 2200 'i' false 0.0 0 403 false 10 0 false false false false false 0 0 'p' 'n' 0 NULL NULL", "30004 'c_pkey' 2200 'i' false 0.0 0 403 false 10 0 false false false false false 0 0 'p' 'n' 0 NULL NULL"}},
      {"pg_attribute",
       {"16384 '_rowid_' 1 23 -1 true false false 0 '' '' 'p' '' -1", "16384 'x' 2 25 -1 false false false 100 '' '' 'x' '' -1",
        "16385 'id' 1 23 -1 true false false 0 '' '' 'p' '' -1", "16385 'Title' 2 25 -1 true false false 100 '' '' 'x' '' -1",
        "16385 'n' 3 701 -1 false false false 0 '' '' 'p' '' -1", "16385 'flag' 4 16 -1 false true false 0 '' '' 'p' '' -1",
        "16385 'note' 5 25 -1 false false false 100 '' '' 'x' '' -1", "16386 '_rowid_' 1 23 -1 true false false 0 '' '' 'p' '' -1",
        "16386 'k1' 2 23 -1 true false false 0 '' '' 'p' '' -1",
        "16386 'k2' 3 25 -1 true true false 100 '' '' 'x' '' -1",
        "16386 'v' 4 25 -1 false false false 100 '' '' 'x' '' -1"}},
      {"pg_attrdef", {"16385 4 'true' 'true'", "16386 3 ''two'' ''two''"}},
      {"pg_constraint",
       {"40000 'a_pkey' 16384 'p' [1] 0 NULL 30000 false false 0 2200 true",
        "40001 'b_pkey' 16385 'p' [1] 0 NULL 30002 false false 0 2200 true",
        "40002 'c_pkey' 16386 'p' [1,2,3] 0 NULL 30004 false false 0 2200 true"}},
      {"pg_index",
       {"30000 16384 [1] true true false true false", "30001 16385 [3] false false false true false", "30002 16385 [1] true true false true false",
        "30003 16386 [4] false false false true false", "30004 16386 [1,2,3] true true false true false"}},
      {"pg_tables",
       {"'public' 'a' 'korvex' true", "'public' 'b' 'korvex' true", "'public' 'c' 'korvex' true"}},
      {"pg_views", {}},
  };
  // pg_attribute numbers columns from 1, with the row id first in a and c. b shows its display
  // name 'Title'. VARCHAR note maps to type 25 like TEXT. pg_attrdef keeps each default as
  // written, with k2's quotes. c's key and index cover [1,2,3], the row id plus k1 and k2.
  for (const Case& c : cases) EXPECT_EQ(rowTexts(catalog.at(c.table)), c.rows) << c.table;
}

// Object ids are recomputed on each build from the current sorted schema. Adding aa moves b from
// 16385 to 16386, so an oid read before a schema change can point at a different table afterwards.
TEST_F(PgCatalogTablesTest, ObjectIdsArePositionsOfTheCurrentSchema) {
  createSmallSchema();
  mustRun("CREATE TABLE aa (y TEXT)");
  const PgCatTable cls = buildPgCatalog(*db_).at("pg_class");
  EXPECT_EQ(rowTexts(cls)[1], "16385 'aa' 2200 'r' true 0.0 0 2 true 10 0 false false false false false 0 0 'p' 'd' 0 NULL NULL");
  EXPECT_EQ(rowTexts(cls)[2], "16386 'b' 2200 'r' true 0.0 0 2 true 10 0 false false false false false 0 0 'p' 'd' 0 NULL NULL");
  // The last index row is still c's key. Its index oid rises from 30004 to 30005 because one more
  // index now sorts before it, and its table oid rises from 16386 to 16387.
  EXPECT_EQ(rowTexts(buildPgCatalog(*db_).at("pg_index")).back(), "30005 16387 [1,2,3] true true false true false");
}

// The lookup ignores case, including the non-ASCII É. It trims spaces, strips double quotes and
// backticks, and drops any qualifier prefix, not only public. Catalog tables, the internal table,
// views, the empty string and unknown names all give 0.
TEST_F(PgCatalogTablesTest, TableOidByName) {
  createSmallSchema();
  // Émile is created after the small schema, and its expected oid 16387 places it after c.
  ASSERT_TRUE(db_->CreateTable("Émile", {col("z", "INT")}).has_value());
  struct Case {
    std::string name;
    int64_t oid;
  };
  const Case cases[] = {
      {"a", 16384},
      {"B", 16385},
      {" \"c\" ", 16386},
      {"`b`", 16385},
      {"public.c", 16386},
      {"\"public\".\"B\"", 16385},
      {"x.y.a", 16384},
      {"émile", 16387},
      {"ÉMILE", 16387},
      {"pg_class", 0},
      {"__hidden", 0},
      {"va", 0},
      {"", 0},
      {"missing", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tableOIDByName(*db_, c.name), c.oid) << c.name;
}

// The test expects a whole-word, case-insensitive match that also accepts a quoted name and the
// information_schema prefix. pg_database counts and pg_settings does not. A letter, digit,
// underscore or $ touching either side of a name prevents the match.
TEST(NamesPgCatalogTableTest, FindsTheFixedNamesAsWholeWords) {
  struct Case {
    std::string sql;
    bool names;
  };
  const Case cases[] = {
      {"SELECT relname FROM pg_class", true},
      {"SELECT * FROM pg_catalog.pg_attribute a JOIN pg_type t ON a.atttypid = t.oid", true},
      {"select * from PG_NAMESPACE", true},
      {"SELECT * FROM \"pg_tables\"", true},
      {"SELECT * FROM x JOIN pg_index ON true", true},
      {"SELECT * FROM information_schema.tables", true},
      {"SELECT column_name FROM INFORMATION_SCHEMA.COLUMNS WHERE table_name = 't'", true},
      {"SELECT * FROM pg_views", true},
      {"SELECT * FROM pg_constraint,pg_attrdef", true},
      {"SELECT 1 FROM t, pg_type", true},
      {"pg_class", true},
      {"SELECT * FROM docs", false},
      {"SELECT * FROM my_pg_class", false},
      {"SELECT * FROM pg_classes", false},
      {"SELECT * FROM pg_class2", false},
      {"SELECT * FROM pg_database", true},
      {"SELECT * FROM pg_catalog.pg_settings", false},
      {"SELECT tables FROM schema_tables", false},
      {"SELECT pg_class_x, xpg_type, $pg_index FROM t", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(namesPgCatalogTable(c.sql), c.names) << c.sql;
}

}  // namespace
}  // namespace korvex
