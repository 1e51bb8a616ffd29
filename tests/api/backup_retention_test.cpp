// The retention scheduler as a task: when it starts at all, its first sweep at once, the next ones
// at the interval, and a stop that waits for it.
#include "api/backup_retention.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records the scheduler's sweeps and lets the test wait for the nth.
class SweepLog {
 public:
  std::function<void(const RetentionSweep&)> observer() {
    return [this](const RetentionSweep& sweep) {
      std::lock_guard lock(mu_);
      sweeps_.push_back(sweep);
      changed_.notify_all();
    };
  }
  std::vector<RetentionSweep> waitFor(size_t n) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return sweeps_.size() >= n; });
    return sweeps_;
  }
  size_t count() {
    std::lock_guard lock(mu_);
    return sweeps_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<RetentionSweep> sweeps_;
};

void writeBackup(const fs::path& path, std::chrono::hours age) {
  std::ofstream(path) << "x";
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST(BackupRetentionTest, StartsOnlyWithAnIntervalAndALimit) {
  testing::TempDir dir;
  writeBackup(dir.path() / "a.kvx", 1h);
  struct Case {
    int64_t keepLast;
    int64_t maxAgeDays;
    std::chrono::nanoseconds interval;
  };
  for (const Case& c : {Case{1, 0, 0s}, Case{1, 0, -1s}, Case{0, 0, 24h}, Case{-1, -1, 24h}}) {
    StopRetention stop = StartBackupRetention({dir.path().string(), c.keepLast, c.maxAgeDays, c.interval}, nullptr);
    EXPECT_FALSE(stop) << c.keepLast << " " << c.maxAgeDays;
  }
  EXPECT_TRUE(fs::exists(dir.path() / "a.kvx"));
}

TEST(BackupRetentionTest, SweepsAtOnceThenAtEachTick) {
  testing::TempDir dir;
  for (int i = 1; i <= 4; ++i) writeBackup(dir.path() / ("b" + std::to_string(i) + ".kvx"), std::chrono::hours(i));
  writeBackup(dir.path() / "old.kvx.gz", std::chrono::hours(24 * 40));
  SweepLog log;
  StopRetention stop = StartBackupRetention({dir.path().string(), 3, 30, 1ms}, nullptr, log.observer());
  ASSERT_TRUE(stop);

  std::vector<RetentionSweep> sweeps = log.waitFor(1);
  EXPECT_TRUE(sweeps[0].status);
  // The count leaves the three newest; the age limit would also have taken the old one.
  EXPECT_EQ(sweeps[0].removed, (std::vector<std::string>{(dir.path() / "b4.kvx").string(),
                                                          (dir.path() / "old.kvx.gz").string()}));
  // A later tick sees the new file that arrived meanwhile. Sweeps go on every millisecond, so they
  // are counted after the file is written: of the next two, the second began after the count.
  writeBackup(dir.path() / "b0.kvx", 0h);
  sweeps = log.waitFor(log.count() + 2);
  EXPECT_FALSE(fs::exists(dir.path() / "b3.kvx"));
  stop();
  const size_t afterStop = log.count();
  writeBackup(dir.path() / "b9.kvx", 0h);
  stop();  // a second call does nothing
  EXPECT_EQ(log.count(), afterStop);  // the task has ended: no sweep after the stop returned
  EXPECT_TRUE(fs::exists(dir.path() / "b9.kvx"));
}

TEST(BackupRetentionTest, LongIntervalStopsAtOnce) {
  testing::TempDir dir;
  SweepLog log;
  StopRetention stop = StartBackupRetention({dir.path().string(), 1, 0, 24h}, nullptr, log.observer());
  ASSERT_TRUE(stop);
  log.waitFor(1);
  stop();  // returns without waiting for the next tick, a day away
  EXPECT_EQ(log.count(), 1u);
}

TEST(BackupRetentionTest, UnreadableFolderIsReportedAndTheSchedulerGoesOn) {
  testing::TempDir dir;
  SweepLog log;
  StopRetention stop = StartBackupRetention({dir.file("missing"), 1, 0, 1ms}, nullptr, log.observer());
  std::vector<RetentionSweep> sweeps = log.waitFor(2);
  stop();
  EXPECT_FALSE(sweeps[0].status);
  EXPECT_FALSE(sweeps[1].status);
  EXPECT_TRUE(sweeps[0].removed.empty());
}

}  // namespace
}  // namespace korvex
