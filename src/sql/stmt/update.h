// UPDATE table SET column = value, … [WHERE …] [ORDER BY …] [LIMIT n] [RETURNING …].
//
// The WHERE clause decides rows as a SELECT's does (update_where.h); the SET list gives each
// matched row its new values (update_assignments.h), expressions computed from the row as it was
// before the statement. The statement is all or nothing (update_atomic.h): a row that fails (a
// constraint, a duplicate value, a value the column cannot hold, a change of the primary key)
// leaves every row as it was. ORDER BY and LIMIT pick the rows (at most n, first in that order).
//
// Answer: "type" "exec" and "affected" (rows changed), or with RETURNING the changed rows in the
// query form (returning_result.h): each row as it was read with the assigned values laid over
// it, as the statement computed them (before the column's type converts them).
//
// Errors: "UPDATE: missing keyword", "UPDATE: missing SET", "UPDATE: empty or invalid SET clause",
// WHERE errors as "UPDATE: …" ("UPDATE RETURNING: …" when the rows are read first for RETURNING
// and every value is a constant), "UPDATE: row missing key column <name>", and the engine's
// errors unchanged (missing table, type conversion, duplicate keys, constraint failures).
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execUpdate(Database& db, std::string_view stmt);

}  // namespace korvex
