// Liveness of the table locks: under readers that never pause, a write and a checkpoint still get
// their locks; a checkpoint collecting every table lock never deadlocks with a read that holds one
// table and wants another; a write whose client has gone gives up waiting behind a long read; and
// a scan stops once its reading statement is cancelled. A watchdog turns a hang into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cancel_token.h"
#include "engine/database.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr auto kLivenessDeadline = 120s;
constexpr int kLivenessRows = 2000;
constexpr int kLivenessReaders = 8;

// Ends the process when the test has not finished in time: a starved or deadlocked thread can be
// neither joined nor abandoned.
class LivenessWatchdog {
 public:
  LivenessWatchdog() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, kLivenessDeadline, [this] { return done_; })) return;
      std::fprintf(stderr, "lock liveness test: no end in time (a writer starved or a deadlock)\n");
      std::abort();
    });
  }
  ~LivenessWatchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class LockLivenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::OpenDatabase(dir.file("live.kvx")).value();
    for (const char* name : {"a", "b"}) {
      ASSERT_TRUE(db->CreateTable(name, {makeColumn("id", "INT", true), makeColumn("v", "TEXT")}));
      std::vector<Row> rows;
      for (int i = 0; i < kLivenessRows; ++i) rows.push_back(makeRow({{"id", i}, {"v", "some text to decode"}}));
      ASSERT_TRUE(db->InsertBatch(name, rows));
    }
  }
  void TearDown() override { EXPECT_TRUE(db->Close()); }

  // Whether a thread holding no table lock would be let in to read `table` right now.
  bool freshReaderEnters(const char* table) {
    std::shared_ptr<Table> t = db->catalog().getTable(table);
    bool entered = false;
    std::thread([&] {
      entered = t->mu.try_lock_shared();
      if (entered) t->mu.unlock_shared();
    }).join();
    return entered;
  }
  void awaitWriterWaiting(const char* table) {
    while (freshReaderEnters(table)) std::this_thread::yield();
  }

  testing::TempDir dir;
  std::unique_ptr<Database> db;
  LivenessWatchdog watchdog;
};

TEST_F(LockLivenessTest, WriteAndCheckpointFinishUnderReadersThatNeverPause) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<int> failedReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kLivenessReaders; ++r) {
    readers.emplace_back([&] {
      bool counted = false;
      while (!stop.load()) {
        auto page = db->SelectAll("a", "text", "", 0, "", 0);  // a full scan each time
        if (!page || page->Total < kLivenessRows) ++failedReads;
        if (!counted) {
          counted = true;
          ++started;
        }
      }
    });
  }
  while (started.load() < kLivenessReaders) std::this_thread::yield();

  {
    auto gate = db->txWrite().GateWrite(10s);
    ASSERT_TRUE(gate.has_value());
    EXPECT_TRUE(db->Insert("a", makeRow({{"id", kLivenessRows}, {"v", "written under readers"}})));
  }
  ASSERT_GT(db->pager().dirtyPages(), 0u);
  EXPECT_TRUE(db->Checkpoint());
  EXPECT_EQ(db->pager().dirtyPages(), 0u);  // the checkpoint ran, it was not skipped

  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failedReads.load(), 0);
}

// A read holds one table and then wants the other while a checkpoint collects every lock: the
// checkpoint never holds one table while it waits for another, so both finish.
TEST_F(LockLivenessTest, CheckpointNeverDeadlocksWithAReadOfTwoTables) {
  ASSERT_TRUE(db->Insert("b", makeRow({{"id", -1}, {"v", "dirty page"}})));
  auto first = db->catalog().lockTableForRead("b");
  ASSERT_TRUE(first.has_value());
  Status checkpointed;
  std::thread checkpoint([&] { checkpointed = db->Checkpoint(); });
  awaitWriterWaiting("a");
  auto second = db->catalog().lockTableForRead("a");  // a join's second table
  ASSERT_TRUE(second.has_value());
  second->lock.unlock();
  first->lock.unlock();
  checkpoint.join();
  EXPECT_TRUE(checkpointed);
  EXPECT_EQ(db->pager().dirtyPages(), 0u);
}

// A write waiting behind a long read gives up once its client has gone, writing nothing.
TEST_F(LockLivenessTest, WriteWhoseClientHasGoneStopsWaitingBehindARead) {
  auto reading = db->catalog().lockTableForRead("a");
  ASSERT_TRUE(reading.has_value());
  std::atomic<bool> clientGone{false};
  Result<Row> inserted = fail(Error("not run"));
  std::thread writer([&] {
    CancelScope scope([&] { return clientGone.load(); }, CancelScope::Stops::WaitsOnly);
    inserted = db->Insert("a", makeRow({{"id", -5}, {"v", "abandoned"}}));
  });
  awaitWriterWaiting("a");
  clientGone = true;
  writer.join();  // returns while the read still holds the table
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().message(), "query cancelled");
  reading->lock.unlock();
  auto found = db->Select("a", makeRow({{"id", -5}}), 0, 0);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Rows.empty());
}

TEST_F(LockLivenessTest, ScansStopOnlyForACancelledRead) {
  struct Case {
    const char* name;
    CancelScope::Stops stops;
    bool cancelled;
    bool stopsScan;
  };
  const Case cases[] = {
      {"cancelled read", CancelScope::Stops::WaitsAndWork, true, true},
      {"read still wanted", CancelScope::Stops::WaitsAndWork, false, false},
      {"cancelled write finishes what it began", CancelScope::Stops::WaitsOnly, true, false},
  };
  for (const Case& c : cases) {
    CancelScope scope([&] { return c.cancelled; }, c.stops);
    auto whole = db->SelectAll("a", "", "v", 0, "", 0);
    auto filtered = db->Select("a", makeRow({{"v", "some text to decode"}}), 0, 0);
    int visited = 0;
    auto streamed = db->ScanViewRows(nullptr, "a", Row(), [&](Row&) { return ++visited > 0; }, nullptr);
    if (c.stopsScan) {
      for (const Status& st : {Status(whole ? Status() : fail(whole.error())),
                               Status(filtered ? Status() : fail(filtered.error())),
                               Status(streamed ? Status() : fail(streamed.error()))}) {
        ASSERT_FALSE(st.has_value()) << c.name;
        EXPECT_EQ(st.error().message(), "query cancelled") << c.name;
      }
      EXPECT_LT(visited, kLivenessRows) << c.name;
    } else {
      ASSERT_TRUE(whole.has_value()) << c.name;
      EXPECT_EQ(whole->Total, kLivenessRows) << c.name;
      ASSERT_TRUE(filtered.has_value()) << c.name;
      EXPECT_EQ(filtered->Rows.size(), size_t(kLivenessRows)) << c.name;
      EXPECT_TRUE(streamed.has_value()) << c.name;
      EXPECT_EQ(visited, kLivenessRows) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvex
