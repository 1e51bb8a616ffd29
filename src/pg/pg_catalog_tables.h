// The emulated pg_catalog tables: what PostgreSQL drivers and consoles read to learn a database's
// tables and columns, computed from the live schema at the moment of the query.
//
// Nothing is stored and nothing is cached: every build lists the schema once and numbers the
// objects again, so object ids are positions. The user tables (internal "__" tables left out,
// sorted by name in byte order) get 16384, 16385, …; indexes 30000 upward and constraints 40000
// upward (primary keys first, then checks and foreign keys), in row order over the whole catalog;
// the server's accounts 50000 upward and the reachable databases 16300 upward, by name. Creating
// or dropping a table therefore renumbers everything after it; clients must not keep ids across
// schema changes.
//
// A table without a primary key is keyed by the engine's hidden row id, which the catalog lists
// as a column with a primary key over it, like any other key.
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
#include "pg/pg_catalog_context.h"
#include "pg/pg_catalog_defs.h"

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

// The tables the catalog emulates, in the order they are built. The last ten describe features
// the engine does not have (collations beyond the default, policies, extended statistics,
// publications, inheritance, triggers, role membership) or the server's roles; they are there
// so that a console's description of a table reads them and finds what PostgreSQL would find.
inline constexpr std::array<std::string_view, 21> kPgCatalogTableNames = {
    "pg_namespace",  "pg_class",         "pg_attribute",       "pg_attrdef",
    "pg_constraint", "pg_index",         "pg_type",            "pg_tables",
    "pg_views",      "pg_am",            "pg_database",        "pg_collation",
    "pg_policy",     "pg_statistic_ext", "pg_publication",     "pg_publication_rel",
    "pg_publication_namespace",          "pg_inherits",        "pg_trigger",
    "pg_auth_members", "pg_roles"};

// The role every object belongs to (pg_class.relowner, pg_database.datdba); pg_get_userbyid
// names it kPgTableOwner.
inline constexpr int64_t kPgOwnerRoleOid = 10;
// PostgreSQL's role that stands for the owner of the current database, the owner of "public".
inline constexpr int64_t kPgDatabaseOwnerRoleOid = 6171;
// The btree access method (pg_am), the method of every index, and heap, that of every table.
inline constexpr int64_t kPgBtreeAmOid = 403;
inline constexpr int64_t kPgHeapAmOid = 2;
// The default collation, that of every text column.
inline constexpr int64_t kPgDefaultCollationOid = 100;

// Fixed object ids.
inline constexpr int64_t kPgNamespacePublic = 2200;
inline constexpr int64_t kPgNamespaceCatalog = 11;
inline constexpr int64_t kPgNamespaceInformationSchema = 13000;
inline constexpr int64_t kPgFirstTableOid = 16384;
inline constexpr int64_t kPgFirstIndexOid = 30000;
inline constexpr int64_t kPgFirstConstraintOid = 40000;
inline constexpr int64_t kPgFirstRoleOid = 50000;
inline constexpr int64_t kPgFirstDatabaseOid = 16300;

// The owner every pg_tables row names.
inline constexpr std::string_view kPgTableOwner = "korvex";

// The tables the catalog shows: ListTables minus names beginning with "__", sorted by name.
std::vector<TableSchema> sortedUserTables(const Database& db);

// The type id of an engine column type: INT 23, BOOL 16, FLOAT 701, anything else 25 (text).
int64_t pgTypeOid(std::string_view columnType);

// The tables of kPgCatalogTableNames, built from the current schema. Never fails; a database
// without user tables yields the fixed namespace and type rows and otherwise empty tables.
// pg_roles needs the server's accounts and is left out without a context; without one pg_database
// holds the current database alone. `defs`, when given, receives the objects' definition texts.
PgCatalog buildPgCatalog(const Database& db, const PgCatalogContext* context = nullptr, PgCatalogDefs* defs = nullptr);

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
