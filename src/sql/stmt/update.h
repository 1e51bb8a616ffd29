// UPDATE … SET … [WHERE …] [RETURNING …].
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execUpdate(Database& db, std::string_view stmt);

}  // namespace korvex
