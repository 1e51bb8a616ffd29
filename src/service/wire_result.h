// The answer of one statement as the wire servers (PostgreSQL and MySQL) send it.
//
// A session answers every statement with a StatementResult (or with nothing useful); the wire
// servers should not each have to know its shapes. `extractWireResult` turns any of them into one
// record: rows for a result set, or a count, an inserted id and a notice for a command. The
// helpers beside it are the pieces both servers share when they write rows: the column type of
// each column, the text of each value, and the command verb of a statement.
//
// Everything here is a plain function of its arguments, safe on any number of connection tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/value.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

struct WireResult {
  bool isQuery = false;               // rows to send as a result set
  std::vector<std::string> columns;   // column names in result order; may be empty
  std::vector<ResultRow> rows;        // values in column order; a null value is SQL NULL
  int64_t affected = 0;               // rows inserted, updated or deleted; 0 when not given
  int64_t lastInsertID = 0;           // the id of the row just inserted; 0 when not given
  std::string verb;                   // the statement's command verb (commandVerb)
  std::string notice;                 // the SQL layer's informational message; empty when none
};

// The wire type family of a column: the servers map it onto their protocol's column types.
enum class WireColumnKind : uint8_t { Int, Float, Other };

// "int", "float" or "other".
std::string_view wireColumnKindName(WireColumnKind kind);

// The kind a single value implies: integers, and floats that are finite, integral and of
// magnitude below 9.2e18 (so they print as integer digits that fit a signed 64-bit column), are
// Int; other floats are Float; everything else (null, booleans, text) is Other. An unsigned
// integer beyond the signed 64-bit range is Other: no client's int8/BIGINT reading holds it.
WireColumnKind wireNumericKind(const Value& v);

// One kind per column, read from every row: Int when all non-null values of the column are Int,
// Float when they are all numbers and at least one is Float, Other otherwise (also for a column
// with no non-null value). A client parses every value of a column by the one type announced
// before the rows, so a single 3.5 among integers, or a text among numbers, must widen the column;
// guessing from the first value would have an int8 reader choke on "3.5" or silently cut it to 3.
std::vector<WireColumnKind> wireColumnKinds(const std::vector<std::string>& columns,
                                            const std::vector<ResultRow>& rows);

// The first word of a statement, upper-cased, after leading white space, "--" line comments and
// "/* */" block comments (which do not nest); empty when there is none, and empty as well when a
// leading comment never ends. The word ends only at white space ("SELECT*FROM t" gives
// "SELECT*FROM").
std::string commandVerb(std::string_view sql);

// Converts a statement's answer. `sql` is the statement as the client sent it: it gives the verb
// and the name of a RETURNING column. Without a result only the verb is filled. Never fails:
// entries of unexpected kinds leave their fields empty.
//
// A result is a query when its "type" is "select", when it has both "columns" and "rows", or when
// it has a "row" and is not a command (an exec result's "row" is the row it wrote). A query with
// no rows but a "row" answers that row, under "columns" or else under the row's own names.
// A command gives "affected", "notice" and "lastInsertID" from "last_insert_id", or else from the
// written row's "id", "ID" or "Id" (the first of these names the row has decides). A command that
// carries "returning" (an upsert whose DO UPDATE its WHERE skipped) answers one row holding that
// value, in a column named by the first word after RETURNING in `sql` ("?column?" when none).
WireResult extractWireResult(std::string_view sql, std::optional<StatementResult> result);

// Appends the wire text of a value and returns true; returns false and appends nothing for null
// (SQL NULL). Booleans give "1" and "0"; integers and the floats that wireNumericKind counts as
// Int give decimal digits (negative zero "0"); other floats the shortest text that reads back to
// the same number, with an exponent when the decimal exponent is below -4 or above 5 ("0.0001",
// "123456.5", "1.2345675e+06", "1e-05"); the non-finite ones "NaN", "Infinity" and "-Infinity",
// the words that PostgreSQL's float readers and the common client float parsers all accept.
// Text is sent as it is, so an empty text is an empty value, never NULL.
bool appendWireValue(std::string& out, const Value& v);

// The same as a value of its own: nullopt for SQL NULL.
std::optional<std::string> wireFormatValue(const Value& v);

}  // namespace korvex
