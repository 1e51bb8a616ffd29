// CREATE TABLE, CREATE [UNIQUE] INDEX, DROP TABLE and DROP INDEX of the common dialect.
//
// The dispatcher hands them the normalised statement text; the PostgreSQL and MySQL translations
// call execCreateTable with a text they rebuilt. Results are exec results with "affected" 0 and:
//   CREATE TABLE   "created" (the name without quotes and schema prefix, letter case as written),
//                  "existed" (true only for IF NOT EXISTS on a table that is already there)
//   CREATE INDEX   "existed" (true when the same index is already there under this name or, when
//                  the index is not named, under any name; or for IF NOT EXISTS and a name in use)
//   DROP TABLE     "dropped" (the names of the tables dropped, as written, joined by ", ");
//                  "notice" "table did not exist" for IF EXISTS and a name of no table
//   DROP INDEX     "dropped" (the name as written); "notice" "index did not exist" for IF EXISTS
//
// CREATE TABLE reads every item before it changes anything. UNIQUE (inline on a column, as a
// table item or as a named constraint) is kept by a unique index built right after the table; a
// table whose unique index cannot be built is dropped again and the statement fails. A PRIMARY KEY
// over several columns marks each of them; the engine keys such a table by a hidden row id and
// keeps the key columns unique through an index of its own.
//
// Column definitions are read clause by clause (ddl_column_text.h): a DEFAULT expression is read
// whole and evaluated once unless the engine evaluates it per row (columnDefaultValue). A repeated
// column, a key over a column the table does not have, a LIKE or EXCLUDE item and a generated
// column are refused.
//
// CREATE INDEX indexes columns only, each optionally with a prefix length (not under UNIQUE) and
// ASC/DESC, NULLS FIRST/LAST. An expression, a missing column, a name taken by another index and
// anything after the column list (WHERE, INCLUDE, WITH) are errors: an index built without them
// would be another index. The index keeps the name it was created with, lower-cased, for DROP
// INDEX; an unnamed one is named by the engine (idx_<table>_<columns joined by __>).
//
// CHECK and FOREIGN KEY constraints (table items, CONSTRAINT <name> items, inline CHECK and
// REFERENCES) are read and checked before anything is created (constraint_defs.h): every CHECK
// must compile against the table's columns, every foreign key must reference an existing
// parent's primary key or UNIQUE-indexed columns. The child columns of a foreign key get an index
// with the table (a table whose index cannot be built is dropped again). The constraint hook
// (constraint_hook.h) enforces them on every row write.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execCreateTable(Database& db, std::string_view stmt);
Result<StatementResult> execCreateIndex(Database& db, std::string_view stmt);
Result<StatementResult> execDropTable(Database& db, std::string_view stmt);
Result<StatementResult> execDropIndex(Database& db, std::string_view stmt);

// Fails for text after the column list of CREATE TABLE ("CREATE TABLE: <text> is not supported").
Status ddlCheckNoTail(std::string_view tail);

// The column an item of an index column list stands for: email for email, "Email" DESC,
// name NULLS LAST, name(10) (a prefix length, refused when `unique`). Fails for an expression
// (lower(email), (a + b)) and for anything else after the column.
Result<std::string> indexItemColumn(std::string_view item, bool unique);

}  // namespace korvex
