// CREATE TABLE of the MySQL flavour, translated onto the common dialect's CREATE TABLE.
//
// Every MySQL column type maps onto one of the engine's four (INT, FLOAT, BOOL, TEXT; SERIAL is a
// whole auto-increment primary key); the column options the engine has (PRIMARY KEY,
// AUTO_INCREMENT, NOT NULL, UNIQUE, DEFAULT, CHECK, REFERENCES) go on, the others (UNSIGNED,
// CHARACTER SET, COLLATE, COMMENT, ON UPDATE) are dropped. Table items: PRIMARY KEY (…), UNIQUE
// keys, CHECK, FOREIGN KEY and CONSTRAINT go on; plain KEY, INDEX, FULLTEXT and SPATIAL items make
// no index. Table options after the column list (ENGINE, CHARSET, AUTO_INCREMENT=, COMMENT=) are
// dropped; CREATE TABLE … SELECT and … LIKE are refused. The common executor then builds the table
// with its unique indexes in one step, or nothing.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// Runs one CREATE TABLE given in the common dialect's quoting (the MySQL entry's translation). The
// table name is lower-cased and loses a database qualifier. With IF NOT EXISTS, a table that is
// already there answers an exec result with "notice" "table already exists", "created" and
// "existed" true. Errors: "bad CREATE TABLE syntax", "bad CREATE TABLE syntax: no TABLE keyword",
// "bad CREATE TABLE: missing table name", "bad CREATE TABLE syntax: unexpected keyword %q as
// table name", and those of the common executor.
Result<StatementResult> execCreateTableMySQL(Database& db, std::string_view sql);

// One column definition in the common dialect (see above); a definition without a name and a
// type comes back unchanged.
std::string mysqlNormalizeColumnDef(std::string_view def);

// The engine type of a MySQL type word (upper case, without arguments): INT, FLOAT, BOOL or TEXT.
std::string_view mysqlEngineType(std::string_view typeWord);

}  // namespace korvex
