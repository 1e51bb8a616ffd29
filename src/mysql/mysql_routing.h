// What the MySQL entry decides from a statement's text before anything runs: the statements it
// answers itself, and the rewrites of MySQL-only syntax into the common dialect.
//
// The predicates take the statement upper-cased, trimmed and with single blanks (the entry's
// form); the rewrites take common-dialect text (sql/text/sql_scan.h, standard rule), so that a
// keyword inside a literal never counts.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// ROLLBACK, ROLLBACK WORK, ROLLBACK TO …
bool mysqlIsRollback(std::string_view upper);

// Session and maintenance statements that have nothing to do here: BEGIN [WORK], COMMIT [WORK |
// AND [NO] CHAIN], START TRANSACTION …, UNLOCK TABLES, SET …, LOCK TABLES …, SAVEPOINT …, RELEASE
// SAVEPOINT …, FLUSH …, RESET …, ANALYZE/OPTIMIZE/REPAIR/CHECK TABLE ….
bool mysqlIsNoOp(std::string_view upper);

// SELECT LAST_INSERT_ID() and nothing more (blanks allowed around the parentheses).
bool mysqlIsLastInsertIDOnly(std::string_view upper);

// LIMIT offset, count becomes LIMIT count OFFSET offset wherever it stands outside literals
// (subqueries included); both parts must be whole numbers. Other texts are returned unchanged.
std::string mysqlNormalizeLimit(std::string_view text);

// DROP INDEX name ON table becomes DROP INDEX name.
std::string mysqlNormalizeDropIndex(std::string_view text);

// CREATE INDEX … USING BTREE|HASH|RTREE loses its USING clause.
std::string mysqlNormalizeCreateIndex(std::string_view text);

}  // namespace korvex
