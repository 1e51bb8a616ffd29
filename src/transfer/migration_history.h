// The applied history of a database's migrations: the table "__migrations" inside the database
// itself, so that the history travels with the database file. Every statement runs through the
// PostgreSQL entry behind the database's write gate, one at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pg/pg_entry.h"

namespace korvex {

class Database;
class StatementDispatcher;

inline constexpr std::string_view kMigrationsTable = "__migrations";

// One row of the history as read back. A version that is no number reads as 0 (a fraction is
// truncated); texts that are no text read as "".
struct AppliedMigration {
  int64_t version = 0;
  std::string name;
  std::string appliedAt;
  std::string checksum;
};
using MigrationHistory = std::map<int64_t, AppliedMigration>;

// One statement through the PostgreSQL entry, holding the database's write gate (waiting at most
// 10 seconds for it) for the statement alone.
Result<StatementResult> runMigrationStatement(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                              const PgArgs& args = {});

bool hasMigrationsTable(const Database& db);
// Creates the history table when the database lacks it. Only the paths that change the database
// call it: reading the history never creates anything.
Status ensureMigrationsTable(const StatementDispatcher& dispatcher, Database& db);
// The history by version; empty when the table does not exist.
Result<MigrationHistory> listAppliedMigrations(const StatementDispatcher& dispatcher, Database& db);

Status recordMigration(const StatementDispatcher& dispatcher, Database& db, const AppliedMigration& row);
Status unrecordMigration(const StatementDispatcher& dispatcher, Database& db, int64_t version);

}  // namespace korvex
