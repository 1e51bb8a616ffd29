// CREATE [OR REPLACE] VIEW and DROP VIEW.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execCreateView(Database& db, std::string_view stmt);
Result<StatementResult> execDropView(Database& db, std::string_view stmt);

}  // namespace korvex
