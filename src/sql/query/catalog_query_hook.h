// The seam through which the SELECT pipeline reaches the emulated system catalog.
//
// The catalog emulation lives in a layer above this one (it knows PostgreSQL's catalog tables), so
// the pipeline only declares the call and the program installs the answer once at start-up. The
// pipeline calls it for every SELECT with a FROM clause, after WITH, views, UNION and SELECT
// without FROM, before derived tables and parsing; a statement the hook does not take goes on
// unchanged. Without a hook installed every statement goes on.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// Answers a statement over the catalog (a result), declines it (nullopt), or fails it (an error the
// statement ends with: a catalog query that cannot be answered exactly is refused, never guessed).
using CatalogQueryHook = Result<std::optional<StatementResult>> (*)(Database& db, std::string_view sql);

// Installs the hook for the whole process; meant to be called before statements run.
void setCatalogQueryHook(CatalogQueryHook hook);

// The installed hook's answer, or nullopt without one.
Result<std::optional<StatementResult>> runCatalogQueryHook(Database& db, std::string_view sql);

}  // namespace korvex
