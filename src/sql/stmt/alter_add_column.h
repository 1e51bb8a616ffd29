// ALTER TABLE ... ADD [COLUMN]: the column definition read, the column added, and the rows already
// in the table given its default.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// Adds the column `definition` describes ([IF NOT EXISTS] name type [clauses]) to `table`.
// The result reports the table name as given.
Result<StatementResult> alterAddColumn(Database& db, std::string_view table, std::string_view definition);

}  // namespace korvex
