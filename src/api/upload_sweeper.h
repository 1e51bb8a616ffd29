// Removes expired uploads on a timer of its own. Without it an upload nobody asks for again would
// stay in memory until the next upload happened to sweep the store, which may be never.
//
// The sweeper reads its time from a clock it is given: the wall clock in the server, a clock
// driven by hand in tests, so that an hour of an upload's life passes without waiting for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "api/upload_store.h"

namespace korvex {

// An upload is removed by the first sweep after its lifetime ends, so it lives between
// kUploadLifetime and kUploadLifetime plus this interval.
inline constexpr std::chrono::minutes kUploadSweepInterval{15};

class SweepClock {
 public:
  virtual ~SweepClock() = default;
  virtual TimePoint now() = 0;
  // Waits until the clock reaches `deadline`; false when `stop` was requested first.
  virtual bool waitUntil(TimePoint deadline, std::stop_token stop) = 0;
};

// The system clock.
SweepClock& wallSweepClock();

class UploadSweeper {
 public:
  // Sweeps `store` at every `interval` of `clock`, the first one interval from now. `afterSweep`,
  // when given, is called on the sweeper's task after each sweep with the number of uploads it
  // removed. The store and the clock must outlive the sweeper.
  explicit UploadSweeper(UploadStore& store, SweepClock& clock = wallSweepClock(),
                         std::chrono::nanoseconds interval = kUploadSweepInterval,
                         std::function<void(size_t removed)> afterSweep = {});
  // Stops the timer and waits for a sweep under way.
  ~UploadSweeper() = default;
  UploadSweeper(const UploadSweeper&) = delete;
  UploadSweeper& operator=(const UploadSweeper&) = delete;

 private:
  void run(std::stop_token stop);

  UploadStore& store_;
  SweepClock& clock_;
  const TimePoint::duration interval_;
  const std::function<void(size_t)> afterSweep_;
  // Taken by the constructor, not by the task whenever it gets to run, so that the first sweep
  // comes one interval after the sweeper was made.
  const TimePoint firstSweep_;
  std::jthread task_;  // last: it starts once everything above is set, and stops first
};

}  // namespace korvex
