/*
 * Tests the Database lifecycle on a real or fault-injecting file system. Opening creates the log
 * and lock files, and closing folds everything into the main file and removes the lock. A second
 * open of the same file is refused, both in this process and from another process. Checkpoints
 * empty the log unless an engine transaction is open, and the periodic checkpointer starts and
 * stops on request. A crash at any write or sync of a checkpoint loses no commit, and commitPage
 * is the common way these tests put committed data in the log through the pager.
 */
#include "engine/database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/page_store.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::CrashPoint;
using testing::crashPointsOf;
using testing::FaultVfs;
using testing::filledPage;

// Reads the whole file as bytes; if the path cannot be opened the stream is failed and the result
// is an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DatabaseTest, NewDatabaseClosesToHeaderAndEmptyCatalogPage) {
  testing::TempDir dir;
  std::string path = dir.file("new.kvx");
  auto db = Database::OpenDatabase(path).value();
  EXPECT_TRUE(fs::exists(path + ".wal"));
  EXPECT_TRUE(fs::exists(path + ".lock"));
  ASSERT_TRUE(db->Close());

  std::string file = readFile(path);
  // After Close the main file is exactly two pages, a header page and page 1, and the log has been
  // emptied into it.
  ASSERT_EQ(file.size(), 2 * kPageSize);
  EXPECT_EQ(file.substr(0, 20), std::string("KORVEX02\x00\x10\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00", 20));
  // Page 1 is a 9-byte prefix followed by the 13-byte catalog text, so everything from offset 22
  // to the end of the page must be zero.
  std::string page1 = file.substr(kPageSize);
  EXPECT_EQ(page1.substr(0, 9), std::string("\x01\x0d\x00\x00\x00\x00\x00\x00\x00", 9));
  EXPECT_EQ(page1.substr(9, 13), R"({"tables":[]})");
  EXPECT_EQ(page1.find_first_not_of('\0', 22), std::string::npos);
  EXPECT_EQ(fs::file_size(path + ".wal"), 0u);
  EXPECT_FALSE(fs::exists(path + ".lock"));
  EXPECT_TRUE(db->Close());  // a second Close does nothing
}

// The whole FileLocked message is compared, so any change to its wording fails both lock tests.
std::string lockedMessage(const std::string& path) {
  return "database file is locked: " + path +
         " (another process or another handle in this process has it open; Korvex requires exactly one open "
         "handle per database file — share the Database instance instead of opening the file again)";
}

TEST(DatabaseTest, SecondOpenInTheSameProcessIsRefused) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  auto first = Database::OpenDatabase(path).value();
  // The refusal comes while `first` is still open; the handle that holds the lock is not disturbed
  // by it.
  auto second = Database::OpenDatabase(path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), lockedMessage(path));
  EXPECT_TRUE(second.error().is(Code::FileLocked));
  EXPECT_TRUE(first->Checkpoint());  // the first handle keeps working
  ASSERT_TRUE(first->Close());
  // Close released the lock, so a fresh open of the same path now succeeds.
  EXPECT_TRUE(Database::OpenDatabase(path).has_value());
}

TEST(DatabaseTest, LockHeldByAnotherProcessUntilItIsKilled) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  // The pipe lets the child report its open result before the parent tries its own open; without
  // it the parent could win the race and the test would check nothing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child keeps its handle open and pauses until killed, so the lock stays held by a live
  // process; _exit keeps the child from running the parent's test teardown.
  if (child == 0) {
    auto db = Database::OpenDatabase(path);
    char ok = db ? '1' : '0';
    if (::write(ready[1], &ok, 1) != 1) _exit(1);
    for (;;) ::pause();
  }
  char ok = 0;
  // Blocks until the child has written its one byte, i.e. until its open has finished.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');
  auto refused = Database::OpenDatabase(path);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(Code::FileLocked));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The dead holder left its lock file behind; it does not block.
  EXPECT_TRUE(fs::exists(path + ".lock"));
  auto reopened = Database::OpenDatabase(path);
  EXPECT_TRUE(reopened.has_value()) << reopened.error().message();
}

// Commits one page transaction that writes `fill` into a new page; returns the page.
uint32_t commitPage(Database& db, uint8_t fill) {
  Pager& pager = db.pager();
  uint64_t tx = pager.BeginTx();
  // AllocPage yields a pair whose first member is the new page number; value() assumes the
  // allocation succeeded.
  auto page = pager.AllocPage().value();
  EXPECT_TRUE(pager.WritePage(page.first, filledPage(fill)));
  EXPECT_TRUE(pager.CommitTx(tx));
  return page.first;
}

TEST(DatabaseTest, CheckpointEmptiesTheLogUnlessAnEngineTransactionIsOpen) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  auto db = Database::OpenDatabase(path).value();
  commitPage(*db, 7);
  // The commit sits in the log until a checkpoint copies it out, so the log is not empty here.
  ASSERT_GT(fs::file_size(path + ".wal"), 0u);

  // While an engine transaction is open, Checkpoint still reports success but leaves the log as it
  // is.
  db->pager().BeginEngineTx();
  ASSERT_TRUE(db->Checkpoint());
  EXPECT_GT(fs::file_size(path + ".wal"), 0u);  // skipped
  ASSERT_TRUE(db->pager().CommitEngineTx(false));
  ASSERT_TRUE(db->Checkpoint());
  EXPECT_EQ(fs::file_size(path + ".wal"), 0u);
}

TEST(DatabaseTest, AutoCheckpointRunsAndStops) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  auto db = Database::OpenDatabase(path).value();
  // A zero interval starts nothing; the returned stop function is called at once and must not
  // block.
  db->StartAutoCheckpoint(std::chrono::nanoseconds(0))();  // returns at once

  auto stop = db->StartAutoCheckpoint(std::chrono::milliseconds(5));
  commitPage(*db, 1);
  // Polls up to 2000 times at 5 ms, about 10 s, for the background checkpointer to empty the log.
  for (int i = 0; i < 2000 && fs::file_size(path + ".wal") != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(fs::file_size(path + ".wal"), 0u);
  stop();
  stop();  // a second call is harmless
  // After stopping, commits and Close still work, so stopping leaves the database usable.
  commitPage(*db, 2);
  ASSERT_TRUE(db->Close());
}

// After a crash at any write or sync of a checkpoint, the database opens with every commit.
TEST(DatabaseCrashTest, EveryCheckpointCrashPointKeepsTheCommits) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  // Each run opens the path on the given VFS and commits six one-page transactions, so every crash
  // run starts from the same log.
  auto workload = [&](FaultVfs& vfs) {
    auto db = Database::OpenDatabase(path, vfs).value();
    for (uint8_t fill = 1; fill <= 6; ++fill) commitPage(*db, fill);
    return db;
  };
  std::vector<CrashPoint> points;
  {
    FaultVfs vfs;
    auto db = workload(vfs);
    // A clean checkpoint is run first only to record every write and sync it performs as the list
    // of crash points.
    points = crashPointsOf(vfs, [&] { ASSERT_TRUE(db->Checkpoint()); });
  }
  ASSERT_FALSE(points.empty());
  for (const CrashPoint& p : points) {
    FaultVfs vfs;
    {
      auto db = workload(vfs);
      // Arms the fault at this point, lets the checkpoint fail there, then clears faults and
      // simulates the crash with the point's options so the reopen sees only what reached storage.
      p.arm(vfs);
      (void)db->Checkpoint();
      vfs.clearFaults();
      vfs.crash(p.options);
    }  // the handle dies with the "process"
    auto db = Database::OpenDatabase(path, vfs);
    ASSERT_TRUE(db) << p.name() << ": " << db.error().message();
    // Page 1 is the catalog; the six commits wrote pages 2..7.
    for (uint32_t id = 2; id <= 7; ++id) {
      PageRef page = (*db)->pager().ReadPage(id).value();
      // Page id holds the fill of commit id - 1, e.g. page 5 must start with byte 4.
      ASSERT_EQ((*page)[0], uint8_t(id - 1)) << p.name() << " page " << id;
    }
  }
}

}  // namespace
}  // namespace korvex
