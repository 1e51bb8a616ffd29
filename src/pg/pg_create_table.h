// CREATE TABLE of the PostgreSQL flavour, translated onto the common dialect's CREATE TABLE.
//
// The common dialect knows four column types and a handful of inline modifiers; PostgreSQL
// statements carry many more type names, SERIAL and identity columns, UNIQUE columns and
// constraints, and inline REFERENCES and CHECK clauses. The translation maps every column onto
// that dialect, runs the common executor, and then adds what the dialect cannot say inline: a
// sequence with a nextval default for each SERIAL or identity column, and a unique index for each
// UNIQUE column or UNIQUE constraint. REFERENCES and CHECK become table constraints, which the
// common executor judges (today it refuses them rather than accept a constraint it cannot keep).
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

// Runs one PostgreSQL CREATE TABLE (white space collapsed, identifier quotes stripped). The table
// name is lower-cased and loses any schema prefix. With `ifNotExists`, a table that already exists
// answers an exec result with "notice" "table already exists", "created" and "existed" true, and
// no sequence or index is touched. A unique index that cannot be built fails the call after the
// table (and any earlier sequences and indexes) were created.
Result<StatementResult> execCreateTablePG(Database& db, std::string_view sql, bool ifNotExists);

// One column definition in the common dialect: the name as written, the engine type (INT, FLOAT,
// BOOL or TEXT) mapped from the first word after the name, then PRIMARY KEY, AUTO_INCREMENT,
// NOT NULL, INDEXED (for UNIQUE) and the DEFAULT clause as present. Other words are dropped. A
// definition of fewer than two words comes back unchanged.
std::string pgNormalizeColumnDef(std::string_view def);

// "DEFAULT <value>" of a column definition, or empty. A quoted value is kept up to its closing
// quote; any other value ends at the first white space (trailing commas removed).
std::string extractDefaultClause(std::string_view def);

// When the statement carries IF NOT EXISTS before a well-formed name and column list, the text
// kPgCreateIfNotExistsPrefix, a blank, the table name and the parenthesised list; otherwise the
// statement with those words replaced by a blank (or unchanged when absent).
std::string pgNormalizeCreateTable(std::string_view sql);

}  // namespace korvex
