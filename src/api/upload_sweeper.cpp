#include "api/upload_sweeper.h"

#include "base/log.h"

namespace korvex {

namespace {

class WallSweepClock final : public SweepClock {
 public:
  TimePoint now() override { return std::chrono::system_clock::now(); }
  bool waitUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    // Nothing but a stop request ends the wait early; the predicate only looks at it.
    wake_.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any wake_;
};

}  // namespace

SweepClock& wallSweepClock() {
  static WallSweepClock clock;
  return clock;
}

UploadSweeper::UploadSweeper(UploadStore& store, SweepClock& clock, std::chrono::nanoseconds interval,
                             std::function<void(size_t)> afterSweep)
    : store_(store),
      clock_(clock),
      interval_(std::chrono::duration_cast<TimePoint::duration>(interval)),
      afterSweep_(std::move(afterSweep)),
      firstSweep_(clock.now() + interval_),
      task_([this](std::stop_token stop) { run(stop); }) {}

void UploadSweeper::run(std::stop_token stop) {
  TimePoint next = firstSweep_;
  while (clock_.waitUntil(next, stop)) {
    const TimePoint now = clock_.now();
    const size_t removed = store_.gc(now);
    if (removed > 0) logging::debug("expired uploads removed", {{"count", static_cast<int64_t>(removed)}});
    if (afterSweep_) afterSweep_(removed);
    // Ticks missed while the machine slept collapse into the sweep just done.
    next += interval_;
    if (next <= now) next = now + interval_;
  }
}

}  // namespace korvex
