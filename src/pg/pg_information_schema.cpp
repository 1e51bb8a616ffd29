/*
 * Builds the rows of information_schema.tables, columns and schemata afresh on each request from
 * the database's user tables. informationSchemaRows lower-cases the requested name, matches it by
 * position against kInformationSchemaViews and calls one of three builders, each returning a
 * PgCatTable of column names plus rows of Values. The tables and columns builders read
 * sortedUserTables and name the catalog through dbDisplayName. Nothing is cached between calls.
 */
#include "pg/pg_information_schema.h"

#include <algorithm>
#include <filesystem>

#include "base/text/ascii.h"
#include "engine/database.h"

namespace korvex {

namespace {

// Any type other than the int, bool and float constants is reported as "text".
std::string_view dataTypeName(std::string_view columnType) {
  if (columnType == kTypeInt) return "integer";
  if (columnType == kTypeBool) return "boolean";
  if (columnType == kTypeFloat) return "double precision";
  return "text";
}

PgCatTable tablesView(const std::string& catalog, const std::vector<TableSchema>& tables) {
  PgCatTable t;
  t.cols = {"table_catalog", "table_schema", "table_name", "table_type"};
  for (const TableSchema& table : tables) {
    t.rows.push_back({Value(catalog), Value("public"), Value(table.Name), Value("BASE TABLE")});
  }
  return t;
}

PgCatTable columnsView(const std::string& catalog, const std::vector<TableSchema>& tables) {
  PgCatTable t;
  t.cols = {"table_catalog", "table_schema", "table_name",  "column_name",
            "ordinal_position", "column_default", "is_nullable", "data_type"};
  for (const TableSchema& table : tables) {
    for (size_t i = 0; i < table.Columns.size(); ++i) {
      const Column& c = table.Columns[i];
      // The default is the expression text the schema keeps, as pg_attrdef shows it: a client that
      // reads column_default must not be told a column has none when it has one.
      t.rows.push_back({Value(catalog), Value("public"), Value(table.Name), Value(c.Name),
                        Value(static_cast<int64_t>(i) + 1), c.Default ? Value(*c.Default) : Value(),
                        Value(c.NotNull || c.PrimaryKey ? "NO" : "YES"), Value(dataTypeName(c.Type))});
    }
  }
  return t;
}

PgCatTable schemataView(const std::string& catalog) {
  PgCatTable t;
  t.cols = {"catalog_name", "schema_name"};
  for (std::string_view schema : {"public", "information_schema", "pg_catalog"}) {
    t.rows.push_back({Value(catalog), Value(schema)});
  }
  return t;
}

}  // namespace

std::string dbDisplayName(const Database& db) {
  std::string name = std::filesystem::path(db.Path()).filename().string();
  // Only a trailing ".kvx" is cut: "shop.kvx" gives "shop", while "shop.db" stays as it is.
  if (name.ends_with(".kvx")) name.resize(name.size() - 4);
  return name;
}

bool isInformationSchemaView(std::string_view name) {
  return std::ranges::any_of(kInformationSchemaViews, [&](std::string_view v) { return equalFoldAscii(name, v); });
}

std::optional<PgCatTable> informationSchemaRows(const Database& db, std::string_view name) {
  const std::string lower = toAsciiLower(name);
  // Indexes 2, 0 and 1 are schemata, tables and columns; since the name was lowered first, any
  // letter case matches, and an unknown name gives nullopt.
  if (lower == kInformationSchemaViews[2]) return schemataView(dbDisplayName(db));
  if (lower == kInformationSchemaViews[0]) return tablesView(dbDisplayName(db), sortedUserTables(db));
  if (lower == kInformationSchemaViews[1]) return columnsView(dbDisplayName(db), sortedUserTables(db));
  return std::nullopt;
}

}  // namespace korvex
