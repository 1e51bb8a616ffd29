// The role a SQL statement needs, for the query endpoint and the wire protocols alike.
//
// The classification leans towards refusing: it reads the statement the way the executors will
// (comments removed, identifier quotes dropped, several statements each on their own) and takes the
// strictest class any reading gives; a statement it does not recognise needs "write".
#pragma once

#include <string_view>

namespace korvex {

// "ddl" (schema, grants), "write" (data changes, sequence draws, and anything unrecognised),
// "read" (SELECT, SHOW, EXPLAIN, DESCRIBE, WITH queries, transaction control); "" only for a text
// holding nothing but comments and blanks.
//
// For a statement the PostgreSQL entry will run: read by the PostgreSQL lexer (pg/pg_lexer.h), so
// that a $$ body, an E'…' literal or a nested comment hides what it holds and nothing more.
std::string_view pgOperationRole(std::string_view sql);

// The same for a text whose flavour is not known: the stricter of pgOperationRole's reading and a
// plain one (standard quotes, "#" comments too), so that no flavour's reading can make it milder.
std::string_view sqlOperationRole(std::string_view sql);

// The same for a statement the MySQL entry will run: read after MySQL's comments are removed
// ("#" and "--" to the end of the line, "/* */" without nesting, "/*! */" too), and "read" for the
// statements that entry answers without running anything (SET, USE, LOCK TABLES, FLUSH, ...).
// Every other statement takes the stricter of this reading and sqlOperationRole's.
std::string_view mysqlOperationRole(std::string_view sql);

}  // namespace korvex
