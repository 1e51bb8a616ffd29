// The last insert id of each database, for clients without a connection of their own (HTTP, RPC,
// script import): the value their SELECT LAST_INSERT_ID() answers. A MySQL wire connection keeps
// its own in its MySQLSessionState, so that no other client's insert changes what it reads.
//
// Values are kept per database file path for the life of the process: a database closed and
// opened again under the same path reads its old value.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/row.h"
#include "mysql/mysql_entry.h"

namespace korvex {

class Database;
struct ColumnInfo;

// The value last recorded for the database, or 0.
int64_t mysqlLastInsertID(const Database& db);

// Records the value for the database, and in `state` when a connection passed one.
void mysqlRecordLastInsertID(const Database& db, MySQLSessionState* state, int64_t value);

// The id a written row gives: the value of the table's auto-increment column, or (for a table
// without one) of its primary-key column, else of its first column, whatever the column is
// called; none when that value is not a whole number.
std::optional<int64_t> mysqlInsertIDOf(const std::vector<ColumnInfo>& columns, const Row& row);

}  // namespace korvex
