// MySQL's INSERT variants: plain INSERT with one or several value lists, INSERT IGNORE, REPLACE
// and INSERT … ON DUPLICATE KEY UPDATE, run against the engine's row operations.
//
// The statement arrives in the common dialect's quoting with its placeholders bound (the MySQL
// entry's translation). Values are typed by the common INSERT literal rule; DEFAULT leaves a
// column to its default; a row alias after the values (AS new) may be named in the update list.
//
// Answers: "type" "exec", "affected" (rows written), "row" (the written row, single-row statements
// only) and "last_insert_id" when the written row gave one: the value of the table's
// auto-increment column, whatever its name (else of its key column). That id is recorded as the
// database's and the connection's last insert id.
//
//   INSERT        one row, or several written as one batch (all or none: "row %d: …")
//   IGNORE        a row that meets a key conflict is skipped ("affected" 0); in a multi-row
//                 statement every failing row is skipped
//   REPLACE       the rows that hold the new row's primary key or a unique key are deleted and the
//                 row written, in one engine transaction: a failing insert leaves the old rows
//   ON DUPLICATE KEY UPDATE   the conflicting row is updated; the update list's expressions read
//                 the conflicting row (hits = hits + 1), VALUES(c), NEW.c, EXCLUDED.c and
//                 alias.c the proposed one
#pragma once

#include <string_view>

#include "base/error.h"
#include "mysql/mysql_entry.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

Result<StatementResult> execInsertMySQL(Database& db, std::string_view sql, MySQLSessionState* state);

}  // namespace korvex
