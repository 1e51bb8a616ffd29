// A thread's own sync mode for one log: its commits follow it, while commits of other threads and
// to other logs keep the log's setting, also while the scope is alive.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "storage/wal.h"
#include "support/fault_vfs.h"

namespace korvex {
namespace {

using testing::FaultVfs;

// The syncs one commit of a fresh transaction makes.
uint64_t syncsOfCommit(FaultVfs& vfs, Wal& wal) {
  const uint64_t before = vfs.syncCount();
  EXPECT_TRUE(wal.Commit(wal.BeginTx()));
  return vfs.syncCount() - before;
}

TEST(ThreadSyncModeTest, AppliesToTheScopedThreadAndLogOnly) {
  FaultVfs vfs;
  auto wal = Wal::Open("a.kvx.wal", vfs).value();
  auto other = Wal::Open("b.kvx.wal", vfs).value();
  ASSERT_EQ(syncsOfCommit(vfs, *wal), 1u);

  std::promise<void> scoped;
  std::promise<void> othersDone;
  std::promise<uint64_t> ownSyncs;
  std::thread loader([&] {
    ThreadSyncMode off(wal.get(), kSyncOff);
    scoped.set_value();
    othersDone.get_future().wait();  // the main thread commits while this scope is alive
    ownSyncs.set_value(syncsOfCommit(vfs, *wal));
  });
  scoped.get_future().wait();
  EXPECT_EQ(syncsOfCommit(vfs, *wal), 1u) << "another thread's commit must stay synced";
  othersDone.set_value();
  EXPECT_EQ(ownSyncs.get_future().get(), 0u) << "the scoped thread's commit follows its own mode";
  loader.join();

  // On this thread: only the named log, only while the scope lives, and nested scopes unwind.
  {
    ThreadSyncMode off(wal.get(), kSyncOff);
    EXPECT_EQ(syncsOfCommit(vfs, *other), 1u);
    EXPECT_EQ(syncsOfCommit(vfs, *wal), 0u);
    {
      ThreadSyncMode full(wal.get(), kSyncFull);
      EXPECT_EQ(syncsOfCommit(vfs, *wal), 1u);
    }
    EXPECT_EQ(syncsOfCommit(vfs, *wal), 0u);
    ThreadSyncMode none(nullptr, kSyncFull);  // a database without a log: no effect
    EXPECT_EQ(syncsOfCommit(vfs, *wal), 0u);
  }
  EXPECT_EQ(syncsOfCommit(vfs, *wal), 1u);
  EXPECT_EQ(wal->GetSyncMode(), kSyncFull) << "the log's own setting is never touched";
}

}  // namespace
}  // namespace korvex
