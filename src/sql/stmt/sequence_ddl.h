// CREATE, ALTER and DROP SEQUENCE.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execCreateSequence(Database& db, std::string_view stmt);
Result<StatementResult> execAlterSequence(Database& db, std::string_view stmt);
Result<StatementResult> execDropSequence(Database& db, std::string_view stmt);

}  // namespace korvex
