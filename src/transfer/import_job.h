// Running the operations of an SQL script against a database, and the progress record a running
// import keeps for its pollers.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "transfer/sql_script.h"

namespace korvex {

class Database;
class StatementDispatcher;
class JsonWriter;

// One failed operation: its 1-based position, the error text and the statement (or "COPY
// <table>"), cut to 120 bytes.
struct ImportError {
  int64_t stmt = 0;
  std::string error;
  std::string sql;
};

struct ImportCounts {
  int64_t executed = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  std::vector<ImportError> errors;
};

// The progress of one run. Every member is read and written under the record's own lock.
class ImportJob {
 public:
  using Clock = std::chrono::steady_clock;

  ImportJob(int64_t total, std::string owner);

  void setCurrent(std::string_view text);
  void tick(bool executed, bool skipped, bool failed);
  void addError(ImportError e);
  // "running" becomes "done"; another status stays.
  void finish();
  void fail(std::string_view text);
  const std::string& owner() const { return owner_; }
  // The poller's view, as a JSON object.
  void writeSnapshot(JsonWriter& w) const;
  std::string status() const;

 private:
  mutable std::mutex mu_;
  const std::string owner_;  // the account that started the run; empty without accounts
  int64_t total_ = 0;
  int64_t done_ = 0;
  int64_t executed_ = 0;
  int64_t skipped_ = 0;
  int64_t failed_ = 0;
  std::vector<ImportError> errors_;
  std::string current_;
  std::string status_ = "running";
  std::string fatal_;
  Clock::time_point started_;
  std::optional<Clock::time_point> ended_;
};

// How long one operation waits for the database's write gate.
inline constexpr std::chrono::seconds kImportGateWait{10};

// Runs `ops` in order, each behind the database's write gate and committing by itself; SQL goes
// through the PostgreSQL or the MySQL statement entry. The commits of this thread skip the log
// sync while the run lasts (other clients' commits stay durable), and a checkpoint at the end
// writes everything to disk. Failures of single operations are counted and recorded, never fatal.
ImportCounts runImportOps(const StatementDispatcher& dispatcher, Database& db, bool mysqlFlavor,
                          const std::vector<ImportOp>& ops, ImportJob& job);

// `text` cut to `limit` bytes followed by "…" when longer.
std::string cutText(std::string_view text, size_t limit);

}  // namespace korvex
