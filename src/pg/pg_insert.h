// INSERT of the PostgreSQL flavour: besides the plain and multi-row VALUES forms of the common
// dialect, RETURNING, ON CONFLICT … DO NOTHING, ON CONFLICT (columns) … DO UPDATE SET … [WHERE …],
// MySQL's ON DUPLICATE KEY UPDATE, and INSERT … SELECT UNNEST(ARRAY[…], …) for column-wise rows.
//
// Values are typed by the common INSERT literal rule; the bare word DEFAULT leaves its column to
// the column's default. A single row that meets a key conflict with a conflict clause goes to the
// conflict resolution (pg_insert_conflict.cpp); several VALUES rows, and UNNEST rows, are written
// as one batch: all of them or none.
//
// Answers: "type" "exec" with "affected" and, for one row, "row" (the stored row, generated values
// included); with RETURNING the query form of buildReturningResult instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pg/pg_entry.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

enum class PgConflictMode : uint8_t { None, Nothing, Update, DuplicateKey };

// What the parser reads of an INSERT.
struct PgInsertStatement {
  std::string table;
  std::vector<std::string> cols;          // as written, quotes removed
  std::optional<std::string> returning;   // the RETURNING list text
  std::string firstReturningName;         // lower-cased, bare; empty for RETURNING *
  PgConflictMode mode = PgConflictMode::None;
  std::vector<std::string> conflictTarget;  // ON CONFLICT (a, b): the column names
  std::string setText;                      // DO UPDATE SET … / ON DUPLICATE KEY UPDATE …
  std::string whereText;                    // DO UPDATE … WHERE …
};

// Runs one INSERT. `q` is the entry's normalised statement with its $n markers still in place.
Result<StatementResult> execInsertPG(Database& db, std::string_view q, const PgArgs& args);

// UNNEST(ARRAY[…], ARRAY[…], …): the element texts of each array, trimmed. Errors: "UNNEST not
// found", "unmatched ( in UNNEST", "UNNEST arg without ARRAY[: <first 40 bytes>", "unmatched [ in
// ARRAY".
Result<std::vector<std::vector<std::string_view>>> parseUnnestArrays(std::string_view text);

// The position of the ']' closing the '[' at `pos`, skipping quoted runs; -1 when none.
ptrdiff_t findMatchingBracketLiteral(std::string_view text, ptrdiff_t pos);

// The conflict resolution of a single-row insert that met a key conflict: either the final answer
// or the row to answer with (none when the updated row could not be read back).
struct PgConflictOutcome {
  std::optional<StatementResult> answer;
  std::optional<Row> row;
};
Result<PgConflictOutcome> resolvePgInsertConflict(Database& db, const PgInsertStatement& st, const Row& proposed,
                                                  const Error& conflict);

}  // namespace korvex
