#include "base/file_lock.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <new>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvex {
namespace {

void fileLockExpectLocked(const Result<FileLock>& lock) {
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().is(Code::FileLocked));
  EXPECT_EQ(lock.error().message(), "database file is locked");
}

// The design relies on flock conflicting between two open() calls of one process.
TEST(FileLockTest, FlockConflictsBetweenOpensOfOneProcess) {
  testing::TempDir dir;
  const std::string path = dir.file("raw.lock");
  int a = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  int b = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(::flock(a, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(::flock(b, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(a);
  ::close(b);
}

TEST(FileLockTest, SecondHolderInProcessIsRefusedUntilRelease) {
  testing::TempDir dir;
  const std::string path = dir.file("db.lock");
  {
    auto first = FileLock::Acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    EXPECT_TRUE(std::filesystem::exists(path));
    fileLockExpectLocked(FileLock::Acquire(path));
    // Another spelling of the same file is the same lock.
    fileLockExpectLocked(FileLock::Acquire(dir.path().string() + "/./db.lock"));
    // A refused acquire must not disturb the holder's file.
    EXPECT_TRUE(std::filesystem::exists(path));

    FileLock moved = std::move(*first);
    EXPECT_FALSE(first->held());
    fileLockExpectLocked(FileLock::Acquire(path));
    ASSERT_TRUE(moved.Release().has_value());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(moved.Release().has_value());  // a second release does nothing

    auto again = FileLock::Acquire(path);
    ASSERT_TRUE(again.has_value()) << again.error().message();
  }
  // The destructor released and deleted it.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(FileLock::Acquire(path).has_value());
}

TEST(FileLockTest, KilledHolderInAnotherProcessLeavesNoLock) {
  testing::TempDir dir;
  const std::string path = dir.file("db.lock");
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);
    auto lock = FileLock::Acquire(path);
    char status = lock.has_value() ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    // Hold the lock until killed (or, should the test stop early, until the parent goes away).
    char byte;
    (void)!::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char status = 0;
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(status, 'y');

  fileLockExpectLocked(FileLock::Acquire(path));

  ::kill(child, SIGKILL);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ::close(hold[1]);
  EXPECT_TRUE(WIFSIGNALED(wstatus));
  // The killed holder's file is still there; it must not block.
  EXPECT_TRUE(std::filesystem::exists(path));
  auto lock = FileLock::Acquire(path);
  EXPECT_TRUE(lock.has_value()) << lock.error().message();
}

// Processes taking and releasing the lock in a loop must never hold it together, including
// across the release of one holder racing another's open.
TEST(FileLockTest, HoldersInDifferentProcessesNeverOverlap) {
  testing::TempDir dir;
  const std::string path = dir.file("db.lock");
  struct Shared {
    std::atomic<int> holders;
    std::atomic<int> overlaps;
    std::atomic<int> acquired;
  };
  void* mem = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  Shared* shared = new (mem) Shared{};

  constexpr int kProcesses = 3;
  pid_t children[kProcesses];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < 3000; ++i) {
        auto lock = FileLock::Acquire(path);
        if (!lock) continue;
        if (shared->holders.fetch_add(1) != 0) shared->overlaps.fetch_add(1);
        shared->acquired.fetch_add(1);
        ::sched_yield();  // widens the window in which a second holder would show
        shared->holders.fetch_sub(1);
        (void)lock->Release();
      }
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  }
  EXPECT_EQ(shared->overlaps.load(), 0);
  EXPECT_GT(shared->acquired.load(), 0);
  ::munmap(mem, sizeof(Shared));
}

}  // namespace
}  // namespace korvex
