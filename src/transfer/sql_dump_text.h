// The pieces of an SQL dump's text: identifiers, literals, column types, values and CREATE TABLE,
// in one of two flavours. The PostgreSQL flavour writes literals for a server with
// standard_conforming_strings on (a backslash is an ordinary character); the MySQL flavour writes
// them with MySQL's backslash escapes. Either way every value reads back byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/schema.h"
#include "engine/value.h"

namespace korvex {

// True when the flavour text, trimmed and lower-cased, is exactly "mysql" or "mariadb"; every
// other text (the empty one included) selects PostgreSQL.
bool isMySQLFlavor(std::string_view flavor);

// `name` in backticks (MySQL) or double quotes (PostgreSQL), the quote character doubled inside.
std::string dumpQuoteIdent(std::string_view name, std::string_view flavor);
// A string literal. PostgreSQL: quotes doubled, nothing else changed. MySQL: backslash, quote,
// NUL, line feed and carriage return escaped with a backslash.
std::string dumpQuoteString(std::string_view text, std::string_view flavor);
void appendQuotedString(std::string& out, std::string_view text, bool mysql);

// Auto-increment, or a default that calls nextval(.
bool columnIsSerial(const Column& col);
// The type word of the column's definition in the flavour.
std::string dumpColumnType(std::string_view flavor, const Column& col);

// The SQL literal of one stored value (null for an absent one) in a column.
std::string dumpValue(const Value* v, std::string_view flavor, const Column& col);
void appendDumpValue(std::string& out, const Value* v, bool mysql, const Column& col);

// "CREATE TABLE <name> (...)" over exactly the given columns, ending with ";" and a line feed.
std::string dumpCreateTable(std::string_view flavor, std::string_view table, const std::vector<Column>& columns);

}  // namespace korvex
