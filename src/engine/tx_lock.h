// The write-transaction slot of one database.
//
// The slot is the outermost lock of a database's write path: callers take it before any engine
// call that writes and never while they hold an engine lock (table, catalog, pager or log lock).
// The pager serves one write transaction at a time, and the engine itself does not serialise
// writers, so every writer goes through this slot:
//   - an SQL session holds it for a whole explicit transaction under its own owner text
//     (AcquireTxWrite / ReleaseTxWrite);
//   - a single statement, an import step, a parser run or a backup holds it anonymously for one
//     unit of work (GateWrite, released by the returned WriteGate).
//
// Waiters get the slot strictly in the order they began to wait: a release hands the slot
// directly to the oldest waiter, so a newcomer never overtakes the queue. A waiter whose time runs
// out leaves the queue and fails with "database is locked by another write transaction (waited
// <timeout>)" — the same text whoever holds the slot. A timeout of zero or less only takes a free
// slot that nobody is queued for. A waiter whose statement's client has gone (base/cancel_token.h,
// CancelScope) leaves the queue too and fails with "query cancelled".
//
// Re-entry: AcquireTxWrite by the owner that already holds the slot succeeds at once, without a
// count (one ReleaseTxWrite frees it). GateWrite is not re-entrant: a session holding the slot
// that calls GateWrite waits for itself until its timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

class TxLock;

// The anonymous hold of the slot that GateWrite returns. Move-only; release() or the destructor
// frees the slot, exactly once however often either runs.
class WriteGate {
 public:
  WriteGate() = default;
  WriteGate(WriteGate&& o) noexcept : lock_(o.lock_) { o.lock_ = nullptr; }
  WriteGate& operator=(WriteGate&& o) noexcept;
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;
  ~WriteGate() { release(); }

  void release();
  bool holds() const { return lock_ != nullptr; }

 private:
  friend class TxLock;
  explicit WriteGate(TxLock* lock) : lock_(lock) {}
  TxLock* lock_ = nullptr;
};

class TxLock {
 public:
  TxLock() = default;
  TxLock(const TxLock&) = delete;
  TxLock& operator=(const TxLock&) = delete;

  // Takes the slot for `owner` (a session id; never empty), waiting at most `timeout`.
  Status AcquireTxWrite(std::string_view owner, std::chrono::nanoseconds timeout);
  // Frees the slot when `owner` holds it; does nothing otherwise (another owner, a gate, free).
  void ReleaseTxWrite(std::string_view owner);
  // Takes the slot anonymously, waiting at most `timeout`. Every WriteGate must be gone before the
  // TxLock is destroyed.
  Result<WriteGate> GateWrite(std::chrono::nanoseconds timeout);

  // Number of callers waiting for the slot right now (diagnostics and tests).
  size_t waiters() const;

 private:
  friend class WriteGate;
  struct Waiter {
    std::condition_variable cv;
    bool granted = false;
  };

  // Waits for the slot with `mu_` held by `lk`; on success the slot is held by the caller.
  Status acquireSlotLocked(std::unique_lock<std::mutex>& lk, std::chrono::nanoseconds timeout);
  // Hands the slot to the oldest waiter, or frees it. `mu_` must be held by `lk`.
  void releaseSlotLocked(const std::unique_lock<std::mutex>& lk);
  void releaseGate();

  mutable std::mutex mu_;
  bool held_ = false;
  std::string owner_;             // set while held through AcquireTxWrite, empty otherwise
  std::deque<Waiter*> waiting_;   // oldest first
};

}  // namespace korvex
