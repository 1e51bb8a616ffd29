// A condition variable for state that changes far more often than anyone waits for it (a
// request's cancellation, a statement's end, the count of running tasks): the waker takes the
// lock and wakes only while a thread waits.
//
// The state lives in atomics of the caller's. A waker changes it and then calls notify(); a
// waiter passes a predicate that reads it. The waiter is counted before its first check, with a
// full fence between, and the waker reads the count after its change, with a full fence between:
// either the waker sees the waiter and wakes it under the lock (which orders the wake-up after the
// waiter's check), or the waiter's check sees the change.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvex {

class QuietCondition {
 public:
  void notify() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_relaxed) == 0) return;
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }

  // Waits until `ready()` holds or the deadline passes; returns `ready()` as last checked.
  template <class Clock, class Duration, class Ready>
  bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline, Ready ready) {
    waiters_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    bool held;
    {
      std::unique_lock lock(mu_);
      held = cv_.wait_until(lock, deadline, ready);
    }
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return held;
  }
  template <class Rep, class Period, class Ready>
  bool waitFor(const std::chrono::duration<Rep, Period>& d, Ready ready) {
    return waitUntil(std::chrono::steady_clock::now() + d, ready);
  }

  // Threads inside a wait right now (counted from just before their first check).
  int waiting() const { return waiters_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> waiters_{0};
  std::mutex mu_;
  std::condition_variable cv_;
};

}  // namespace korvex
