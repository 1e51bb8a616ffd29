/*
 * Sets and waits on the token's flag, and keeps each thread's innermost CancelScope in a
 * thread-local pointer that each constructor pushes and each destructor pops, so scopes must end
 * in reverse order on the thread that made them.
 */
#include "base/cancel_token.h"

namespace korvex {
namespace {

thread_local CancelScope* tCancelScope = nullptr;

}  // namespace

void CancelToken::cancel() {
  cancelled_.store(true, std::memory_order_release);
  changed_.notify();
}

bool CancelToken::waitFor(std::chrono::milliseconds d) const {
  return changed_.waitFor(d, [&] { return cancelled_.load(std::memory_order_acquire); });
}

CancelScope::CancelScope(std::function<bool()> cancelled, Stops stops)
    : cancelled_(std::move(cancelled)), stops_(stops), outer_(tCancelScope) {
  tCancelScope = this;
}

CancelScope::~CancelScope() { tCancelScope = outer_; }

bool CancelScope::waitCancelled() { return tCancelScope != nullptr && tCancelScope->cancelled_(); }

// A WaitsOnly scope never stops work, even once cancelled.
bool CancelScope::workCancelled() {
  return tCancelScope != nullptr && tCancelScope->stops_ == Stops::WaitsAndWork && tCancelScope->cancelled_();
}

}  // namespace korvex
