#include "base/cancel_token.h"

namespace korvex {
namespace {

thread_local CancelScope* tCancelScope = nullptr;

}  // namespace

// The flag and the waiter count are sequentially consistent: either the canceller sees the
// waiter and wakes it under the lock (after the waiter's check, or before it and then seen by it),
// or the waiter's check sees the flag.
void CancelToken::cancel() {
  cancelled_.store(true, std::memory_order_seq_cst);
  if (waiters_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
}

bool CancelToken::waitFor(std::chrono::milliseconds d) const {
  waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool cancelled;
  {
    std::unique_lock lock(mu_);
    cancelled = cv_.wait_for(lock, d, [&] { return cancelled_.load(std::memory_order_seq_cst); });
  }
  waiters_.fetch_sub(1, std::memory_order_relaxed);
  return cancelled;
}

CancelScope::CancelScope(std::function<bool()> cancelled, Stops stops)
    : cancelled_(std::move(cancelled)), stops_(stops), outer_(tCancelScope) {
  tCancelScope = this;
}

CancelScope::~CancelScope() { tCancelScope = outer_; }

bool CancelScope::waitCancelled() { return tCancelScope != nullptr && tCancelScope->cancelled_(); }

bool CancelScope::workCancelled() {
  return tCancelScope != nullptr && tCancelScope->stops_ == Stops::WaitsAndWork && tCancelScope->cancelled_();
}

}  // namespace korvex
