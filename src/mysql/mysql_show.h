// SHOW and DESCRIBE, which MySQL clients and tools send to learn the schema, answered from the
// catalog of the open database in the shape of a query result ("type" "select", "columns",
// "rows", no "count"), so that every front end passes them on like any other rows.
//
// SHOW TABLES lists every table (internal ones too) by name; SHOW DATABASES the open database's
// path; SHOW COLUMNS / DESCRIBE the columns (Field, Type, Null, Key, Default, Extra); SHOW INDEX
// one row per index with its first column; SHOW CREATE TABLE a CREATE TABLE text built from the
// columns; SHOW VARIABLES, STATUS, WARNINGS, ENGINES, CHARSET and COLLATION an empty
// Variable_name/Value result. Only the start of the statement decides: LIKE and WHERE filters are
// not applied. Nothing is written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// `sql` is the statement with comments removed and white space collapsed, letter case as written.
// Errors: "unsupported SHOW statement: %s", "SHOW COLUMNS: missing table name", "SHOW INDEX:
// missing table name", "SHOW CREATE TABLE: missing table name", "no such table: %s".
Result<StatementResult> execShowMySQL(Database& db, std::string_view sql);

// The name that follows the first of the keywords found as a separate word (at the start of the
// statement followed by white space, or with white space before and a blank after), trailing ','
// and ';' removed and a database qualifier cut off; empty when none gives a word.
std::string mysqlExtractObjectAfter(std::string_view sql, std::initializer_list<std::string_view> keywords);

}  // namespace korvex
