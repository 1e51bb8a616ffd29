// CREATE TABLE of the PostgreSQL flavour, translated onto the common dialect's CREATE TABLE.
//
// The common dialect knows four column types and a handful of inline modifiers; PostgreSQL
// statements carry many more type names, SERIAL and identity columns, and inline REFERENCES and
// CHECK clauses. Every column is read clause by clause (ddl_column_text.h) and mapped onto that
// dialect; table items (keys, UNIQUE, constraints) go on as written. The common executor then
// builds the table, its unique indexes and its CHECK and FOREIGN KEY constraints (enforced on
// every later write), or refuses what it cannot keep, and the translation adds a sequence with a
// nextval default for each SERIAL or identity column. A statement that fails part-way leaves no
// table. KEY and INDEX items, which PostgreSQL does not have, are refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// What pgNormalizeCreateTable puts in front of a CREATE TABLE that carries IF NOT EXISTS.
inline constexpr std::string_view kPgCreateIfNotExistsPrefix = "CREATE TABLE IF_NOT_EXISTS";

// Runs one PostgreSQL CREATE TABLE (white space collapsed, identifier quotes kept, so that a
// quoted column name is read as one name). The table name is lower-cased and loses any schema
// prefix; text after the column list is refused. With `ifNotExists`, a table that already exists
// answers an exec result with "notice" "table already exists", "created" and "existed" true, and
// no sequence or index is touched. A serial column's sequence is named <table>_<column>_seq; one
// of that name left by an earlier table is drawn from again.
Result<StatementResult> execCreateTablePG(Database& db, std::string_view sql, bool ifNotExists);

// One column definition in the common dialect: the name (quoted when it is not one word), the
// engine type (INT, FLOAT, BOOL or TEXT) mapped from the type word, then PRIMARY KEY,
// AUTO_INCREMENT, NOT NULL, UNIQUE and the whole DEFAULT expression as present. Other clauses
// are dropped. A definition without a name and a type comes back unchanged.
std::string pgNormalizeColumnDef(std::string_view def);

// "DEFAULT <expression>" of a column definition, or empty: the expression runs up to the next
// clause of the definition (trailing commas removed).
std::string extractDefaultClause(std::string_view def);

// When the statement carries IF NOT EXISTS before a well-formed name and column list, the text
// kPgCreateIfNotExistsPrefix, a blank, the table name and the parenthesised list; otherwise the
// statement with those words replaced by a blank (or unchanged when absent).
std::string pgNormalizeCreateTable(std::string_view sql);

}  // namespace korvex
