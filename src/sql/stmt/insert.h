// INSERT of the common dialect: INSERT INTO table [(columns)] VALUES (...), (...).
//
// The executor (execInsertCached) completes a missing column list from the table's schema, reads
// the head (table and columns) once per distinct head text through the process-wide head cache,
// types each value text by one literal rule (parseInsertLiteral) and writes the rows through the
// engine. A statement of several tuples is written as one batch: all of its rows or none.
// Statements whose head the quick path cannot read go to the complete parser execInsert, which
// names what is wrong.
//
// Other INSERT forms (RETURNING, ON CONFLICT, INSERT ... SELECT, DEFAULT VALUES) are not part of
// the common dialect: the PostgreSQL and MySQL translations handle their own before this point,
// and here they fail with the VALUES errors below.
//
// Besides INSERT, the literal rule serves UPDATE's SET values, the LAG/LEAD defaults and the
// import profiles; parseColumnDefault serves CREATE TABLE, ALTER TABLE ... ADD COLUMN and the
// MySQL column translation; expandColumnlessInsert serves the PostgreSQL and MySQL translations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/value.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// The head of an INSERT: the bare table name and the column names in the order written (quotes
// around each removed, letter case kept).
struct InsertPrefix {
  std::string table;
  std::vector<std::string> cols;
};

// Reads the head: the text after INTO up to the first '(' is the table (quotes removed, schema
// prefix cut), the list up to the matching ')' the columns. None when INTO, the '(' or its ')' is
// missing.
std::optional<InsertPrefix> parseInsertHead(std::string_view stmt);

// Fails with `column "x" specified more than once` when the list names a column twice (in any
// letter case).
Status checkInsertColumns(const std::vector<std::string>& cols);

// One tuple of the VALUES list: the value texts, trimmed, as views into the text they were read
// from.
using InsertTuple = std::vector<std::string_view>;

// Reads the text after VALUES into tuples. Blanks and commas between tuples are skipped; an empty
// text gives no tuple. Fails with "unmatched ( in VALUES" or "expected '(' in VALUES at offset %d"
// (offset into the trimmed text).
Result<std::vector<InsertTuple>> parseInsertValues(std::string_view valuesText);

// The complete parser: re-reads the whole statement and reports the first thing that is wrong
// ("missing INTO", "missing columns list", "unmatched ( in column list", "missing VALUES", the
// VALUES errors, "VALUES list empty", column/value count mismatches), else writes the rows. One
// tuple answers with "row" (the stored row), several with "affected" only.
Result<StatementResult> execInsert(Database& db, std::string_view stmt);

// The typed value of one value text: NULL or empty -> null; a text that is one '...' or "..."
// run -> text (a doubled quote of that kind made single); true/false -> boolean; a 64-bit
// integer; a float (also hexadecimal, inf, nan; integers too large for 64 bits); a single bare
// word -> that text; anything else is an expression ('a' || 'b', '2024-01-01'::date, now(),
// 1 + 2), evaluated once without columns. Fails for a parameter marker ($1) left without a value,
// a subquery, text that is no expression, and an expression that names a column or a function
// the library does not have.
Result<Value> parseInsertLiteral(std::string_view text);

// When the INSERT names no column list (nothing in parentheses between INTO and VALUES) and its
// table exists, the statement with every visible column of the table listed in schema order;
// otherwise none (the statement stays as it is).
std::optional<std::string> expandColumnlessInsert(Database& db, std::string_view stmt);

// The visible column names of the table (name matched ignoring letter case), in schema order; none
// when no such table exists.
std::optional<std::vector<std::string>> schemaColumns(Database& db, std::string_view table);

// The table name without schema prefix and surrounding quotes: "public"."t" gives "t" only when
// the quotes are around the last part.
std::string_view bareTableName(std::string_view name);

// The default text a column keeps for a DEFAULT expression: none for an empty expression; a
// quoted default without its quotes (a doubled quote made single, a quote never closed running to
// the end); a number, a bare word, a bare clock call (now(), CURRENT_DATE, ...) or nextval(...)
// as written, for the engine to read or evaluate when a row is written; any other expression
// evaluated once, now ((1 + 2) gives 3, lower('X') gives x; NULL gives the text NULL). Fails for
// an expression that cannot be computed once: a column reference, a subquery, an unknown
// function, a clock call inside a larger expression, text that is no expression.
Result<std::optional<std::string>> columnDefaultValue(std::string_view expr);

// columnDefaultValue of the DEFAULT clause of one column definition; none without one.
Result<std::optional<std::string>> parseColumnDefault(std::string_view columnDef);

// ---- the executor and its quick path ----

// The INSERT executor the dispatcher calls. Answers "type" "exec", "affected" (rows written) and
// "last_row" (the last row as stored: generated keys and defaults filled, schema column names).
Result<StatementResult> execInsertCached(Database& db, std::string_view stmt);

// Writes the tuples of `valuesText` (the text after VALUES) into the table with those columns.
// Every tuple's value count is checked before anything is written ("row %d: column/value count
// mismatch: %d cols, %d values"); the rows are then written all or none ("row %d: <engine error>").
Result<StatementResult> execInsertWithParsed(Database& db, std::string_view table,
                                             const std::vector<std::string>& cols,
                                             std::string_view valuesText);

}  // namespace korvex
