// Value coercion, row validation, default values, and the two value comparisons the engine shares
// (the equality filter and the numeric reading used by sorting).
//
// Exactly four column type words drive coercion, compared byte for byte: "INT", "FLOAT", "BOOL"
// and "TEXT". A column with any other word ("INTEGER", "VARCHAR(255)", "int") stores whatever it
// is given. Null passes coercion for every type; NOT NULL is the validation's business.
//
// Column defaults that draw from a sequence need the database: Database::applyColumnDefaults.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/row.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace korvex {

// The kind name of a value in messages ("%T"): "bool", "string", "int64", "uint64", "float64",
// and "<nil>" for null.
std::string_view valueKindName(const Value& v);

// The value converted to the column's kind (by its Type; Name only names it in messages):
//   INT    integers as themselves (unsigned ones bit for bit), booleans 1/0, a float holding a
//          whole number in range, a trimmed decimal text; else "column %q is INT, got ..."
//   FLOAT  floats, signed integers, a trimmed float text; else "column %q is FLOAT, got ..."
//   BOOL   booleans, signed integers and floats (not 0), the trimmed words t/y/1/yes/true and
//          f/n/0/no/false in any case; else "column %q is BOOL, got ..."
//   TEXT   the default text form of any value
Result<Value> coerceValueToColumn(const Value& v, const Column& column);
// The same in place: `v` changes only on success.
Status coerceValueInPlace(Value& v, const Column& column);

// Checks and converts a row in place. Every key must name a column, exactly or else ignoring case
// ("unknown column %q for table %q"); each value is coerced to its column and stored back under
// the same key. With `requireNotNull`, every NOT NULL column that is not auto-increment must hold
// a non-null value under its exact name ("column %q cannot be null"). The first error ends the
// check; keys converted before it keep their converted values.
Status validateRowAgainstSchema(Row& row, bool requireNotNull, std::string_view tableName,
                                const TableSchema& schema);

// The current-time defaults: NOW(), CURRENT_TIMESTAMP, DATETIME('NOW') give "YYYY-MM-DD HH:MM:SS",
// CURRENT_DATE and DATE('NOW') "YYYY-MM-DD", CURRENT_TIME and TIME('NOW') "HH:MM:SS", all in UTC.
// Case, white space and enclosing parentheses do not matter. None for any other text.
std::optional<Value> evalFunctionalDefault(std::string_view text);
std::optional<Value> evalFunctionalDefaultAt(std::string_view text, std::chrono::system_clock::time_point now);

// A default text read as a value of the column's kind: INT a decimal integer, FLOAT a float (both
// untrimmed, falling back to the text itself); BOOL true for 1/t/on/yes/true (trimmed, any case),
// else false; any other word the text.
Value parseTypedValue(std::string_view text, std::string_view typeWord);

// The numeric reading of a value: integers and floats as floats, booleans 1/0, a text parsed as a
// float without trimming (its parse error otherwise); "cannot convert" for null.
Result<double> toFloat(const Value& v);

// Whether the row matches every entry of the filter (column name -> wanted value). The row must
// have the column; values match when they are of the same kind and equal (null only null), else
// when both read as the same number (exactNumberOf: integers compare exactly, NaN never matches),
// else when their default text forms are equal. An empty filter matches every row.
bool matchesWhere(const Row& row, const Row& filter);

}  // namespace korvex
