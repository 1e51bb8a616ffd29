// Applying and rolling back a database's migrations, and the report of where it stands.
//
// A migration's statements run one at a time, each taking effect on its own: a script that fails
// midway keeps the statements that ran before the failure, and its version stays unrecorded (up)
// or recorded (down), so the operator sees exactly which change is half done. Runs on one
// database are serialised, so two requests never apply the same version twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/migration_files.h"
#include "transfer/migration_history.h"

namespace korvex {

class JsonWriter;

// One migration on disk and whether it is applied.
struct MigrationStatus {
  int64_t version = 0;
  std::string name;
  bool applied = false;
  std::string appliedAt;
  bool hasDown = false;
  std::string checksum;          // of the script now on disk
  std::string recordedChecksum;  // when it was applied
  bool checksumMismatch = false;
};

struct MigrationsReport {
  std::string dir;
  std::vector<MigrationStatus> migrations;
  int64_t pendingUp = 0;
  int64_t latestApplied = 0;
  std::vector<std::string> warnings;

  void writeJson(JsonWriter& w) const;
};

// The scripts against the history: applied rows whose script is gone appear nowhere; checksum
// warnings in version order, then a warning for every gap between neighbouring versions.
MigrationsReport buildMigrationsReport(std::string dir, const std::vector<MigrationFile>& files,
                                       const MigrationHistory& history);

// The outcome of an up or down run. `error` is empty when the run answers success; runs that stop
// at a script they cannot use answer success too, with the stop in `errors`.
struct MigrationsRun {
  std::vector<int64_t> applied;  // down: the versions rolled back
  std::vector<int64_t> skipped;
  std::optional<int64_t> failed;
  std::vector<std::string> errors;
  std::string error;

  // "applied", "skipped" (null when empty), "failed" and "errors" (left out when empty), and
  // "failures", the number of errors, always written so that a run that answers success but did
  // not do all it was asked never reads as complete.
  void writeJson(JsonWriter& w) const;
};

// The migrations of a database: the report (never creating the history table), and the two runs
// (which create it when missing). Errors read "load migrations: …" or "read history: …".
Result<MigrationsReport> migrationsStatus(const StatementDispatcher& dispatcher, Database& db);
// Applies the pending scripts in ascending version order up to `target` (all of them when it is
// negative).
Result<MigrationsRun> migrateUp(const StatementDispatcher& dispatcher, Database& db, int64_t target);
// Rolls back applied versions from the highest: only the highest when `target` is -1, every one
// above `target` when it is 0 or more, every one when it is below -1.
Result<MigrationsRun> migrateDown(const StatementDispatcher& dispatcher, Database& db, int64_t target);

}  // namespace korvex
