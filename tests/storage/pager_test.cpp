#include "storage/pager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/page_store.h"
#include "support/fault_vfs.h"

namespace korvex {
namespace {

using testing::FaultVfs;
using testing::filledPage;

std::string headerBytes(uint32_t total, uint32_t freeHead, const char* magic = kPageFileMagic) {
  std::string h(kPageSize, '\0');
  std::memcpy(h.data(), magic, 8);
  auto* p = reinterpret_cast<uint8_t*>(h.data());
  putU32(p + 8, kPageSize);
  putU32(p + 12, total);
  putU32(p + 16, freeHead);
  return h;
}

TEST(PagerTest, NewFileGetsHeaderPageAndSync) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  EXPECT_EQ(pager->TotalPages(), 0u);
  EXPECT_EQ(vfs.durableContents("db.kvx"), headerBytes(0, 0));
  const std::string first20 = vfs.contents("db.kvx").substr(0, 20);
  EXPECT_EQ(first20, std::string("KORVEX02\x00\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20));
}

TEST(PagerTest, OpenFailures) {
  struct Case { const char* name; std::string contents; std::string message; Code code; };
  const Case cases[] = {
      {"short file", std::string(100, 'K'), "EOF", Code::EndOfFile},
      {"bad magic", headerBytes(0, 0, "SQLITE3\n"),
       "database file is corrupted: file=\"db.kvx\" bad header magic \"SQLITE3\\n\" (expected \"KORVEX02\")",
       Code::Corrupted},
  };
  for (const Case& c : cases) {
    FaultVfs vfs;
    vfs.setContents("db.kvx", c.contents);
    auto pager = Pager::Open("db.kvx", vfs);
    ASSERT_FALSE(pager.has_value()) << c.name;
    EXPECT_EQ(pager.error().message(), c.message) << c.name;
    EXPECT_TRUE(pager.error().is(c.code)) << c.name;
  }
}

TEST(PagerTest, OldMagicIsAcceptedAndRewritten) {
  FaultVfs vfs;
  vfs.setContents("db.kvx", headerBytes(0, 0, kPageFileMagicV1));
  auto pager = Pager::Open("db.kvx", vfs).value();
  ASSERT_TRUE(pager->Flush());
  EXPECT_EQ(vfs.contents("db.kvx").substr(0, 8), "KORVEX02");
}

TEST(PagerTest, PartlyWrittenLastPageCounts) {
  FaultVfs vfs;
  vfs.setContents("db.kvx", headerBytes(0, 0) + std::string(10000 - kPageSize, 'x'));
  EXPECT_EQ(Pager::Open("db.kvx", vfs).value()->TotalPages(), 2u);
}

TEST(PagerTest, FreeListIsLastInFirstOut) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pager->AllocPage());
  ASSERT_TRUE(pager->FreePage(7));
  ASSERT_TRUE(pager->FreePage(9));
  EXPECT_EQ(pager->AllocPage().value().first, 9u);
  EXPECT_EQ(pager->AllocPage().value().first, 7u);
  EXPECT_EQ(pager->AllocPage().value().first, 11u);
  // A reused page comes back zeroed, though it held the free-list link.
  ASSERT_TRUE(pager->FreePage(3));
  auto [id, image] = pager->AllocPage().value();
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(*image, PageImage{});
}

TEST(PagerTest, UnwrittenPageReadsAsZeros) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  EXPECT_EQ(*pager->ReadPage(42).value(), PageImage{});
}

TEST(PagerTest, ReadErrorIsReportedNotZeros) {
  FaultVfs vfs;
  {
    auto pager = Pager::Open("db.kvx", vfs).value();
    auto [id, image] = pager->AllocPage().value();
    image->fill(0x5A);
    ASSERT_TRUE(pager->WritePage(id, image));
    ASSERT_TRUE(pager->Close());
  }
  auto pager = Pager::Open("db.kvx", vfs).value();
  vfs.failNthRead(1);
  EXPECT_FALSE(pager->ReadPage(1).has_value());
  EXPECT_EQ((*pager->ReadPage(1).value())[0], 0x5A);  // not cached as zeros
}

TEST(PagerTest, ImagesHandedOutStayUnchanged) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  auto [id, image] = pager->AllocPage().value();
  image->fill(1);
  ASSERT_TRUE(pager->WritePage(id, image));
  PageRef before = pager->ReadPage(id).value();
  ASSERT_TRUE(pager->WritePage(id, filledPage(2)));
  ASSERT_TRUE(pager->FreePage(id));
  EXPECT_EQ((*before)[0], 1);
}

class PagerTxTest : public ::testing::Test {
 protected:
  void SetUp() override { store = testing::PageStore::Open("db.kvx", vfs).value(); }
  FaultVfs vfs;
  testing::PageStore store;
};

TEST_F(PagerTxTest, OverTheLimitUndoesEverythingAndLogsNothing) {
  Pager& pager = *store.pager;
  // A committed base state: pages 1..3, page 3 freed.
  uint64_t tx = pager.BeginTx();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pager.AllocPage());
  ASSERT_TRUE(pager.WritePage(1, filledPage(0x01)));
  ASSERT_TRUE(pager.FreePage(3));
  ASSERT_TRUE(pager.CommitTx(tx));
  int64_t logBefore = store.wal->Size();

  pager.SetMaxTxBytes(10 * int64_t(kPageSize));
  tx = pager.BeginTx();
  ASSERT_TRUE(pager.WritePage(1, filledPage(0x02)));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pager.AllocPage());  // page 3 from the free list, then 4..12
  auto over = pager.CommitTx(tx);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(),
            "transaction exceeds WAL size limit; split the work into smaller chunks: tx wrote 45056 bytes, limit 40960");
  EXPECT_TRUE(over.error().is(Code::WalTxTooLarge));
  EXPECT_EQ(store.wal->Size(), logBefore);
  EXPECT_EQ(pager.TotalPages(), 3u);
  EXPECT_EQ(pager.freeListHead(), 3u);
  EXPECT_EQ((*pager.ReadPage(1).value())[0], 0x01);

  // Exactly at the limit commits; over it with force commits too.
  tx = pager.BeginTx();
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pager.AllocPage());
  EXPECT_TRUE(pager.CommitTx(tx));
  pager.BeginEngineTx();
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(pager.AllocPage());
  EXPECT_TRUE(pager.CommitEngineTx(/*force=*/true));
}

// A transaction takes back pages whose old image only the page file holds: pages that were
// cached clean or not cached at all, with or without a flush (a checkpoint) while it was open.
TEST(PagerUndoTest, TakenBackTransactionRestoresPagesTheFileHeld) {
  struct Case {
    const char* name;
    bool reopen;      // nothing cached when the transaction begins
    bool flushDuring;
  };
  for (const Case& c : {Case{"cached clean", false, false}, Case{"not cached", true, false},
                        Case{"flushed while open", false, true}, Case{"not cached, flushed", true, true}}) {
    FaultVfs vfs;
    auto store = testing::PageStore::Open("db.kvx", vfs).value();
    uint64_t tx = store.pager->BeginTx();
    for (uint8_t i = 1; i <= 3; ++i) {
      auto [id, image] = store.pager->AllocPage().value();
      image->fill(i);
      ASSERT_TRUE(store.pager->WritePage(id, image));
    }
    ASSERT_TRUE(store.pager->CommitTx(tx));
    // A checkpoint: the file holds every page and the log is empty.
    ASSERT_TRUE(store.pager->Flush());
    ASSERT_TRUE(store.wal->Reset());
    if (c.reopen) {
      ASSERT_TRUE(store.pager->Close());
      store = testing::PageStore::Open("db.kvx", vfs).value();
    }
    Pager& pager = *store.pager;

    tx = pager.BeginTx();
    ASSERT_TRUE(pager.WritePage(1, testing::filledPage(0x11)));
    ASSERT_TRUE(pager.FreePage(2));
    ASSERT_TRUE(pager.AllocPage());  // page 2 again, from the free list
    if (c.flushDuring) ASSERT_TRUE(pager.Flush());
    pager.AbortTx(tx);

    auto expectOld = [&](Pager& p, const char* when) {
      for (uint32_t id = 1; id <= 3; ++id) {
        PageRef page = p.ReadPage(id).value();
        EXPECT_EQ((*page)[0], id) << c.name << ", " << when << ", page " << id;
        EXPECT_EQ((*page)[kPageSize - 1], id) << c.name << ", " << when << ", page " << id;
      }
      EXPECT_EQ(p.freeListHead(), 0u) << c.name << ", " << when;
      EXPECT_EQ(p.TotalPages(), 3u) << c.name << ", " << when;
    };
    expectOld(pager, "after the abort");
    ASSERT_TRUE(pager.Close());
    auto reopened = testing::PageStore::Open("db.kvx", vfs).value();
    expectOld(*reopened.pager, "after a reopen");
  }
}

TEST_F(PagerTxTest, StatementJoinsEngineTransaction) {
  Pager& pager = *store.pager;
  uint64_t engineTx = pager.BeginEngineTx();
  ASSERT_TRUE(pager.AllocPage());
  uint64_t stmt = pager.BeginTx();
  EXPECT_EQ(stmt, engineTx);
  ASSERT_TRUE(pager.AllocPage());
  EXPECT_TRUE(pager.CommitTx(stmt));
  EXPECT_EQ(store.wal->Size(), 0);
  ASSERT_TRUE(pager.CommitEngineTx(false));
  // The log's magic, two page records, the header record and the commit record.
  EXPECT_EQ(store.wal->Size(),
            int64_t(kWalMagicSize + 2 * (kWalRecordHeaderSize + kPageSize) + (kWalRecordHeaderSize + 8) +
                    kWalRecordHeaderSize));
  EXPECT_FALSE(pager.InEngineTx());
}

TEST(PagerNoLogTest, TransactionsAreInactiveWithoutALog) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  EXPECT_EQ(pager->BeginTx(), 0u);
  EXPECT_EQ(pager->BeginEngineTx(), 0u);
  EXPECT_TRUE(pager->CommitTx(0));
  EXPECT_TRUE(pager->CommitEngineTx(false));
}

struct EvictionCase {
  const char* name;
  int clean;
  int dirty;
  size_t cachedAfter;
};

TEST(PagerEvictionTest, KeepsCleanPagesNearTheTarget) {
  constexpr int kTarget = static_cast<int>(kCacheTargetPages);
  const EvictionCase cases[] = {
      // 76 clean pages over the target, then one of them written: the 76 least recent clean pages go.
      {"clean over target", kTarget + 76, 0, kCacheTargetPages},
      {"few clean pages beside many dirty ones stay", 50, kTarget + 76, kCacheTargetPages + 126},
      {"every clean page goes once dirty pages fill the cache", kTarget + 1, kTarget + 76, kCacheTargetPages + 76},
  };
  for (const EvictionCase& c : cases) {
    FaultVfs vfs;
    auto pager = Pager::Open("db.kvx", vfs).value();
    int total = c.clean + c.dirty;
    for (int i = 0; i < total; ++i) ASSERT_TRUE(pager->AllocPage());
    ASSERT_TRUE(pager->Flush());  // all clean, all cached
    // Freeing dirties a page without running eviction; the write that follows runs it.
    for (int i = 0; i < c.dirty; ++i) ASSERT_TRUE(pager->FreePage(uint32_t(total - i)));
    ASSERT_TRUE(pager->WritePage(uint32_t(total), filledPage(9)));
    EXPECT_EQ(pager->cachedPages(), c.cachedAfter) << c.name;
  }
}

// Eviction drops the least recently used clean pages: a page read again ranks as new as the
// last page loaded.
TEST(PagerEvictionTest, EvictsInAccessOrder) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  constexpr uint32_t kLast = kCacheTargetPages + 76;
  for (uint32_t i = 0; i < kLast; ++i) ASSERT_TRUE(pager->AllocPage());  // order 1..kLast
  ASSERT_TRUE(pager->Flush());
  ASSERT_TRUE(pager->ReadPage(1));  // order 2, 3, ..., kLast, 1
  ASSERT_TRUE(pager->WritePage(1, filledPage(9)));  // evicts 2..77, the least recently used
  struct Probe { uint32_t id; bool fromFile; };
  for (Probe p : {Probe{78, false}, Probe{kLast - 1, false}, Probe{kLast, false}, Probe{1, false}, Probe{2, true},
                  Probe{77, true}}) {
    uint64_t before = vfs.readCount();
    ASSERT_TRUE(pager->ReadPage(p.id));
    EXPECT_EQ(vfs.readCount() > before, p.fromFile) << "page " << p.id;
  }
}

// A scan touches every page once: the cache must stay near its target without any write, and
// while several threads read at once; a page read back after it went comes from the file intact.
TEST(PagerEvictionTest, ReadsKeepTheCacheNearTheTarget) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  constexpr uint32_t kPages = kCacheTargetPages + 4 * kCacheReadSlackPages;
  for (uint32_t id = 1; id <= kPages; ++id) {
    ASSERT_TRUE(pager->AllocPage());
    ASSERT_TRUE(pager->WritePage(id, filledPage(uint8_t(id))));
  }
  ASSERT_TRUE(pager->Flush());
  constexpr size_t kLimit = kCacheTargetPages + kCacheReadSlackPages;
  std::atomic<int> wrong{0};
  std::atomic<size_t> largest{0};
  auto scan = [&](uint32_t first) {
    for (uint32_t n = 0; n < kPages; ++n) {
      uint32_t id = (first + n) % kPages + 1;
      auto image = pager->ReadPage(id);
      if (!image || (**image)[0] != uint8_t(id) || (**image)[kPageSize - 1] != uint8_t(id)) ++wrong;
      size_t cached = pager->cachedPages();
      size_t seen = largest.load();
      while (cached > seen && !largest.compare_exchange_weak(seen, cached)) {
      }
    }
  };
  scan(0);  // the first read finds every page of the flush cached and trims them
  largest = 0;
  std::vector<std::thread> readers;
  for (uint32_t t = 0; t < 3; ++t) readers.emplace_back(scan, t * 1000);
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(largest.load(), kLimit);
  EXPECT_GE(largest.load(), kCacheTargetPages);
}

// Readers load pages into the cache beside each other while a writer replaces pages and flushes
// them (after which they may be evicted and read back from the file): a reader always gets a whole
// image, and never one older than the last write that finished before its read began.
TEST(PagerEvictionTest, ConcurrentReadersSeeTheLatestWrite) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  constexpr uint32_t kPages = kCacheTargetPages + 2 * kCacheReadSlackPages;
  for (uint32_t id = 1; id <= kPages; ++id) {
    ASSERT_TRUE(pager->AllocPage());
    ASSERT_TRUE(pager->WritePage(id, filledPage(1)));
  }
  ASSERT_TRUE(pager->Flush());
  std::vector<std::atomic<uint8_t>> written(kPages + 1);
  for (auto& w : written) w = 1;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  auto read = [&](uint32_t first) {
    for (uint32_t n = 0; !done.load(); ++n) {
      uint32_t id = (first + n * 7) % kPages + 1;
      uint8_t atLeast = written[id].load();
      auto image = pager->ReadPage(id);
      if (!image || (**image)[0] != (**image)[kPageSize - 1] || (**image)[0] < atLeast) ++wrong;
    }
  };
  std::vector<std::thread> readers;
  for (uint32_t t = 0; t < 3; ++t) readers.emplace_back(read, t * 500);
  for (uint8_t gen = 2; gen < 40; ++gen) {
    for (uint32_t id = gen; id <= kPages; id += 97) {
      ASSERT_TRUE(pager->WritePage(id, filledPage(gen)));
      written[id] = gen;
    }
    ASSERT_TRUE(pager->Flush());
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PagerTest, FailedFlushKeepsPagesDirty) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  for (int i = 0; i < 3; ++i) {
    auto [id, image] = pager->AllocPage().value();
    image->fill(uint8_t(0x10 + i));
    ASSERT_TRUE(pager->WritePage(id, image));
  }
  vfs.failNthWrite(2);
  auto flushed = pager->Flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message().rfind("flush page 2: ", 0), 0u) << flushed.error().message();
  EXPECT_EQ(pager->dirtyPages(), 3u);
  ASSERT_TRUE(pager->Flush());
  EXPECT_EQ(pager->dirtyPages(), 0u);
  std::string file = vfs.durableContents("db.kvx");
  ASSERT_EQ(file.size(), 4 * kPageSize);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(uint8_t(file[(i + 1) * kPageSize]), 0x10 + i);
}

}  // namespace
}  // namespace korvex
