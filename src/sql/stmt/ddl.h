// CREATE TABLE, CREATE [UNIQUE] INDEX, DROP TABLE and DROP INDEX of the common dialect.
//
// The dispatcher hands them the normalised statement text; the PostgreSQL and MySQL translations
// call execCreateTable with a text they rebuilt. Results are exec results with "affected" 0 and:
//   CREATE TABLE   "created" (the name without quotes and schema prefix, letter case as written),
//                  "existed" (true only for IF NOT EXISTS on a table that is already there)
//   CREATE INDEX   "existed"; or "notice" "index skipped" when no column could be read from the
//                  list, or "index skipped: <error>" when a listed item is no column of the table
//                  (an expression index the engine cannot build)
//   DROP TABLE     "dropped" (the name as written); "notice" "table did not exist" for IF EXISTS
//   DROP INDEX     "dropped" (the name as written); "notice" "index did not exist" for IF EXISTS
//
// CREATE TABLE reads every item before it changes anything. UNIQUE (inline on a column, as a
// table item or as a named constraint) is kept by a unique index built right after the table; a
// table whose unique index cannot be built is dropped again and the statement fails. A PRIMARY KEY
// over several columns marks each of them; the engine keys such a table by a hidden row id and
// keeps the key columns unique through an index of its own.
//
// CHECK and FOREIGN KEY constraints (table items, inline CHECK, column REFERENCES) are refused
// with an error for now: accepting them unenforced would report success for a constraint that is
// not kept.
#pragma once

#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execCreateTable(Database& db, std::string_view stmt);
Result<StatementResult> execCreateIndex(Database& db, std::string_view stmt);
Result<StatementResult> execDropTable(Database& db, std::string_view stmt);
Result<StatementResult> execDropIndex(Database& db, std::string_view stmt);

// The column an item of an index column list stands for: email for email, "Email" DESC,
// name(10) (a prefix length), lower(email) or coalesce(email, x) (the first argument, through
// at most 128 nested calls); empty when none can be found.
std::string_view indexBaseColumn(std::string_view item);

}  // namespace korvex
