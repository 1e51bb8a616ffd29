// DELETE FROM table [WHERE …] [ORDER BY …] [LIMIT n] [RETURNING …].
//
// The WHERE clause decides rows as a SELECT's does (update_where.h); without WHERE every row goes.
// Without WHERE the table is the first word after FROM (DELETE FROM t x deletes every row of t);
// with WHERE it is the whole text between FROM and WHERE. ORDER BY and LIMIT pick the rows (at
// most n, first in that order). The statement is all or nothing (update_atomic.h).
//
// Answer: "type" "exec" and "affected" (rows removed), or with RETURNING the removed rows in the
// query form (returning_result.h).
//
// Errors: "DELETE: missing FROM", "DELETE: missing table name", WHERE errors as "DELETE: …"
// ("DELETE RETURNING: …" with RETURNING), and the engine's errors unchanged (missing table,
// constraint failures).
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execDelete(Database& db, std::string_view stmt);

}  // namespace korvex
