// The stored views of a database: the internal table __views__, one row per view.
//
//   id       INT primary key, auto-increment
//   name     TEXT NOT NULL   the name with its letter case as written at creation
//   body     TEXT NOT NULL   the SELECT (or WITH … SELECT), without a trailing semicolon
//   columns  TEXT            the output column names as a JSON array of texts; null when unknown
//
// View names compare without regard to letter case everywhere; there is one row per name. The
// table is created on first use and read like any table, with committed data only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

class Database;

inline constexpr std::string_view kViewsTable = "__views__";

struct ViewDef {
  std::string name;
  std::string body;
  // Decoded from the stored JSON; none when that is null, empty or not an array of texts.
  std::optional<std::vector<std::string>> columns;
};

// Whether the database has a __views__ table at all (a cheap catalog look-up).
bool hasViewsTable(Database& db);

// Creates __views__ when the database has no table of exactly that name.
Status ensureViewsTable(Database& db);

// Every view in creation order (rows whose name or body is not a non-empty text are skipped); none
// without a __views__ table. A read error fails with "reading __views__: <cause>".
Result<std::vector<ViewDef>> listViews(Database& db);

// The view of that name in any letter case, from a list.
const ViewDef* findView(const std::vector<ViewDef>& views, std::string_view name);

// The column list as stored: a JSON array of texts.
std::string encodeViewColumns(const std::vector<std::string>& columns);

// Row writes, each one engine operation. `storedName` is a name exactly as stored.
Status insertViewRow(Database& db, const ViewDef& view);
Status replaceViewRow(Database& db, std::string_view storedName, const ViewDef& view);
Status deleteViewRows(Database& db, std::string_view storedName);

}  // namespace korvex
