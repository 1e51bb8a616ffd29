// The emulated pg_catalog tables: what PostgreSQL drivers and consoles read to learn a database's
// tables and columns, computed from the live schema at the moment of the query.
//
// Nothing is stored and nothing is cached: every build lists the schema once and numbers the
// objects again, so object ids are positions. The user tables (internal "__" tables left out,
// sorted by name in byte order) get 16384, 16385, …; indexes 30000 upward and primary-key
// constraints 40000 upward, in row order over the whole catalog. Creating or dropping a table
// therefore renumbers everything after it; clients must not keep ids across schema changes.
//
// Building is a pass over every column of every table, so the statement path asks
// `namesPgCatalogTable` first and builds only for statements that can read a catalog table.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/schema.h"
#include "engine/value.h"

namespace korvex {

class Database;

// One cell of a catalog row: a plain value, or a list of values (the column-position lists of
// pg_index.indkey and pg_constraint.conkey).
using PgCatValue = std::variant<Value, std::vector<Value>>;

// One emulated table. `cols` is the column order of SELECT *; each row holds its values in that
// order, so a row is looked up by column through `column`.
struct PgCatTable {
  std::vector<std::string> cols;
  std::vector<std::vector<PgCatValue>> rows;

  // The position of a (lower-case) column name in `cols`, or cols.size() when there is none.
  size_t column(std::string_view name) const;
};

// The catalog, keyed by the bare table name ("pg_class", no schema prefix).
using PgCatalog = std::map<std::string, PgCatTable, std::less<>>;

// The tables the catalog emulates, in the order they are built.
inline constexpr std::array<std::string_view, 11> kPgCatalogTableNames = {
    "pg_namespace", "pg_class", "pg_attribute", "pg_attrdef", "pg_constraint", "pg_index",
    "pg_type",      "pg_tables", "pg_views",    "pg_am",      "pg_database"};

// The role every object belongs to (pg_class.relowner, pg_database.datdba); pg_get_userbyid
// names it kPgTableOwner.
inline constexpr int64_t kPgOwnerRoleOid = 10;
// PostgreSQL's role that stands for the owner of the current database, the owner of "public".
inline constexpr int64_t kPgDatabaseOwnerRoleOid = 6171;
// The btree access method (pg_am), the method of every index.
inline constexpr int64_t kPgBtreeAmOid = 403;

// Fixed object ids.
inline constexpr int64_t kPgNamespacePublic = 2200;
inline constexpr int64_t kPgNamespaceCatalog = 11;
inline constexpr int64_t kPgNamespaceInformationSchema = 13000;
inline constexpr int64_t kPgFirstTableOid = 16384;
inline constexpr int64_t kPgFirstIndexOid = 30000;
inline constexpr int64_t kPgFirstConstraintOid = 40000;

// The owner every pg_tables row names.
inline constexpr std::string_view kPgTableOwner = "korvex";

// The tables the catalog shows: ListTables minus names beginning with "__", sorted by name.
std::vector<TableSchema> sortedUserTables(const Database& db);

// The type id of an engine column type: INT 23, BOOL 16, FLOAT 701, anything else 25 (text).
int64_t pgTypeOid(std::string_view columnType);

// The tables of kPgCatalogTableNames, built from the current schema. Never fails; a database
// without user tables yields the fixed namespace and type rows and otherwise empty tables.
PgCatalog buildPgCatalog(const Database& db);

// The thirteen fixed pg_type rows.
PgCatTable pgTypeTable();

// The id of the user table a name refers to, or 0 when none does. White space, surrounding double
// quotes and backquotes, letter case and a schema prefix (up to the last full stop, the quotes
// around the last part ignored as well) are ignored.
int64_t tableOIDByName(const Database& db, std::string_view name);

// Whether a statement's text can read a catalog table: it holds one of kPgCatalogTableNames or
// "information_schema" as a whole word, in any letter case. Literals are not skipped on purpose: a
// false positive costs one catalog build, while a miss would send a catalog query to the table
// pipeline.
bool namesPgCatalogTable(std::string_view sql);

}  // namespace korvex
