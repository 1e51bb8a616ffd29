/*
 * Runs backup retention sweeps on a thread of their own. StartBackupRetention builds a
 * RetentionScheduler, whose constructor starts the thread, and hands back a stop function that
 * shares ownership of it. The thread sweeps, calls the optional callback, then waits on the
 * condition variable until the next tick or until stop sets the flag. stop sets the flag under
 * mu_, wakes the thread and joins it under joinMu_. sweepBackupRetention does the actual removal,
 * logging and auditing.
 */
#include "api/backup_retention.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "service/backup.h"

namespace korvex {
namespace {

class RetentionScheduler {
 public:
  RetentionScheduler(RetentionSettings settings, AuditLog* audit, std::function<void(const RetentionSweep&)> afterSweep)
      : settings_(std::move(settings)), audit_(audit), afterSweep_(std::move(afterSweep)) {
    // The thread starts in the body, after every member has been initialised, so run() never sees
    // a half-built object.
    task_ = std::thread([this] { run(); });
  }
  // The last holder of the stop function lets go: the task must not outlive its state.
  ~RetentionScheduler() { stop(); }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    // A second stop finds the thread no longer joinable and returns once the flag is set again.
    std::lock_guard joining(joinMu_);
    if (task_.joinable()) task_.join();
  }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(settings_.interval);
    auto nextTick = Clock::now() + interval;
    for (;;) {
      RetentionSweep sweep = sweepBackupRetention(settings_, audit_);
      if (afterSweep_) afterSweep_(sweep);
      std::unique_lock lock(mu_);
      // The predicate is checked before blocking, so a stop that arrives during a sweep ends the
      // loop without another sweep; a timeout returns false and leads to the next sweep.
      if (wake_.wait_until(lock, nextTick, [this] { return stopping_; })) return;
      // Ticks missed during a long sweep collapse into the one being served now.
      const auto now = Clock::now();
      // Example, interval 60s, first sweep from 0s to 150s: the wait for 60s returns at once,
      // nextTick becomes 120s, which is not after 150s, so it becomes 210s and the next sweep runs
      // now.
      nextTick += interval;
      if (nextTick <= now) nextTick = now + interval;
    }
  }

  const RetentionSettings settings_;
  AuditLog* const audit_;
  const std::function<void(const RetentionSweep&)> afterSweep_;

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::mutex joinMu_;      // one joiner at a time
  std::thread task_;
};

std::string retentionNumber(int64_t n) { return std::to_string(n); }

}  // namespace

RetentionSweep sweepBackupRetention(const RetentionSettings& settings, AuditLog* audit) {
  CleanupResult cleaned = CleanupBackups(settings.dir, settings.keepLast, backupAgeLimit(settings.maxAgeDays));
  RetentionSweep sweep{std::move(cleaned.removed), std::move(cleaned.status)};
  // A failed sweep may still have removed files; the failure is logged and the removals below are
  // still reported.
  if (!sweep.status) {
    logging::error("backup retention sweep failed", {{"dir", settings.dir}, {"error", sweep.status.error().message()}});
  }
  if (sweep.removed.empty()) return sweep;
  const auto removed = int64_t(sweep.removed.size());
  logging::info("backup retention swept", {{"dir", settings.dir},
                                           {"removed_count", removed},
                                           {"keep_last", settings.keepLast},
                                           {"max_age_days", settings.maxAgeDays}});
  if (audit != nullptr && audit->enabled()) {
    AuditEvent event;
    event.Event = "backup_retention_sweep";
    event.Target = settings.dir;
    event.Details = {{"removed_count", retentionNumber(removed)},
                     {"keep_last", retentionNumber(settings.keepLast)},
                     {"max_age_days", retentionNumber(settings.maxAgeDays)}};
    audit->emit(std::move(event));
  }
  return sweep;
}

StopRetention StartBackupRetention(RetentionSettings settings, AuditLog* audit,
                                   std::function<void(const RetentionSweep&)> afterSweep) {
  // With either early return the caller gets an empty std::function and must check it before
  // calling; interval 1h with both limits at 0 starts nothing.
  if (settings.interval.count() <= 0) return {};
  if (settings.keepLast <= 0 && settings.maxAgeDays <= 0) return {};
  auto scheduler = std::make_shared<RetentionScheduler>(std::move(settings), audit, std::move(afterSweep));
  // The lambda's copy of the shared_ptr keeps the scheduler alive; when the last copy goes, the
  // destructor calls stop again, which then has nothing to join.
  return [scheduler] { scheduler->stop(); };
}

}  // namespace korvex
