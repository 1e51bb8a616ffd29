// Handlers of the data tools: saved snippets, bulk insert, the integrity check, table repair,
// database download and inline row edit. Each answers as its route's reply form says; the routes
// are installed by the register functions of api/routes.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "api/api.h"
#include "storage/wal.h"

namespace korvex {

// /api/snippets: GET, POST, PUT, DELETE.
void handleSnippets(Api& api, http::Request& r, http::Response& w);
// POST /api/insert/bulk.
void handleBulkInsert(Api& api, http::Request& r, http::Response& w);
// /api/admin/integrity.
void handleIntegrityCheck(Api& api, http::Request& r, http::Response& w);
// /api/admin/repair-table.
void handleRepairTable(Api& api, http::Request& r, http::Response& w);
// /api/db/download?name=<database>.
void handleDBDownload(Api& api, http::Request& r, http::Response& w);
// POST /api/row/edit.
void handleRowEdit(Api& api, http::Request& r, http::Response& w);

// The sync mode a bulk insert asks for: "FULL", "Full", "full" and likewise NORMAL and OFF (no
// other mix of cases); nullopt for anything else.
std::optional<SyncMode> parseBulkSyncMode(std::string_view text);

// The UPDATE of one cell: "UPDATE <table> SET <column> = <literal> WHERE <k1> = <literal> AND ...",
// with the key columns in the order given and their values from `pk`, each value written by
// sqlLiteral (lists and objects as their quoted default text form). Names are written as they
// are: the caller has matched them against the table's schema.
std::string rowEditStatement(std::string_view table, std::string_view column, const boost::json::value& value,
                             const std::vector<std::string>& keyColumns, const boost::json::object& pk);

}  // namespace korvex
