// A one-way cancellation flag that work started on behalf of a client watches: set when the
// client has gone away (its connection closed) or its request has ended, so long work can stop
// early. Front ends own the tokens; the services below them only read and wait on them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvex {

class CancelToken {
 public:
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void cancel();
  // Waits up to `d`; true when the token is (or becomes) cancelled.
  bool waitFor(std::chrono::milliseconds d) const;
  // The flag itself, for loops that poll it cheaply.
  const std::atomic<bool>& flag() const { return cancelled_; }

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

}  // namespace korvex
