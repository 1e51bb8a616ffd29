// Crash tests of the page store: after a crash at any point of a workload the page file reopens
// and holds exactly the acknowledged commits (plus, at most, the one in flight).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "support/page_store.h"
#include "support/fault_vfs.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::FaultVfs;
using testing::filledPage;
using testing::PageStore;
using testing::CrashPoint;
using testing::crashPointsOf;

constexpr int kCommits = 24;

// What the page file holds after the first k commits of the workload.
struct Model {
  std::map<uint32_t, uint8_t> pages;
  uint32_t total = 0;
};

Model modelAfter(int k) {
  Model m;
  for (int c = 1; c <= k; ++c) {
    if (c == 1) {
      for (uint32_t id = 1; id <= 8; ++id) m.pages[id] = 1;
      m.total = 8;
      continue;
    }
    m.pages[uint32_t(c % 8) + 1] = uint8_t(c);
    m.pages[uint32_t((c * 5) % 8) + 1] = uint8_t(c);
    if (c % 4 == 0) m.pages[++m.total] = uint8_t(c);
  }
  return m;
}

// Runs the workload until it ends or an operation fails; returns the number of acknowledged
// commits. Checkpoints (flush, then empty the log) run after commits 9 and 17.
int runWorkload(Vfs& vfs, const std::string& path, int commits, const std::function<void(int)>& acked = {}) {
  auto opened = PageStore::Open(path, vfs);
  if (!opened) return 0;
  PageStore store = std::move(*opened);
  Pager& pager = *store.pager;
  for (int c = 1; c <= commits; ++c) {
    uint64_t tx = pager.BeginTx();
    bool ok = true;
    if (c == 1) {
      for (int i = 0; i < 8 && ok; ++i) {
        auto page = pager.AllocPage();
        ok = page && pager.WritePage(page->first, filledPage(1));
      }
    } else {
      ok = pager.WritePage(uint32_t(c % 8) + 1, filledPage(uint8_t(c))) &&
           pager.WritePage(uint32_t((c * 5) % 8) + 1, filledPage(uint8_t(c)));
      if (ok && c % 4 == 0) {
        auto page = pager.AllocPage();
        ok = page && pager.WritePage(page->first, filledPage(uint8_t(c)));
      }
    }
    if (!ok || !pager.CommitTx(tx)) return c - 1;
    if (acked) acked(c);
    if (c == 9 || c == 17) {
      if (!pager.Flush() || !store.wal->Reset()) return c;
    }
  }
  return commits;
}

// Which workload prefix the reopened file holds, or -1 when it matches none.
int matchingPrefix(Pager& pager) {
  for (int k = 0; k <= kCommits; ++k) {
    Model m = modelAfter(k);
    if (pager.TotalPages() != m.total) continue;
    bool same = true;
    for (auto [id, fill] : m.pages) {
      auto page = pager.ReadPage(id);
      if (!page || (**page)[0] != fill || (**page)[kPageSize - 1] != fill) {
        same = false;
        break;
      }
    }
    if (same) return k;
  }
  return -1;
}

TEST(CrashTest, EveryCrashPointKeepsExactlyTheAcknowledgedCommits) {
  std::vector<CrashPoint> points;
  {
    FaultVfs vfs;
    points = crashPointsOf(vfs, [&] { ASSERT_EQ(runWorkload(vfs, "db.kvx", kCommits), kCommits); });
  }
  for (const CrashPoint& p : points) {
    FaultVfs vfs;
    // From the crash point on nothing reaches the disk; the workload stops at its first error.
    p.arm(vfs);
    int acked = runWorkload(vfs, "db.kvx", kCommits);
    vfs.clearFaults();
    vfs.crash(p.options);

    auto store = PageStore::Open("db.kvx", vfs);
    if (!store) {
      // Only a crash before the page file's first header reached the disk may leave it unopenable.
      ASSERT_EQ(acked, 0) << p.name() << ": " << store.error().message();
      continue;
    }
    int held = matchingPrefix(*store->pager);
    ASSERT_TRUE(held == acked || held == acked + 1) << p.name() << ": acked " << acked << ", holds " << held;
    // A second crash right after recovery changes nothing.
    vfs.crash();
    auto again = PageStore::Open("db.kvx", vfs);
    ASSERT_TRUE(again) << p.name();
    ASSERT_EQ(matchingPrefix(*again->pager), held) << p.name();
  }
}

// A process killed with SIGKILL while committing leaves every acknowledged commit behind.
TEST(CrashTest, KillNineKeepsAcknowledgedCommits) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    for (;;) {  // keep committing until killed
      std::filesystem::remove(path);
      std::filesystem::remove(path + ".wal");
      runWorkload(Vfs::real(), path, kCommits, [&](int c) {
        uint8_t b = uint8_t(c);
        if (::write(fds[1], &b, 1) != 1) _exit(1);
      });
    }
  }
  ::close(fds[1]);
  // Wait for the child's second pass to reach commit 13, then kill it there.
  int passes = 0;
  uint8_t last = 0;
  while (true) {
    ASSERT_EQ(::read(fds[0], &last, 1), 1);
    if (last == 1) ++passes;
    if (passes == 2 && last == 13) break;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  uint8_t more = 0;
  int acked = last;
  while (::read(fds[0], &more, 1) == 1) acked = more;
  ::close(fds[0]);

  auto store = PageStore::Open(path, Vfs::real());
  ASSERT_TRUE(store) << store.error().message();
  int held = matchingPrefix(*store->pager);
  EXPECT_TRUE(held == acked || held == acked + 1) << "acked " << acked << ", holds " << held;
}

}  // namespace
}  // namespace korvex
