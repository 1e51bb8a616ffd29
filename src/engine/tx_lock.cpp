#include "engine/tx_lock.h"

#include <algorithm>
#include <cstdint>

#include "base/assert.h"
#include "base/cancel_token.h"
#include "base/duration.h"

namespace korvex {
namespace {

// Longest wait we turn into a deadline; far beyond any caller's timeout and safe from overflow
// when added to the clock.
constexpr std::chrono::nanoseconds kTxLockMaxWait = std::chrono::hours(24 * 365 * 100);
// How often a waiter asks whether its statement's client is still there.
constexpr auto kTxLockCancelPoll = std::chrono::milliseconds(50);

}  // namespace

WriteGate& WriteGate::operator=(WriteGate&& o) noexcept {
  if (this != &o) {
    release();
    lock_ = o.lock_;
    o.lock_ = nullptr;
  }
  return *this;
}

void WriteGate::release() {
  if (lock_ == nullptr) return;
  TxLock* lock = lock_;
  lock_ = nullptr;
  lock->releaseGate();
}

Status TxLock::acquireSlotLocked(std::unique_lock<std::mutex>& lk, std::chrono::nanoseconds timeout) {
  KORVEX_ASSERT(holdsLock(lk, mu_), "write slot taken without the slot's lock");
  if (!held_ && waiting_.empty()) {
    held_ = true;
    return {};
  }
  if (timeout > std::chrono::nanoseconds::zero()) {
    auto deadline = std::chrono::steady_clock::now() + std::min(timeout, kTxLockMaxWait);
    Waiter me;
    waiting_.push_back(&me);
    // A release hands the slot over by setting `granted` under mu_, so the slot can never be
    // taken by someone who started waiting later. A caller whose client has gone leaves the
    // queue: its write never began, so nothing of it is lost.
    bool cancelled = false;
    while (!me.granted && std::chrono::steady_clock::now() < deadline && !cancelled) {
      auto until = std::min(deadline, std::chrono::steady_clock::now() + kTxLockCancelPoll);
      if (me.cv.wait_until(lk, until, [&] { return me.granted; })) break;
      lk.unlock();
      cancelled = CancelScope::waitCancelled();
      lk.lock();
    }
    if (me.granted) return {};
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
    if (cancelled) return fail(Error("query cancelled"));
  }
  return fail(errorf("database is locked by another write transaction (waited {})",
                     formatDuration(timeout)));
}

void TxLock::releaseSlotLocked(const std::unique_lock<std::mutex>& lk) {
  KORVEX_ASSERT(holdsLock(lk, mu_), "write slot released without the slot's lock");
  KORVEX_ASSERT(held_, "write slot released while free");
  if (waiting_.empty()) {
    held_ = false;
    return;
  }
  Waiter* next = waiting_.front();
  waiting_.pop_front();
  next->granted = true;
  // Notified under mu_: the waiter's record lives on its stack and is gone once it returns.
  next->cv.notify_one();
}

Status TxLock::AcquireTxWrite(std::string_view owner, std::chrono::nanoseconds timeout) {
  KORVEX_ASSERT(!owner.empty(), "an empty owner would look like an anonymous gate and never release");
  std::unique_lock lk(mu_);
  if (!owner_.empty() && owner_ == owner) return {};
  KVX_TRY(acquireSlotLocked(lk, timeout));
  owner_ = owner;
  return {};
}

void TxLock::ReleaseTxWrite(std::string_view owner) {
  std::unique_lock lk(mu_);
  if (owner_.empty() || owner_ != owner) return;
  owner_.clear();
  releaseSlotLocked(lk);
}

Result<WriteGate> TxLock::GateWrite(std::chrono::nanoseconds timeout) {
  std::unique_lock lk(mu_);
  KVX_TRY(acquireSlotLocked(lk, timeout));
  return WriteGate(this);
}

void TxLock::releaseGate() {
  std::unique_lock lk(mu_);
  releaseSlotLocked(lk);
}

size_t TxLock::waiters() const {
  std::lock_guard lk(mu_);
  return waiting_.size();
}

}  // namespace korvex
