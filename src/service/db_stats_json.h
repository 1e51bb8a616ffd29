// A database's statistics as every front end answers them: the engine's figures, with the
// server's own version in "version".
#pragma once

#include "engine/database.h"

namespace korvex {

class JsonWriter;

// The statistics of `db` with "version" set to "Korvex " and the server's version.
DBStats serverDBStats(Database& db);

// {"path", "filename", "size", "total_pages", "table_count", "version"} in that order.
void writeDBStatsJson(JsonWriter& jw, const DBStats& st);

}  // namespace korvex
