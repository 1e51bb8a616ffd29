// The backup retention scheduler: a task of its own that removes old backup files from the backup
// directory at a fixed interval, by count and by age, as the clean-up endpoint does on request.
//
// It sweeps once at start, then at every tick of the interval; a sweep that outlasts the interval
// is followed by one sweep at once, never by a queue of them. Stopping waits for a sweep in
// progress, so that nothing is deleted after the stop returns; the server stops the scheduler
// first at shutdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "auth/audit_log.h"
#include "base/error.h"

namespace korvex {

struct RetentionSettings {
  std::string dir;
  int64_t keepLast = 0;    // keep the newest this many; 0 or less: no count limit
  int64_t maxAgeDays = 0;  // remove files older than this many days; 0 or less: no age limit
  std::chrono::nanoseconds interval{0};
};

// What one sweep did.
struct RetentionSweep {
  std::vector<std::string> removed;
  Status status;
};

// One sweep: removes what the limits say, logs a failure ("backup retention sweep failed") and,
// when files went, an info line ("backup retention swept") and the audit event
// backup_retention_sweep (when `audit` is given and on). Nothing is logged or audited when nothing
// was removed.
RetentionSweep sweepBackupRetention(const RetentionSettings& settings, AuditLog* audit);

// Stops the scheduler and waits for its task; further calls do nothing.
using StopRetention = std::function<void()>;

// Starts the scheduler and returns its stop function, or an empty function (and starts nothing)
// when the interval is not positive or neither limit is. `afterSweep`, when given, is called on
// the scheduler's task after each sweep. The audit log must outlive the scheduler.
StopRetention StartBackupRetention(RetentionSettings settings, AuditLog* audit,
                                   std::function<void(const RetentionSweep&)> afterSweep = {});

}  // namespace korvex
