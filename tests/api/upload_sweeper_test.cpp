#include "api/upload_sweeper.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvex {
namespace {

using std::chrono::minutes;

// A clock that moves only when the test says so; waiters wake as it passes their deadline.
class HandClock final : public SweepClock {
 public:
  explicit HandClock(TimePoint start) : now_(start) {}
  TimePoint now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool waitUntil(TimePoint deadline, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    return wake_.wait(lock, stop, [&] { return now_ >= deadline; });
  }
  void advance(std::chrono::nanoseconds by) {
    {
      std::lock_guard lock(mu_);
      now_ += std::chrono::duration_cast<TimePoint::duration>(by);
    }
    wake_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any wake_;
  TimePoint now_;
};

// What the sweeper reports, awaited by the test.
class SweepLog {
 public:
  void add(size_t removed) {
    {
      std::lock_guard lock(mu_);
      removed_.push_back(removed);
    }
    changed_.notify_all();
  }
  // The number removed by the n-th sweep (counting from 1), once it has run.
  size_t await(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return removed_.size() >= n; });
    return removed_[n - 1];
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<size_t> removed_;
};

TEST(UploadSweeperTest, RemovesUploadsPastTheirLifetimeWithoutAnyRequest) {
  const TimePoint t0 = std::chrono::system_clock::now();
  HandClock clock(t0);
  UploadStore store;
  auto file = std::make_shared<const ParsedFile>();
  ASSERT_TRUE(store.put({file, "early.csv", t0, "ann", 10}, t0).has_value());
  ASSERT_TRUE(store.put({file, "late.csv", t0 + minutes(50), "ann", 10}, t0).has_value());

  SweepLog log;
  UploadSweeper sweeper(store, clock, kUploadSweepInterval, [&log](size_t removed) { log.add(removed); });
  struct Tick {
    int minute;     // of the sweep, counted from t0
    size_t removed;
    size_t left;
  };
  // Nothing is removed while it is younger than an hour; early.csv is exactly an hour old at 60
  // and still kept; late.csv goes at the first sweep past 110.
  const Tick ticks[] = {{15, 0, 2}, {30, 0, 2}, {45, 0, 2},  {60, 0, 2},
                        {75, 1, 1}, {90, 0, 1}, {105, 0, 1}, {120, 1, 0}};
  size_t n = 0;
  for (const Tick& tick : ticks) {
    clock.advance(kUploadSweepInterval);
    EXPECT_EQ(log.await(++n), tick.removed) << "sweep at minute " << tick.minute;
    EXPECT_EQ(store.size(), tick.left) << "sweep at minute " << tick.minute;
  }
}

TEST(UploadSweeperTest, StoppingEndsTheWaitForTheNextTick) {
  const TimePoint t0 = std::chrono::system_clock::now();
  HandClock clock(t0);
  UploadStore store;
  ASSERT_TRUE(store.put({std::make_shared<const ParsedFile>(), "a.csv", t0, "", 1}, t0).has_value());
  SweepLog log;
  auto sweeper =
      std::make_unique<UploadSweeper>(store, clock, kUploadSweepInterval, [&log](size_t removed) { log.add(removed); });
  clock.advance(std::chrono::hours(5));
  EXPECT_EQ(log.await(1), 1u) << "a late tick still sweeps";
  sweeper.reset();  // returns although the clock never reaches the next tick
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace korvex
