// The writer-first shared mutex: a waiting (or announced) writer holds back new readers but not
// readers that already hold a mutex of the kind, and a writer that gives up lets readers in again.
#include "base/writer_first_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace korvex {
namespace {

// Whether a thread holding no mutex of the kind would be let in as a reader right now.
bool freshReaderEnters(WriterFirstMutex& mu) {
  bool entered = false;
  std::thread([&] {
    entered = mu.try_lock_shared();
    if (entered) mu.unlock_shared();
  }).join();
  return entered;
}

void awaitFreshReadersHeldBack(WriterFirstMutex& mu) {
  while (freshReaderEnters(mu)) std::this_thread::yield();
}

TEST(WriterFirstMutexTest, WaitingWriterHoldsBackNewReadersButNotNestedOnes) {
  WriterFirstMutex table;
  WriterFirstMutex other;
  std::shared_lock reading(table);  // a read already inside
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::unique_lock lock(table);
    written = true;
  });
  awaitFreshReadersHeldBack(table);
  EXPECT_FALSE(written.load());
  // A reader that already holds a mutex of the kind (a join's second table) still enters.
  bool nestedEntered = false;
  std::thread([&] {
    std::shared_lock first(other);
    nestedEntered = table.try_lock_shared();
    if (nestedEntered) table.unlock_shared();
  }).join();
  EXPECT_TRUE(nestedEntered);
  EXPECT_TRUE(reading.owns_lock());  // this thread holds `table`: it passes the writer too
  EXPECT_TRUE(table.try_lock_shared());
  table.unlock_shared();
  reading.unlock();
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_TRUE(freshReaderEnters(table));
}

TEST(WriterFirstMutexTest, AnnouncedWriterHoldsBackReadersUntilWithdrawn) {
  WriterFirstMutex mu;
  mu.announceWriter();
  EXPECT_FALSE(freshReaderEnters(mu));
  EXPECT_TRUE(mu.try_lock());  // the announcement reserves nothing against writers
  mu.unlock();
  mu.withdrawWriter();
  EXPECT_TRUE(freshReaderEnters(mu));
}

TEST(WriterFirstMutexTest, WriterThatGivesUpLetsReadersInAgain) {
  WriterFirstMutex mu;
  std::shared_lock reading(mu);
  std::atomic<bool> giveUp{false};
  bool got = true;
  std::thread writer([&] { got = mu.lockOrGiveUp([&] { return giveUp.load(); }, std::chrono::milliseconds(1)); });
  awaitFreshReadersHeldBack(mu);
  giveUp = true;
  writer.join();
  EXPECT_FALSE(got);
  EXPECT_TRUE(freshReaderEnters(mu));
  reading.unlock();
  // Free, it is taken at once without asking.
  EXPECT_TRUE(mu.lockOrGiveUp([] { return true; }, std::chrono::milliseconds(1)));
  mu.unlock();
}


// Readers and writers of every kind at once: a writer is always alone, readers only share with
// readers, and every waiter gets in (a lost wake-up would hang the test).
TEST(WriterFirstMutexTest, ReadersShareAndWritersExcludeUnderContention) {
  WriterFirstMutex mu;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<bool> overlap{false};
  int64_t written = 0;  // guarded by mu held for writing
  constexpr int kRounds = 20000;
  auto read = [&] {
    if (writersInside.load() != 0) overlap = true;
    readersInside.fetch_add(1);
    if (writersInside.load() != 0) overlap = true;
    readersInside.fetch_sub(1);
  };
  auto write = [&] {
    if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) overlap = true;
    ++written;
    writersInside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::shared_lock lock(mu);
        read();
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      std::unique_lock lock(mu);
      write();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      if (!mu.lockOrGiveUp([] { return false; }, std::chrono::milliseconds(1))) continue;
      write();
      mu.unlock();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      mu.announceWriter();
      if (mu.try_lock()) {
        write();
        mu.unlock();
      }
      mu.withdrawWriter();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_GE(written, 2 * (kRounds / 10));
  EXPECT_TRUE(freshReaderEnters(mu));
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();
}

}  // namespace
}  // namespace korvex
