/*
 * Drives migration runs and status reports for one database. Files come from the migrations
 * directory beside the database file, the history comes from the __migrations table, and the two
 * are matched by version. migrateUp and migrateDown each hold a per-database-path mutex for the
 * whole run: they load the files, make sure the history table exists and read it, then execute
 * scripts statement by statement and record or unrecord each finished version. migrationsStatus
 * takes no lock and only reads. The report and run structs write themselves as JSON.
 */
#include "transfer/migration_runner.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/timefmt.h"
#include "engine/database.h"
#include "pg/pg_lexer.h"

namespace korvex {

namespace {

// One lock per database file, held for a whole run.
std::shared_ptr<std::mutex> migrationRunLock(const std::string& databasePath) {
  // The registry holds weak pointers, so a path's mutex lives only while some run holds it.
  // Concurrent runs on the same path string share one mutex, and a run that starts after all
  // holders released it gets a fresh one.
  static std::mutex registryMutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard guard(registryMutex);
  std::shared_ptr<std::mutex> lock = locks[databasePath].lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    locks[databasePath] = lock;
  }
  return lock;
}

Result<std::vector<MigrationFile>> loadDatabaseMigrations(const Database& db) {
  Result<std::vector<MigrationFile>> files = loadMigrationsFromDir(migrationsDirFor(db.Path()));
  if (!files) return fail(wrap("load migrations", files.error()));
  return files;
}

Result<MigrationHistory> readHistoryForRun(const StatementDispatcher& dispatcher, Database& db) {
  Status ensured = ensureMigrationsTable(dispatcher, db);
  if (!ensured) return fail(wrap("read history", ensured.error()));
  Result<MigrationHistory> history = listAppliedMigrations(dispatcher, db);
  if (!history) return fail(wrap("read history", history.error()));
  return history;
}

// Runs the statements of a script in order; the 1-based number of the failing statement and its
// error, or nothing when all succeeded.
std::optional<std::pair<size_t, Error>> runScript(const StatementDispatcher& dispatcher, Database& db,
                                                  std::string_view script) {
  // Splitting uses the PostgreSQL lexer. Each piece runs under its own write gate, so statements
  // before a failure stay in effect.
  std::vector<std::string> statements = pgSplitStatements(script);
  for (size_t k = 0; k < statements.size(); ++k) {
    Result<StatementResult> ran = runMigrationStatement(dispatcher, db, statements[k]);
    // k is 0-based, so a failure in the third statement reports 3.
    if (!ran) return std::pair{k + 1, ran.error()};
  }
  return std::nullopt;
}

void writeVersions(JsonWriter& w, const std::vector<int64_t>& versions) {
  // An empty list is written as null rather than [], matching how the report writes an empty
  // migrations list.
  if (versions.empty()) {
    w.null();
    return;
  }
  w.beginArray();
  for (int64_t v : versions) w.int64(v);
  w.endArray();
}

void logUnfinishedRun(const Database& db, std::string_view direction, const MigrationsRun& run) {
  // A run with no errors logs nothing. Otherwise one warning carries the failure count and the
  // first message.
  if (run.errors.empty()) return;
  logging::warn("migration run stopped early",
                {{"db", db.Path()}, {"direction", direction}, {"failures", static_cast<int64_t>(run.errors.size())},
                 {"first_error", run.errors.front()}});
}

}  // namespace

void MigrationsReport::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("dir");
  w.string(dir);
  w.key("migrations");
  if (migrations.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const MigrationStatus& m : migrations) {
      w.beginObject();
      w.key("version");
      w.int64(m.version);
      w.key("name");
      w.string(m.name);
      w.key("applied");
      w.boolean(m.applied);
      // applied_at and recorded_checksum are left out when empty, and checksum_mismatch when
      // false.
      if (!m.appliedAt.empty()) {
        w.key("applied_at");
        w.string(m.appliedAt);
      }
      w.key("has_down");
      w.boolean(m.hasDown);
      w.key("checksum");
      w.string(m.checksum);
      if (!m.recordedChecksum.empty()) {
        w.key("recorded_checksum");
        w.string(m.recordedChecksum);
      }
      if (m.checksumMismatch) {
        w.key("checksum_mismatch");
        w.boolean(true);
      }
      w.endObject();
    }
    w.endArray();
  }
  w.key("pending_up");
  w.int64(pendingUp);
  w.key("latest_applied");
  w.int64(latestApplied);
  if (!warnings.empty()) {
    w.key("warnings");
    w.beginArray();
    for (const std::string& text : warnings) w.string(text);
    w.endArray();
  }
  w.endObject();
}

void MigrationsRun::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("applied");
  writeVersions(w, applied);
  w.key("skipped");
  writeVersions(w, skipped);
  if (failed) {
    w.key("failed");
    w.int64(*failed);
  }
  if (!errors.empty()) {
    w.key("errors");
    w.beginArray();
    for (const std::string& text : errors) w.string(text);
    w.endArray();
  }
  w.key("failures");
  w.int64(static_cast<int64_t>(errors.size()));
  w.endObject();
}

MigrationsReport buildMigrationsReport(std::string dir, const std::vector<MigrationFile>& files,
                                       const MigrationHistory& history) {
  MigrationsReport report;
  report.dir = std::move(dir);
  for (const MigrationFile& file : files) {
    MigrationStatus status{.version = file.version,
                           .name = file.name,
                           .hasDown = !file.downPath.empty(),
                           .checksum = file.checksum};
    if (auto row = history.find(file.version); row != history.end()) {
      status.applied = true;
      status.appliedAt = row->second.appliedAt;
      status.recordedChecksum = row->second.checksum;
      // A row with an empty recorded checksum is never flagged, whatever the file now hashes to.
      if (!status.recordedChecksum.empty() && status.recordedChecksum != status.checksum) {
        status.checksumMismatch = true;
        report.warnings.push_back(fmt::format("migration {} ({}) checksum mismatch \u2014 file edited after apply",
                                              file.version, file.name));
      }
      // latestApplied counts only applied versions whose file still exists, and stays 0 when none
      // do.
      report.latestApplied = std::max(report.latestApplied, file.version);
    } else {
      ++report.pendingUp;
    }
    report.migrations.push_back(std::move(status));
  }
  // The files arrive sorted by distinct version, so earlier is below later and earlier + 1 cannot
  // overflow. Versions 1, 2, 5 give one warning, "version gap between 2 and 5".
  for (size_t i = 1; i < files.size(); ++i) {
    const int64_t earlier = files[i - 1].version;
    const int64_t later = files[i].version;
    if (later != earlier + 1)
      report.warnings.push_back(fmt::format("version gap between {} and {}", earlier, later));
  }
  return report;
}

Result<MigrationsReport> migrationsStatus(const StatementDispatcher& dispatcher, Database& db) {
  KVX_ASSIGN(std::vector<MigrationFile> files, loadDatabaseMigrations(db));
  // A read: the history table is looked at, never created.
  Result<MigrationHistory> history = listAppliedMigrations(dispatcher, db);
  if (!history) return fail(wrap("read history", history.error()));
  return buildMigrationsReport(migrationsDirFor(db.Path()).string(), files, *history);
}

Result<MigrationsRun> migrateUp(const StatementDispatcher& dispatcher, Database& db, int64_t target) {
  // The lock is taken before files and history are loaded, so a second run on the same path sees
  // the versions the first one recorded.
  std::shared_ptr<std::mutex> lock = migrationRunLock(db.Path());
  std::lock_guard runGuard(*lock);
  const std::filesystem::path dir = migrationsDirFor(db.Path());
  KVX_ASSIGN(std::vector<MigrationFile> files, loadDatabaseMigrations(db));
  KVX_ASSIGN(MigrationHistory history, readHistoryForRun(dispatcher, db));

  MigrationsRun run;
  for (const MigrationFile& file : files) {
    // The applied check comes before the target check, so applied versions above the target still
    // land in skipped. With files 1, 2, 4, history {1} and target 3: 1 is skipped, 2 is applied,
    // and the loop stops at 4.
    if (history.contains(file.version)) {
      run.skipped.push_back(file.version);
      continue;
    }
    if (target >= 0 && file.version > target) break;
    Result<std::string> script = readMigrationScript(dir, file.upPath);
    // An unreadable script stops the run with failed set but error empty, so the call still
    // answers success.
    if (!script) {
      run.failed = file.version;
      run.errors.push_back(fmt::format("v{} read: {}", file.version, script.error().message()));
      break;
    }
    if (auto failure = runScript(dispatcher, db, *script)) {
      run.failed = file.version;
      run.errors.push_back(fmt::format("v{} stmt {}: {}", file.version, failure->first, failure->second.message()));
      run.error = "migration failed";
      logUnfinishedRun(db, "up", run);
      return run;
    }
    // appliedAt is the current time as RFC 3339 in UTC. The checksum is the one computed when the
    // files were loaded, not one computed from the bytes just run.
    const AppliedMigration row{file.version, file.name, formatRfc3339(std::chrono::system_clock::now(), TimeZone::Utc),
                               file.checksum};
    if (Status recorded = recordMigration(dispatcher, db, row); !recorded) {
      run.failed = file.version;
      run.errors.push_back(fmt::format("v{} record: {}", file.version, recorded.error().message()));
      // This is reached only after every statement of the script succeeded; the version is left
      // out of the history.
      run.error = "migration recorded incomplete";
      logUnfinishedRun(db, "up", run);
      return run;
    }
    run.applied.push_back(file.version);
  }
  logUnfinishedRun(db, "up", run);
  return run;
}

Result<MigrationsRun> migrateDown(const StatementDispatcher& dispatcher, Database& db, int64_t target) {
  std::shared_ptr<std::mutex> lock = migrationRunLock(db.Path());
  std::lock_guard runGuard(*lock);
  const std::filesystem::path dir = migrationsDirFor(db.Path());
  KVX_ASSIGN(std::vector<MigrationFile> files, loadDatabaseMigrations(db));
  // These pointers into files stay valid because files is not modified after this point.
  std::map<int64_t, const MigrationFile*> byVersion;
  for (const MigrationFile& file : files) byVersion[file.version] = &file;
  KVX_ASSIGN(MigrationHistory history, readHistoryForRun(dispatcher, db));

  MigrationsRun run;
  // The history is walked from its highest version, so rollbacks go newest first, and versions
  // with no file on disk are still visited.
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    const int64_t version = it->first;
    // With history {1, 2, 3}: target -1 rolls back 3 only, target 1 rolls back 3 and 2, and target
    // -2 rolls back all three.
    if (target == -1 && !run.applied.empty()) break;
    if (target >= 0 && version <= target) break;
    auto found = byVersion.find(version);
    // A missing file, a missing down script, an unreadable script or a failed unrecord each stop
    // the run without setting failed or error. Only a failing statement marks the run as failed.
    if (found == byVersion.end()) {
      run.errors.push_back(fmt::format("v{}: file missing \u2014 cannot rollback", version));
      break;
    }
    const MigrationFile& file = *found->second;
    if (file.downPath.empty()) {
      run.errors.push_back(fmt::format("v{}: no .down.sql file", version));
      break;
    }
    Result<std::string> script = readMigrationScript(dir, file.downPath);
    if (!script) {
      run.errors.push_back(fmt::format("v{} down read: {}", version, script.error().message()));
      break;
    }
    if (auto failure = runScript(dispatcher, db, *script)) {
      run.failed = version;
      run.errors.push_back(fmt::format("v{} down stmt {}: {}", version, failure->first, failure->second.message()));
      run.error = "rollback failed";
      logUnfinishedRun(db, "down", run);
      return run;
    }
    // This is reached after the down script ran in full. If the delete fails, the version stays in
    // the history.
    if (Status removed = unrecordMigration(dispatcher, db, version); !removed) {
      run.errors.push_back(fmt::format("v{} unrecord: {}", version, removed.error().message()));
      break;
    }
    run.applied.push_back(version);
  }
  logUnfinishedRun(db, "down", run);
  return run;
}

}  // namespace korvex
