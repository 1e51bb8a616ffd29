// The information_schema views that PostgreSQL clients read beside pg_catalog: tables, columns and
// schemata, computed from the live schema on request, like the emulated pg_catalog tables.
//
// They list the same user tables as pg_catalog (internal "__" tables, and with them the views whose
// definitions live there, left out; sorted by name) under the schema "public", and name the
// database by its file's base name without ".kvx".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pg/pg_catalog_tables.h"

namespace korvex {

class Database;

// The three views, by their qualified lower-case names.
inline constexpr std::array<std::string_view, 3> kInformationSchemaViews = {
    "information_schema.tables", "information_schema.columns", "information_schema.schemata"};

// The database's name in the views: its file's base name without a trailing ".kvx".
std::string dbDisplayName(const Database& db);

// The rows of one view, the name matched in any letter case ("INFORMATION_SCHEMA.TABLES" is found;
// the bare "tables", other views and quoted parts are not).
std::optional<PgCatTable> informationSchemaRows(const Database& db, std::string_view name);

// Whether a name is one of the three views, in any letter case.
bool isInformationSchemaView(std::string_view name);

}  // namespace korvex
