/*
 * Tracks the progress of one import for status snapshots, and runs the import's operations against
 * the database. ImportJob keeps its counters, current text, errors and end state under one mutex,
 * so the running loop can update them while another thread writes a JSON snapshot. runImportOps
 * executes each operation, a COPY block or an SQL statement, under the database's write gate. It
 * reports each outcome to the job with one tick.
 */
#include "transfer/import_job.h"

#include <optional>

#include "base/json_writer.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "mysql/mysql_entry.h"
#include "pg/pg_entry.h"
#include "storage/wal.h"
#include "transfer/copy_block.h"

namespace korvex {

namespace {

// Records of the snapshot, newest last.
constexpr size_t kSnapshotErrors = 50;

void writeImportError(JsonWriter& w, const ImportError& e) {
  w.beginObject();
  w.key("stmt");
  w.int64(e.stmt);
  w.key("error");
  w.string(e.error);
  w.key("sql");
  w.string(e.sql);
  w.endObject();
}

}  // namespace

// The limit is in bytes, and the ellipsis is added beyond it: "abcdef" with a limit of 3 gives
// "abc…".
std::string cutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "…";
}

ImportJob::ImportJob(int64_t total, std::string owner)
    : owner_(std::move(owner)), total_(total), started_(Clock::now()) {}

void ImportJob::setCurrent(std::string_view text) {
  std::lock_guard lock(mu_);
  current_ = cutText(text, 100);
}

// Each call counts one operation as done and adds each flag as 0 or 1. runImportOps sets at most
// one flag per call, and blank statements tick with none.
void ImportJob::tick(bool executed, bool skipped, bool failed) {
  std::lock_guard lock(mu_);
  ++done_;
  executed_ += executed;
  skipped_ += skipped;
  failed_ += failed;
}

void ImportJob::addError(ImportError e) {
  std::lock_guard lock(mu_);
  errors_.push_back(std::move(e));
}

void ImportJob::finish() {
  std::lock_guard lock(mu_);
  // Only a running job becomes done, so finish after fail keeps the error status but still moves
  // the end time.
  if (status_ == "running") status_ = "done";
  ended_ = Clock::now();
}

void ImportJob::fail(std::string_view text) {
  std::lock_guard lock(mu_);
  status_ = "error";
  fatal_ = std::string(text);
  ended_ = Clock::now();
}

std::string ImportJob::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void ImportJob::writeSnapshot(JsonWriter& w) const {
  std::lock_guard lock(mu_);
  const bool running = status_ == "running";
  // A finished job's elapsed time is frozen at its end; a running job is measured up to now.
  auto elapsed = (ended_ ? *ended_ : Clock::now()) - started_;
  int64_t elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  w.beginObject();
  w.key("status");
  w.string(status_);
  w.key("total");
  w.int64(total_);
  w.key("done");
  w.int64(done_);
  w.key("executed");
  w.int64(executed_);
  w.key("skipped");
  w.int64(skipped_);
  w.key("failed");
  w.int64(failed_);
  w.key("percent");
  // With no total, a running job shows 0 percent and a finished one shows 100.
  if (total_ > 0) {
    w.float64(100.0 * static_cast<double>(done_) / static_cast<double>(total_));
  } else {
    w.float64(running ? 0.0 : 100.0);
  }
  w.key("elapsed_ms");
  w.int64(elapsedNs / 1'000'000);
  w.key("eta_ms");
  // The estimate is the average time per operation so far times the operations left. Example: 2 s
  // for 40 of 100 gives 50 ms each, so the 60 left give 3000 ms. It is 0 when not running, before
  // the first operation, and once done reaches total.
  w.int64(running && done_ > 0 && done_ < total_ ? (elapsedNs / done_) * (total_ - done_) / 1'000'000 : 0);
  w.key("current");
  w.string(current_);
  w.key("errors");
  // A job without errors writes null rather than an empty array.
  if (errors_.empty()) {
    w.null();
  } else {
    w.beginArray();
    // Only the newest 50 errors are listed, while error_count counts them all.
    size_t from = errors_.size() > kSnapshotErrors ? errors_.size() - kSnapshotErrors : 0;
    for (size_t i = from; i < errors_.size(); ++i) writeImportError(w, errors_[i]);
    w.endArray();
  }
  w.key("error_count");
  w.int64(static_cast<int64_t>(errors_.size()));
  w.key("fatal_error");
  w.string(fatal_);
  w.endObject();
}

// Runs every operation in order and goes on after failures. Each operation takes the write gate
// for itself and releases it as soon as it finishes, so other writers can get in between
// operations.
ImportCounts runImportOps(const StatementDispatcher& dispatcher, Database& db, bool mysqlFlavor,
                          const std::vector<ImportOp>& ops, ImportJob& job) {
  ImportCounts counts;
  {
    // Only this thread's commits skip the sync; the checkpoint below makes the run durable.
    ThreadSyncMode fastCommits(db.wal(), kSyncNormal);
    for (size_t i = 0; i < ops.size(); ++i) {
      const ImportOp& op = ops[i];
      std::optional<Error> error;
      std::string shown;
      if (op.copy) {
        shown = "COPY " + op.copy->table;
        job.setCurrent(shown);
        // A gate not obtained within kImportGateWait counts as this operation's failure, and the
        // loop moves on.
        Result<WriteGate> gate = db.txWrite().GateWrite(kImportGateWait);
        if (!gate) {
          error = gate.error();
        } else {
          CopyResult loaded = execCopyImport(db, *op.copy);
          gate->release();
          error = std::move(loaded.error);
        }
      } else {
        std::string_view sql = trimWhiteSpace(op.sql);
        if (sql.empty()) {
          // A blank statement counts toward done only, as neither executed, skipped nor failed.
          job.tick(false, false, false);
          continue;
        }
        job.setCurrent(sql);
        if (shouldSkipImportStmt(sql)) {
          ++counts.skipped;
          job.tick(false, true, false);
          continue;
        }
        shown = std::string(sql);
        Result<WriteGate> gate = db.txWrite().GateWrite(kImportGateWait);
        if (!gate) {
          error = gate.error();
        } else {
          Result<StatementResult> ran = mysqlFlavor ? ExecSQLWithMySQLView(dispatcher, db, sql, {}, nullptr)
                                                    : ExecSQLWithArgsView(dispatcher, db, sql, {}, nullptr);
          gate->release();
          if (!ran) error = ran.error();
        }
      }
      if (error) {
        // Statement numbers start at 1. The record keeps the operation's text cut to 120 bytes,
        // with a COPY block shown as "COPY" and its table name, and the same record goes to both
        // the job and the returned counts.
        ImportError record{.stmt = static_cast<int64_t>(i + 1), .error = error->message(), .sql = cutText(shown, 120)};
        job.addError(record);
        counts.errors.push_back(std::move(record));
        ++counts.failed;
        job.tick(false, false, true);
      } else {
        ++counts.executed;
        job.tick(true, false, false);
      }
    }
  }
  (void)db.Checkpoint();
  return counts;
}

}  // namespace korvex
