// Checkpoints of one database: writing every cached change to the page file and emptying the log,
// on request, when the log grows past its threshold (the pager calls back), or periodically on
// background threads.
//
// A checkpoint holds every table lock and the catalog lock (Catalog::lockEverything) while it
// flushes, so no row or schema change is half-way through its pages. The task lock only guards the
// list of periodic tasks; no other lock is taken while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/pager.h"
#include "storage/wal.h"

namespace korvex {

class Catalog;

class Checkpointer {
 public:
  // `path` names the database in log lines; `closed` is its closed flag.
  Checkpointer(const std::string& path, Pager& pager, Wal* wal, Catalog& catalog, const std::atomic<bool>& closed);
  // Stops the periodic tasks.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Writes every cached change to the page file and empties the log. Skipped (success) when
  // there is nothing to write (no dirty page, an empty log), the database is closed or an
  // explicit transaction is open. Waits only for the operations already inside the tables: new
  // readers are held back meanwhile (Catalog::lockEverything).
  Status Checkpoint();
  // Runs Checkpoint every `period` on a background thread. The returned function stops it and
  // waits until the thread has ended; it may be called more than once.
  std::function<void()> StartAutoCheckpoint(std::chrono::nanoseconds period);
  // Stops every periodic task and waits for their threads.
  void stopAll();

  // Writes every cached page to the page file without emptying the log, under the catalog read
  // lock, so that a copy of the page file is a whole database. Consistent only while the caller
  // keeps writers out (the write gate).
  Status FlushPages();

 private:
  struct AutoCheckpoint;

  // Writes every cached page to the page file and empties the log; each step's error is wrapped
  // with its context. Caller holds every lock (lockEverything).
  Status flushAndResetLog(std::string_view flushContext, std::string_view resetContext);

  const std::string& path_;
  Pager& pager_;
  Wal* wal_;
  Catalog& catalog_;
  const std::atomic<bool>& closed_;

  std::mutex autoMu_;  // the task lock: guards autoCheckpoints_
  std::vector<std::shared_ptr<AutoCheckpoint>> autoCheckpoints_;
};

}  // namespace korvex
