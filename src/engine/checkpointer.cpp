// Checkpoints: on request, at the log threshold (the pager calls back) and periodically.
#include "engine/checkpointer.h"

#include <condition_variable>
#include <shared_mutex>
#include <thread>

#include "base/log.h"
#include "engine/catalog.h"

namespace korvex {

// Owned jointly by the background thread and the task list, so either may outlive the other.
// stopRequested is read under mu by the thread's wait predicate.
struct Checkpointer::AutoCheckpoint {
  std::mutex mu;
  std::condition_variable cv;
  bool stopRequested = false;
  std::thread thread;
  std::once_flag joined;

  void stop() {
    {
      std::lock_guard lock(mu);
      stopRequested = true;
    }
    cv.notify_all();
    // call_once makes a second stop, for example the returned function followed by stopAll, skip
    // the join instead of joining twice.
    std::call_once(joined, [this] {
      if (thread.joinable()) thread.join();
    });
  }
};

Checkpointer::Checkpointer(const std::string& path, Pager& pager, Wal* wal, Catalog& catalog,
                           const std::atomic<bool>& closed)
    : path_(path), pager_(pager), wal_(wal), catalog_(catalog), closed_(closed) {}

Checkpointer::~Checkpointer() { stopAll(); }

void Checkpointer::stopAll() {
  // The list is swapped out under autoMu_ and the tasks are stopped after the lock is released, so
  // no thread is joined while the task lock is held.
  std::vector<std::shared_ptr<AutoCheckpoint>> tasks;
  {
    std::lock_guard lock(autoMu_);
    tasks.swap(autoCheckpoints_);
  }
  for (auto& task : tasks) task->stop();
}

Status Checkpointer::flushAndResetLog(std::string_view flushContext, std::string_view resetContext) {
  if (auto flushed = pager_.Flush(); !flushed) return fail(wrap(flushContext, flushed.error()));
  if (wal_) {
    if (auto reset = wal_->Reset(); !reset) return fail(wrap(resetContext, reset.error()));
  }
  return {};
}

Status Checkpointer::Checkpoint() {
  // Nothing cached to write and an empty log: a checkpoint would only sync what is already there.
  // Periodic checkpoints of idle databases, and closes of untouched ones, cost nothing this way.
  if (pager_.dirtyPages() == 0 && (wal_ == nullptr || wal_->Size() == 0)) return {};
  // Taken only after the cheap emptiness check, so an idle database never waits for the locks. The
  // closed and transaction checks are made under them.
  Catalog::AllLocks locks = catalog_.lockEverything();
  if (closed_.load()) {
    logging::debug("checkpoint skipped: database is closed", {{"db", path_}});
    return {};
  }
  if (pager_.InEngineTx()) {
    logging::debug("checkpoint skipped: engine transaction open", {{"db", path_}});
    return {};
  }
  return flushAndResetLog("checkpoint flush", "checkpoint wal reset");
}

std::function<void()> Checkpointer::StartAutoCheckpoint(std::chrono::nanoseconds period) {
  if (period <= std::chrono::nanoseconds(0)) return [] {};
  auto task = std::make_shared<AutoCheckpoint>();
  task->thread = std::thread([this, task, period] {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(task->mu);
    for (;;) {
      // Returns early only on a stop request. Deadlines advance by whole periods from the start,
      // so a slow checkpoint does not shift later ones, but overdue ones run back to back.
      if (task->cv.wait_until(lock, next, [&] { return task->stopRequested; })) break;
      if (closed_.load()) break;
      next += period;
      // The task lock is released during the checkpoint so that stop() can set the flag without
      // waiting for a checkpoint to end.
      lock.unlock();
      if (auto done = Checkpoint(); !done) {
        logging::warn("background checkpoint failed", {{"db", path_}, {"error", done.error().message()}});
      }
      lock.lock();
    }
  });
  {
    std::lock_guard lock(autoMu_);
    autoCheckpoints_.push_back(task);
  }
  return [task] { task->stop(); };
}

Status Checkpointer::FlushPages() {
  // The catalog lock is held shared for the whole flush, which keeps out schema changes, since
  // they need it for writing.
  std::shared_lock catalog(catalog_.mutex());
  return pager_.Flush();
}

}  // namespace korvex
