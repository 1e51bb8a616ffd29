#include "pg/pg_catalog_tables.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"

namespace korvex {

namespace {

PgCatTable makeTable(std::vector<std::string> cols) {
  PgCatTable t;
  t.cols = std::move(cols);
  return t;
}

int64_t tableOid(size_t position) { return kPgFirstTableOid + static_cast<int64_t>(position); }

bool hasPrimaryKey(const TableSchema& table) {
  return std::ranges::any_of(table.Columns, [](const Column& c) { return c.PrimaryKey; });
}

// The public schema belongs to the database owner's role, as it does in a new PostgreSQL
// database; the system schemas to the owner of everything.
PgCatTable namespaceTable() {
  PgCatTable t = makeTable({"oid", "nspname", "nspowner"});
  t.rows.push_back({Value(kPgNamespacePublic), Value("public"), Value(kPgDatabaseOwnerRoleOid)});
  t.rows.push_back({Value(kPgNamespaceCatalog), Value("pg_catalog"), Value(kPgOwnerRoleOid)});
  t.rows.push_back({Value(kPgNamespaceInformationSchema), Value("information_schema"), Value(kPgOwnerRoleOid)});
  return t;
}

// One row per table, then one per index (relkind 'i', the btree access method), so that a listing
// of indexes finds every index pg_index describes.
PgCatTable classTable(const std::vector<TableSchema>& tables, const std::vector<std::pair<int64_t, std::string>>& indexes) {
  PgCatTable t = makeTable(
      {"oid", "relname", "relnamespace", "relkind", "relhasindex", "reltuples", "relpages", "relam", "relhaspkey",
       "relowner"});
  for (size_t p = 0; p < tables.size(); ++p) {
    t.rows.push_back({Value(tableOid(p)), Value(tables[p].Name), Value(kPgNamespacePublic), Value("r"), Value(true),
                      Value(0.0), Value(int64_t{0}), Value(int64_t{0}), Value(hasPrimaryKey(tables[p])),
                      Value(kPgOwnerRoleOid)});
  }
  for (const auto& [oid, name] : indexes) {
    t.rows.push_back({Value(oid), Value(name), Value(kPgNamespacePublic), Value("i"), Value(false), Value(0.0),
                      Value(int64_t{0}), Value(kPgBtreeAmOid), Value(false), Value(kPgOwnerRoleOid)});
  }
  return t;
}

// The access methods: heap for tables, btree for indexes, under PostgreSQL's ids.
PgCatTable amTable() {
  PgCatTable t = makeTable({"oid", "amname", "amtype"});
  t.rows.push_back({Value(int64_t{2}), Value("heap"), Value("t")});
  t.rows.push_back({Value(kPgBtreeAmOid), Value("btree"), Value("i")});
  return t;
}

// The database the statement runs in, the only one a catalog built from it knows: named by its
// file's stem, UTF-8, byte-order collation, no access list.
PgCatTable databaseTable(const Database& db) {
  PgCatTable t = makeTable({"oid", "datname", "datdba", "encoding", "datlocprovider", "datistemplate",
                            "datallowconn", "datcollate", "datctype", "daticulocale", "datacl"});
  const std::string name = std::filesystem::path(db.Path()).stem().string();
  t.rows.push_back({Value(int64_t{16383}), Value(name), Value(kPgOwnerRoleOid), Value(int64_t{6}), Value("c"),
                    Value(false), Value(true), Value("C"), Value("C"), Value(), Value()});
  return t;
}

PgCatTable tablesTable(const std::vector<TableSchema>& tables) {
  PgCatTable t = makeTable({"schemaname", "tablename", "tableowner", "hasindexes"});
  for (const TableSchema& table : tables) {
    t.rows.push_back({Value("public"), Value(table.Name), Value(kPgTableOwner), Value(true)});
  }
  return t;
}

// pg_attribute, pg_attrdef, pg_constraint and pg_index come from one pass over the columns, so
// that the index and constraint counters run on across tables in row order.
struct ColumnTables {
  PgCatTable attribute = makeTable(
      {"attrelid", "attname", "attnum", "atttypid", "atttypmod", "attnotnull", "atthasdef", "attisdropped"});
  PgCatTable attrdef = makeTable({"adrelid", "adnum", "adbin", "adsrc"});
  PgCatTable constraint = makeTable({"oid", "conname", "conrelid", "contype", "conkey", "confrelid", "confkey"});
  PgCatTable index = makeTable({"indexrelid", "indrelid", "indkey", "indisprimary", "indisunique"});
  std::vector<std::pair<int64_t, std::string>> indexNames;  // object id and name of every index row
};

// The engine's name of the one-column index over `column`, or the name it gives such an index.
std::string columnIndexName(const std::vector<IndexMeta>& metas, const TableSchema& table, const Column& column) {
  const auto meta = std::ranges::find_if(metas, [&](const IndexMeta& m) { return m.Column == column.Name; });
  return meta != metas.end() ? meta->Name : "idx_" + table.Name + "_" + column.Name;
}

// The 1-based positions of the named columns; nullopt when one is not a column of the table.
std::optional<std::vector<Value>> columnPositions(const TableSchema& table, const std::vector<std::string>& names) {
  std::vector<Value> positions;
  for (const std::string& name : names) {
    const auto at = std::ranges::find_if(table.Columns, [&](const Column& c) { return c.Name == name; });
    if (at == table.Columns.end()) return std::nullopt;
    positions.emplace_back(static_cast<int64_t>(at - table.Columns.begin()) + 1);
  }
  return positions;
}

ColumnTables columnTables(const Database& db, const std::vector<TableSchema>& tables) {
  ColumnTables out;
  int64_t nextIndexOid = kPgFirstIndexOid;
  int64_t nextConstraintOid = kPgFirstConstraintOid;
  const auto addIndex = [&](int64_t relid, std::vector<Value> key, bool primary, bool unique, std::string name) {
    out.indexNames.emplace_back(nextIndexOid, std::move(name));
    out.index.rows.push_back({Value(nextIndexOid++), Value(relid), std::move(key), Value(primary), Value(unique)});
  };
  for (size_t p = 0; p < tables.size(); ++p) {
    const TableSchema& table = tables[p];
    const int64_t relid = tableOid(p);
    const std::vector<IndexMeta> metas = db.ListIndexes(table.Name);
    std::vector<Value> keyPositions;
    for (size_t i = 0; i < table.Columns.size(); ++i) {
      const Column& c = table.Columns[i];
      const int64_t attnum = static_cast<int64_t>(i) + 1;
      out.attribute.rows.push_back({Value(relid), Value(c.DisplayName.empty() ? c.Name : c.DisplayName),
                                    Value(attnum), Value(pgTypeOid(c.Type)), Value(int64_t{-1}),
                                    Value(c.NotNull || c.PrimaryKey), Value(c.Default.has_value()), Value(false)});
      if (c.Default) out.attrdef.rows.push_back({Value(relid), Value(attnum), Value(*c.Default), Value(*c.Default)});
      if (c.PrimaryKey) {
        keyPositions.emplace_back(attnum);
      } else if (c.Indexed) {
        addIndex(relid, {Value(attnum)}, false, false, columnIndexName(metas, table, c));
      }
    }
    if (keyPositions.empty()) continue;
    out.constraint.rows.push_back({Value(nextConstraintOid++), Value(table.Name + "_pkey"), Value(relid), Value("p"),
                                   keyPositions, Value(int64_t{0}), Value()});
    addIndex(relid, keyPositions, true, true, table.Name + "_pkey");
  }
  // Indexes over several columns come after all others, so that adding one moves no other id;
  // the one that keeps a composite primary key unique is the key's own.
  for (size_t p = 0; p < tables.size(); ++p) {
    const TableSchema& table = tables[p];
    std::vector<std::string> keyNames;
    for (const Column& c : table.Columns) {
      if (c.PrimaryKey && !IsHiddenColumn(c.Name)) keyNames.push_back(c.Name);
    }
    for (const IndexMeta& meta : db.ListIndexes(table.Name)) {
      if (meta.Columns.empty() || (meta.Unique && std::ranges::is_permutation(meta.Columns, keyNames))) continue;
      std::optional<std::vector<Value>> key = columnPositions(table, meta.Columns);
      if (key) addIndex(tableOid(p), std::move(*key), false, meta.Unique, meta.Name);
    }
  }
  return out;
}

bool isIdentifierByte(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

bool isCatalogWord(std::string_view word) {
  return equalFoldAscii(word, "information_schema") ||
         std::ranges::any_of(kPgCatalogTableNames, [&](std::string_view name) { return equalFoldAscii(word, name); });
}

}  // namespace

size_t PgCatTable::column(std::string_view name) const {
  return static_cast<size_t>(std::ranges::find(cols, name) - cols.begin());
}

std::vector<TableSchema> sortedUserTables(const Database& db) {
  std::vector<TableSchema> tables = db.ListTables();
  std::erase_if(tables, [](const TableSchema& t) { return t.Name.starts_with("__"); });
  std::ranges::sort(tables, {}, &TableSchema::Name);
  return tables;
}

int64_t pgTypeOid(std::string_view columnType) {
  if (columnType == kTypeInt) return 23;
  if (columnType == kTypeBool) return 16;
  if (columnType == kTypeFloat) return 701;
  return 25;
}

PgCatTable pgTypeTable() {
  static constexpr std::pair<int64_t, std::string_view> kTypes[] = {
      {16, "bool"},      {20, "int8"},     {21, "int2"},    {23, "int4"},       {25, "text"},
      {700, "float4"},   {701, "float8"},  {1042, "bpchar"}, {1043, "varchar"}, {1700, "numeric"},
      {1114, "timestamp"}, {1184, "timestamptz"}, {1082, "date"}};
  PgCatTable t = makeTable({"oid", "typname", "typnamespace"});
  for (const auto& [oid, name] : kTypes) t.rows.push_back({Value(oid), Value(name), Value(kPgNamespaceCatalog)});
  return t;
}

PgCatalog buildPgCatalog(const Database& db) {
  const std::vector<TableSchema> tables = sortedUserTables(db);
  ColumnTables columns = columnTables(db, tables);
  PgCatalog catalog;
  catalog.emplace("pg_namespace", namespaceTable());
  catalog.emplace("pg_class", classTable(tables, columns.indexNames));
  catalog.emplace("pg_attribute", std::move(columns.attribute));
  catalog.emplace("pg_attrdef", std::move(columns.attrdef));
  catalog.emplace("pg_constraint", std::move(columns.constraint));
  catalog.emplace("pg_index", std::move(columns.index));
  catalog.emplace("pg_type", pgTypeTable());
  catalog.emplace("pg_tables", tablesTable(tables));
  catalog.emplace("pg_views", makeTable({"schemaname", "viewname", "viewowner"}));
  catalog.emplace("pg_am", amTable());
  catalog.emplace("pg_database", databaseTable(db));
  return catalog;
}

int64_t tableOIDByName(const Database& db, std::string_view name) {
  std::string_view bare = trimBytes(trimWhiteSpace(name), "\"`");
  // The last part is unquoted again, so that a quoted qualified name ("public"."t") resolves too.
  if (size_t dot = bare.rfind('.'); dot != std::string_view::npos) bare = trimBytes(bare.substr(dot + 1), "\"`");
  // Table names are stored lower-cased by the same rule, so equality is a case-insensitive match.
  const std::string wanted = toLowerUnicode(bare);
  const std::vector<TableSchema> tables = sortedUserTables(db);
  for (size_t p = 0; p < tables.size(); ++p) {
    if (tables[p].Name == wanted) return tableOid(p);
  }
  return 0;
}

bool namesPgCatalogTable(std::string_view sql) {
  // One pass over the words: maximal runs of identifier bytes.
  for (size_t i = 0; i < sql.size();) {
    if (!isIdentifierByte(sql[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < sql.size() && isIdentifierByte(sql[i])) ++i;
    if (isCatalogWord(sql.substr(start, i - start))) return true;
  }
  return false;
}

}  // namespace korvex
