/*
 * Keeps the applied-migration history in a table inside the database and runs every migration
 * statement through the PostgreSQL executor, each under the database's write gate. Runners call
 * ensureMigrationsTable before writing, then listAppliedMigrations, recordMigration and
 * unrecordMigration. The read path skips creation and reports an empty history instead.
 */
#include "transfer/migration_history.h"

#include <chrono>
#include <cmath>

#include "engine/database.h"

namespace korvex {

namespace {

constexpr std::chrono::seconds kMigrationGateWait{10};

int64_t historyVersion(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return v.int64();
    case ValueKind::Uint64: return static_cast<int64_t>(v.uint64());
    // A version stored as a float is truncated, so 3.9 reads as 3. NaN and infinities read as 0,
    // like any non-numeric kind.
    case ValueKind::Float64: return std::isfinite(v.float64()) ? static_cast<int64_t>(std::trunc(v.float64())) : 0;
    default: return 0;
  }
}

std::string historyText(const Value& v) { return v.isText() ? v.text() : std::string(); }

}  // namespace

Result<StatementResult> runMigrationStatement(const StatementDispatcher& dispatcher, Database& db, std::string_view sql,
                                              const PgArgs& args) {
  // The gate is taken per statement and released whether the statement succeeded or not, so other
  // writers can run between two statements of one script.
  Result<WriteGate> gate = db.txWrite().GateWrite(kMigrationGateWait);
  if (!gate) return fail(gate.error());
  Result<StatementResult> out = ExecSQLWithArgs(dispatcher, db, sql, args);
  gate->release();
  return out;
}

bool hasMigrationsTable(const Database& db) {
  for (const std::string& name : db.tableNames())
    if (name == kMigrationsTable) return true;
  return false;
}

Status ensureMigrationsTable(const StatementDispatcher& dispatcher, Database& db) {
  if (hasMigrationsTable(db)) return {};
  Result<StatementResult> created = runMigrationStatement(
      dispatcher, db, "CREATE TABLE __migrations (version INT PRIMARY KEY, name TEXT, applied_at TEXT, checksum TEXT)");
  // Another request may have created it in the meantime.
  if (!created && !isTableExistsError(created.error())) return fail(created.error());
  return {};
}

Result<MigrationHistory> listAppliedMigrations(const StatementDispatcher& dispatcher, Database& db) {
  MigrationHistory out;
  if (!hasMigrationsTable(db)) return out;
  KVX_ASSIGN(StatementResult rows,
             ExecSQLWithArgs(dispatcher, db, "SELECT version, name, applied_at, checksum FROM __migrations", {}));
  const RowList* list = rows.rows();
  if (!list) return fail(Error("history query answered no rows"));
  for (const ResultRow& row : list->rows) {
    // Every row must carry the four selected columns; any other width fails the whole read.
    if (row.size() != 4) return fail(Error("history row has an unexpected shape"));
    AppliedMigration applied{historyVersion(row[0]), historyText(row[1]), historyText(row[2]), historyText(row[3])};
    // When a version appears in two rows, the row read later is kept. Rows whose version reads as
    // 0 collapse onto one key.
    out[applied.version] = std::move(applied);
  }
  return out;
}

Status recordMigration(const StatementDispatcher& dispatcher, Database& db, const AppliedMigration& row) {
  KVX_TRY(runMigrationStatement(dispatcher, db,
                                "INSERT INTO __migrations (version, name, applied_at, checksum) VALUES ($1, $2, $3, $4)",
                                {Value(row.version), Value(row.name), Value(row.appliedAt), Value(row.checksum)}));
  return {};
}

Status unrecordMigration(const StatementDispatcher& dispatcher, Database& db, int64_t version) {
  KVX_TRY(runMigrationStatement(dispatcher, db, "DELETE FROM __migrations WHERE version = $1", {Value(version)}));
  return {};
}

}  // namespace korvex
