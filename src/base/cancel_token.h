// A one-way cancellation flag that work started on behalf of a client watches: set when the
// client has gone away (its connection closed) or its request has ended, so long work can stop
// early. Front ends own the tokens; the services below them only read and wait on them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "base/quiet_condition.h"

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
  // Every request's token is cancelled when the request ends; only a token someone waits on
  // needs the lock and the wake-up.
  mutable QuietCondition changed_;
};

// The cancellation of the statement the calling thread runs, for work deep below it that is not
// handed a token through every layer. A statement whose client has gone gives up every wait (for
// the write slot, for a table lock) at once; a read also stops its scans at their next check,
// while a write that got what it waited for runs to its end, so that it is never cut in half.
// Outside any scope nothing is cancelled. Scopes nest; the innermost one counts.
class CancelScope {
 public:
  enum class Stops { WaitsOnly, WaitsAndWork };
  CancelScope(std::function<bool()> cancelled, Stops stops);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  // Whether the calling thread's statement gives up a wait now.
  static bool waitCancelled();
  // Whether the calling thread's statement stops its work (a scan) now.
  static bool workCancelled();

 private:
  std::function<bool()> cancelled_;
  Stops stops_;
  CancelScope* outer_;
};

}  // namespace korvex
