#include "pg/pg_catalog_tables.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/expr/functions_family.h"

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

// What a pg_class row needs beyond the name: the table's counts and flags, or an index's.
struct RelationFacts {
  int64_t oid = 0;
  std::string name;
  bool isIndex = false;
  int64_t checks = 0;
  bool triggers = false;  // a foreign key refers to or from the table: PostgreSQL keeps triggers for it
  bool primaryKey = false;
};

// One row per table, then one per index (relkind 'i', the btree access method), so that a listing
// of indexes finds every index pg_index describes. Storage options, partitions, row security,
// tablespaces and typed tables do not exist here, so their columns hold PostgreSQL's "none".
PgCatTable classTable(const std::vector<RelationFacts>& relations) {
  PgCatTable t = makeTable({"oid", "relname", "relnamespace", "relkind", "relhasindex", "reltuples", "relpages",
                            "relam", "relhaspkey", "relowner", "relchecks", "relhasrules", "relhastriggers",
                            "relrowsecurity", "relforcerowsecurity", "relispartition", "reltablespace", "reloftype",
                            "relpersistence", "relreplident", "reltoastrelid", "reloptions", "relpartbound"});
  for (const RelationFacts& r : relations) {
    t.rows.push_back({Value(r.oid), Value(r.name), Value(kPgNamespacePublic), Value(r.isIndex ? "i" : "r"),
                      Value(!r.isIndex), Value(0.0), Value(int64_t{0}), Value(r.isIndex ? kPgBtreeAmOid : kPgHeapAmOid),
                      Value(r.primaryKey), Value(kPgOwnerRoleOid), Value(r.checks), Value(false), Value(r.triggers),
                      Value(false), Value(false), Value(false), Value(int64_t{0}), Value(int64_t{0}), Value("p"),
                      Value(r.isIndex ? "n" : "d"), Value(int64_t{0}), Value(), Value()});
  }
  return t;
}

// The access methods: heap for tables, btree for indexes, under PostgreSQL's ids.
PgCatTable amTable() {
  PgCatTable t = makeTable({"oid", "amname", "amtype"});
  t.rows.push_back({Value(kPgHeapAmOid), Value("heap"), Value("t")});
  t.rows.push_back({Value(kPgBtreeAmOid), Value("btree"), Value("i")});
  return t;
}

// The collations every PostgreSQL database has; text columns use the default one.
PgCatTable collationTable() {
  PgCatTable t = makeTable({"oid", "collname", "collnamespace"});
  t.rows.push_back({Value(kPgDefaultCollationOid), Value("default"), Value(kPgNamespaceCatalog)});
  t.rows.push_back({Value(int64_t{950}), Value("C"), Value(kPgNamespaceCatalog)});
  t.rows.push_back({Value(int64_t{951}), Value("POSIX"), Value(kPgNamespaceCatalog)});
  return t;
}

// The databases the connected user may reach (the current one alone without a context), sorted
// by name and numbered from kPgFirstDatabaseOid: UTF-8, byte-order collation, no access list.
PgCatTable databaseTable(const Database& db, const PgCatalogContext* context) {
  PgCatTable t = makeTable({"oid", "datname", "datdba", "encoding", "datlocprovider", "datistemplate",
                            "datallowconn", "datcollate", "datctype", "daticulocale", "datacl"});
  std::vector<std::string> names;
  if (context != nullptr) names = context->databases;
  names.push_back(std::filesystem::path(db.Path()).stem().string());
  std::ranges::sort(names);
  names.erase(std::ranges::unique(names).begin(), names.end());
  for (size_t p = 0; p < names.size(); ++p) {
    t.rows.push_back({Value(kPgFirstDatabaseOid + static_cast<int64_t>(p)), Value(names[p]), Value(kPgOwnerRoleOid),
                      Value(int64_t{6}), Value("c"), Value(false), Value(true), Value("C"), Value("C"), Value(),
                      Value()});
  }
  return t;
}

// The roles: the owner of every object (kPgTableOwner: the account of that name when there is
// one, else a role that cannot log in), the role of the database owner, then the server's
// accounts by name. Administrators are superusers, with the rights PostgreSQL gives one.
PgCatTable rolesTable(const PgCatalogContext& context, PgCatalogDefs& defs) {
  PgCatTable t = makeTable({"rolname", "rolsuper", "rolinherit", "rolcreaterole", "rolcreatedb", "rolcanlogin",
                            "rolreplication", "rolconnlimit", "rolpassword", "rolvaliduntil", "rolbypassrls",
                            "rolconfig", "oid"});
  const auto add = [&](int64_t oid, const std::string& name, bool super, bool login, bool bootstrap) {
    t.rows.push_back({Value(name), Value(super), Value(true), Value(super), Value(super), Value(login),
                      Value(bootstrap), Value(int64_t{-1}), Value("********"), Value(), Value(bootstrap), Value(),
                      Value(oid)});
    defs.roleNames.emplace(oid, name);
  };
  std::vector<PgRoleInfo> accounts = context.roles;
  std::ranges::sort(accounts, {}, &PgRoleInfo::name);
  const auto owner = std::ranges::find(accounts, kPgTableOwner, &PgRoleInfo::name);
  add(kPgOwnerRoleOid, std::string(kPgTableOwner), true, owner != accounts.end() && owner->canLogin, true);
  add(kPgDatabaseOwnerRoleOid, "pg_database_owner", false, false, false);
  int64_t next = kPgFirstRoleOid;
  for (const PgRoleInfo& role : accounts) {
    if (role.name != kPgTableOwner) add(next++, role.name, role.superuser, role.canLogin, false);
  }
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
  PgCatTable attribute = makeTable({"attrelid", "attname", "attnum", "atttypid", "atttypmod", "attnotnull",
                                    "atthasdef", "attisdropped", "attcollation", "attidentity", "attgenerated",
                                    "attstorage", "attcompression", "attstattarget"});
  PgCatTable attrdef = makeTable({"adrelid", "adnum", "adbin", "adsrc"});
  PgCatTable constraint = makeTable({"oid", "conname", "conrelid", "contype", "conkey", "confrelid", "confkey",
                                     "conindid", "condeferrable", "condeferred", "conparentid", "connamespace",
                                     "convalidated"});
  PgCatTable index = makeTable({"indexrelid", "indrelid", "indkey", "indisprimary", "indisunique",
                                "indisclustered", "indisvalid", "indisreplident"});
  std::vector<RelationFacts> indexes;  // every index row's id and name, in row order
};

// The engine's index over exactly `column`, if it keeps one.
const IndexMeta* columnIndex(const std::vector<IndexMeta>& metas, const Column& column) {
  const auto meta = std::ranges::find_if(metas, [&](const IndexMeta& m) { return m.Column == column.Name; });
  return meta != metas.end() ? &*meta : nullptr;
}

// The 1-based positions of the named columns; nullopt when one is not a column of the table.
std::optional<std::vector<Value>> columnPositions(const TableSchema& table, const std::vector<std::string>& names) {
  std::vector<Value> positions;
  for (const std::string& name : names) {
    const auto at = std::ranges::find_if(table.Columns, [&](const Column& c) { return sameColumnName(c.Name, name); });
    if (at == table.Columns.end()) return std::nullopt;
    positions.emplace_back(static_cast<int64_t>(at - table.Columns.begin()) + 1);
  }
  return positions;
}

// A column name as the catalog shows it.
std::string shownName(const Column& c) { return c.DisplayName.empty() ? c.Name : c.DisplayName; }

// Column names as the catalog shows them, quoted as PostgreSQL quotes them, joined by ", ".
std::string quotedColumns(const TableSchema& table, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    const Column* c = findColumnByName(table, name);
    out += pgQuoteIdent(c != nullptr ? shownName(*c) : name);
  }
  return out;
}

// PostgreSQL keeps text out of line ("extended") and fixed-size values in the row ("plain").
std::string storageOf(const Column& c) { return pgTypeOid(c.Type) == 25 ? "x" : "p"; }

// The definition of a CHECK constraint PostgreSQL writes back unchanged: an integer column
// compared with a number that is not negative. Any other expression is refused, as PostgreSQL's
// rewriting of it (parentheses, casts) is not reproduced. `columnName` receives the column of a
// definition that is written.
Result<std::string> checkDefinition(const TableSchema& table, const CheckDef& check, std::string& columnName) {
  static const std::regex simple(R"(\s*\(?\s*([A-Za-z_][A-Za-z0-9_]*)\s*(=|<>|!=|<=|>=|<|>)\s*([0-9]+)\s*\)?\s*)");
  std::smatch m;
  if (std::regex_match(check.Expr, m, simple)) {
    const Column* c = findColumnByName(table, m[1].str());
    if (c != nullptr && c->Type == kTypeInt) {
      columnName = shownName(*c);
      const std::string op = m[2].str() == "!=" ? "<>" : m[2].str();
      return fmt::format("CHECK ({} {} {})", pgQuoteIdent(columnName), op, m[3].str());
    }
  }
  return fail(errorf("the check constraint ({}) of table {} cannot be shown as PostgreSQL writes it", check.Expr,
                     table.Name));
}

std::string foreignKeyDefinition(const TableSchema& table, const TableSchema& parent, const FKDef& fk) {
  std::string out = fmt::format("FOREIGN KEY ({}) REFERENCES {}({})", quotedColumns(table, fk.ChildColumns()),
                                pgQuoteIdent(parent.Name), quotedColumns(parent, fk.ParentColumns()));
  // Foreign keys are checked at once and refuse the delete of a referenced row, whether the
  // statement said RESTRICT, NO ACTION or nothing: the engine keeps RESTRICT for all three, and
  // the definition is written as PostgreSQL writes the most common of them, the one without a
  // clause.
  const std::string onDelete = toAsciiUpper(fk.OnDelete);
  if (!onDelete.empty() && onDelete != "NO ACTION" && onDelete != "RESTRICT") out += " ON DELETE " + onDelete;
  return out;
}

Value namespacePublic() { return Value(kPgNamespacePublic); }

ColumnTables columnTables(const Database& db, const std::vector<TableSchema>& tables, PgCatalogDefs& defs) {
  ColumnTables out;
  int64_t nextIndexOid = kPgFirstIndexOid;
  int64_t nextConstraintOid = kPgFirstConstraintOid;
  const auto addIndex = [&](const TableSchema& table, int64_t relid, std::vector<Value> key, bool primary,
                            bool unique, const std::string& name, const std::vector<std::string>& columns) {
    out.indexes.push_back({.oid = nextIndexOid, .name = name, .isIndex = true});
    defs.relationNames.emplace(nextIndexOid, pgQuoteIdent(name));
    defs.indexDefs.emplace(nextIndexOid, fmt::format("CREATE {}INDEX {} ON public.{} USING btree ({})",
                                                     unique ? "UNIQUE " : "", pgQuoteIdent(name),
                                                     pgQuoteIdent(table.Name), quotedColumns(table, columns)));
    out.index.rows.push_back({Value(nextIndexOid++), Value(relid), std::move(key), Value(primary), Value(unique),
                              Value(false), Value(true), Value(false)});
  };
  for (size_t p = 0; p < tables.size(); ++p) {
    const TableSchema& table = tables[p];
    const int64_t relid = tableOid(p);
    const std::vector<IndexMeta> metas = db.ListIndexes(table.Name);
    std::vector<Value> keyPositions;
    std::vector<std::string> keyNames;
    for (size_t i = 0; i < table.Columns.size(); ++i) {
      const Column& c = table.Columns[i];
      const int64_t attnum = static_cast<int64_t>(i) + 1;
      const int64_t type = pgTypeOid(c.Type);
      out.attribute.rows.push_back({Value(relid), Value(shownName(c)), Value(attnum), Value(type), Value(int64_t{-1}),
                                    Value(c.NotNull || c.PrimaryKey), Value(c.Default.has_value()), Value(false),
                                    Value(type == 25 ? kPgDefaultCollationOid : int64_t{0}), Value(""), Value(""),
                                    Value(storageOf(c)), Value(""), Value(int64_t{-1})});
      if (c.Default) {
        out.attrdef.rows.push_back({Value(relid), Value(attnum), Value(*c.Default), Value(*c.Default)});
        Result<std::string> shown = pgDefaultExpression(c);
        const auto [at, fresh] = defs.defaults.emplace(std::pair(relid, *c.Default), shown);
        // Two columns with the same stored default but other types would be written differently.
        const bool same = at->second.has_value() == shown.has_value() && (!shown || *at->second == *shown);
        if (!fresh && !same) {
          at->second = fail(errorf("the default {} of table {} cannot be shown as PostgreSQL writes it", *c.Default,
                                   table.Name));
        }
      }
      if (c.PrimaryKey) {
        keyPositions.emplace_back(attnum);
        keyNames.push_back(c.Name);
      } else if (c.Indexed) {
        const IndexMeta* meta = columnIndex(metas, c);
        addIndex(table, relid, {Value(attnum)}, false, meta != nullptr && meta->Unique,
                 meta != nullptr ? meta->Name : "idx_" + table.Name + "_" + c.Name, {c.Name});
      }
    }
    if (keyPositions.empty()) continue;
    defs.constraintDefs.emplace(nextConstraintOid, "PRIMARY KEY (" + quotedColumns(table, keyNames) + ")");
    out.constraint.rows.push_back({Value(nextConstraintOid++), Value(table.Name + "_pkey"), Value(relid), Value("p"),
                                   keyPositions, Value(int64_t{0}), Value(), Value(nextIndexOid), Value(false),
                                   Value(false), Value(int64_t{0}), namespacePublic(), Value(true)});
    addIndex(table, relid, keyPositions, true, true, table.Name + "_pkey", keyNames);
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
      if (key) addIndex(table, tableOid(p), std::move(*key), false, meta.Unique, meta.Name, meta.Columns);
    }
  }
  // Check and foreign-key constraints come after every primary key, so that adding one moves no
  // primary key's id.
  for (size_t p = 0; p < tables.size(); ++p) {
    const TableSchema& table = tables[p];
    for (const CheckDef& check : table.Checks) {
      std::string column;
      Result<std::string> def = checkDefinition(table, check, column);
      std::string name = !check.Name.empty() ? check.Name
                         : column.empty()    ? table.Name + "_check"
                                             : table.Name + "_" + column + "_check";
      defs.constraintDefs.emplace(nextConstraintOid, std::move(def));
      out.constraint.rows.push_back({Value(nextConstraintOid++), Value(std::move(name)), Value(tableOid(p)),
                                     Value("c"), std::vector<Value>{}, Value(int64_t{0}), Value(), Value(int64_t{0}),
                                     Value(false), Value(false), Value(int64_t{0}), namespacePublic(), Value(true)});
    }
    for (const FKDef& fk : table.ForeignKeys) {
      const auto parent = std::ranges::find(tables, toLowerUnicode(fk.RefTable), &TableSchema::Name);
      if (parent == tables.end()) continue;
      std::optional<std::vector<Value>> key = columnPositions(table, fk.ChildColumns());
      std::optional<std::vector<Value>> parentKey = columnPositions(*parent, fk.ParentColumns());
      if (!key || !parentKey) continue;
      std::string name = fk.Name;
      if (name.empty()) name = fmt::format("{}_{}_fkey", table.Name, fmt::join(fk.ChildColumns(), "_"));
      defs.constraintDefs.emplace(nextConstraintOid, foreignKeyDefinition(table, *parent, fk));
      const int64_t parentOid = tableOid(static_cast<size_t>(parent - tables.begin()));
      out.constraint.rows.push_back({Value(nextConstraintOid++), Value(std::move(name)), Value(tableOid(p)),
                                     Value("f"), std::move(*key), Value(parentOid), std::move(*parentKey),
                                     Value(int64_t{0}), Value(false), Value(false), Value(int64_t{0}),
                                     namespacePublic(), Value(true)});
    }
  }
  return out;
}

// The pg_class rows: the tables, then the indexes in pg_index order.
std::vector<RelationFacts> relationFacts(const std::vector<TableSchema>& tables, const ColumnTables& columns) {
  std::vector<RelationFacts> out;
  for (size_t p = 0; p < tables.size(); ++p) {
    const TableSchema& table = tables[p];
    const bool referenced = std::ranges::any_of(tables, [&](const TableSchema& other) {
      return std::ranges::any_of(other.ForeignKeys, [&](const FKDef& fk) { return toLowerUnicode(fk.RefTable) == table.Name; });
    });
    out.push_back({.oid = tableOid(p),
                   .name = table.Name,
                   .checks = static_cast<int64_t>(table.Checks.size()),
                   .triggers = referenced || !table.ForeignKeys.empty(),
                   .primaryKey = hasPrimaryKey(table)});
  }
  out.insert(out.end(), columns.indexes.begin(), columns.indexes.end());
  return out;
}

// A table with the given columns and no rows: what the engine has none of.
PgCatTable emptyTable(std::vector<std::string> cols) { return makeTable(std::move(cols)); }

bool isIdentifierByte(char c) { return isAsciiAlnum(c) || c == '_' || c == '$'; }

// Every word of every statement is tested: the common prefix of the catalog's names rules out
// nearly all of them at once.
static_assert(std::ranges::all_of(kPgCatalogTableNames, [](std::string_view name) { return name.starts_with("pg_"); }));

bool isCatalogWord(std::string_view word) {
  if (!startsWithFoldAscii(word, "pg_")) return equalFoldAscii(word, "information_schema");
  return std::ranges::any_of(kPgCatalogTableNames, [&](std::string_view name) { return equalFoldAscii(word, name); });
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
  PgCatTable t = makeTable({"oid", "typname", "typnamespace", "typcollation"});
  for (const auto& [oid, name] : kTypes) {
    const bool collatable = name == "text" || name == "varchar" || name == "bpchar";
    t.rows.push_back({Value(oid), Value(name), Value(kPgNamespaceCatalog),
                      Value(collatable ? kPgDefaultCollationOid : int64_t{0})});
  }
  return t;
}

PgCatalog buildPgCatalog(const Database& db, const PgCatalogContext* context, PgCatalogDefs* defsOut) {
  PgCatalogDefs localDefs;
  PgCatalogDefs& defs = defsOut != nullptr ? *defsOut : localDefs;
  const std::vector<TableSchema> tables = sortedUserTables(db);
  for (size_t p = 0; p < tables.size(); ++p) defs.relationNames.emplace(tableOid(p), pgQuoteIdent(tables[p].Name));
  ColumnTables columns = columnTables(db, tables, defs);
  PgCatalog catalog;
  catalog.emplace("pg_namespace", namespaceTable());
  for (const auto& row : catalog.at("pg_namespace").rows) {
    defs.namespaceNames.emplace(std::get<Value>(row[0]).int64(), std::get<Value>(row[1]).text());
  }
  catalog.emplace("pg_class", classTable(relationFacts(tables, columns)));
  catalog.emplace("pg_attribute", std::move(columns.attribute));
  catalog.emplace("pg_attrdef", std::move(columns.attrdef));
  catalog.emplace("pg_constraint", std::move(columns.constraint));
  catalog.emplace("pg_index", std::move(columns.index));
  catalog.emplace("pg_type", pgTypeTable());
  for (const auto& row : catalog.at("pg_type").rows) {
    const int64_t oid = std::get<Value>(row[0]).int64();
    defs.typeNames.emplace(oid, sqlfn::formatPgType(oid, -1));
  }
  catalog.emplace("pg_tables", tablesTable(tables));
  catalog.emplace("pg_views", emptyTable({"schemaname", "viewname", "viewowner"}));
  catalog.emplace("pg_am", amTable());
  catalog.emplace("pg_database", databaseTable(db, context));
  catalog.emplace("pg_collation", collationTable());
  catalog.emplace("pg_policy", emptyTable({"oid", "polname", "polrelid", "polcmd", "polpermissive", "polroles",
                                           "polqual", "polwithcheck"}));
  catalog.emplace("pg_statistic_ext", emptyTable({"oid", "stxrelid", "stxname", "stxnamespace", "stxowner",
                                                  "stxstattarget", "stxkeys", "stxkind"}));
  catalog.emplace("pg_publication", emptyTable({"oid", "pubname", "pubowner", "puballtables", "pubinsert",
                                                "pubupdate", "pubdelete", "pubtruncate", "pubviaroot"}));
  catalog.emplace("pg_publication_rel", emptyTable({"oid", "prpubid", "prrelid", "prqual", "prattrs"}));
  catalog.emplace("pg_publication_namespace", emptyTable({"oid", "pnpubid", "pnnspid"}));
  catalog.emplace("pg_inherits", emptyTable({"inhrelid", "inhparent", "inhseqno", "inhdetachpending"}));
  catalog.emplace("pg_trigger", emptyTable({"oid", "tgrelid", "tgparentid", "tgname", "tgfoid", "tgtype",
                                            "tgenabled", "tgisinternal", "tgconstrrelid", "tgconstrindid",
                                            "tgconstraint", "tgdeferrable", "tginitdeferred", "tgnargs"}));
  catalog.emplace("pg_auth_members", emptyTable({"roleid", "member", "grantor", "admin_option"}));
  if (context != nullptr) catalog.emplace("pg_roles", rolesTable(*context, defs));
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
