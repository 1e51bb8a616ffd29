#include "storage/wal.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <span>

#include "support/page_store.h"
#include "storage/pager.h"
#include "support/fault_vfs.h"

namespace korvex {
namespace {

using testing::FaultVfs;
using testing::filledPage;

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

TEST(WalRecordTest, ByteLayout) {
  // Commit record of transaction 1: CRC-32 over bytes 4..19, then tx (8 bytes), page 0, length 0.
  EXPECT_EQ(bytesOf(Wal::encodeRecord(1, 0, {})),
            (std::vector<uint8_t>{0xc4, 0xda, 0xd3, 0x42, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Ids past 32 bits keep their high bytes.
  EXPECT_EQ(bytesOf(Wal::encodeRecord(uint64_t{1} << 32, 0, {})),
            (std::vector<uint8_t>{0x3a, 7, 0x1e, 0x77, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Header record of transaction 7: total pages 3, free head 2.
  const uint8_t header[8] = {3, 0, 0, 0, 2, 0, 0, 0};
  EXPECT_EQ(bytesOf(Wal::encodeRecord(7, kHeaderRecordPageId, header)),
            (std::vector<uint8_t>{0x6b, 0xf0, 0x17, 0xa3, 7, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 8, 0, 0, 0,
                                  3, 0, 0, 0, 2, 0, 0, 0}));
}

// A record as logs wrote them before the ids were widened: a 16-byte header with a 32-bit id.
std::string encodeOldRecord(uint32_t tx, uint32_t pageId, std::span<const uint8_t> data) {
  std::string rec(16 + data.size(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(rec.data());
  putU32(p + 4, tx);
  putU32(p + 8, pageId);
  putU32(p + 12, static_cast<uint32_t>(data.size()));
  if (!data.empty()) std::memcpy(p + 16, data.data(), data.size());
  putU32(p, static_cast<uint32_t>(crc32(0L, p + 4, static_cast<uInt>(rec.size() - 4))));
  return rec;
}

// Builds log files record by record, for recovery cases: in the current layout (with the magic),
// or in the layout of older logs.
struct LogBuilder {
  bool old = false;
  std::string bytes = std::string(kWalMagic, kWalMagicSize);

  static LogBuilder Old() { return LogBuilder{true, std::string()}; }
  std::string encode(uint64_t tx, uint32_t id, std::span<const uint8_t> data) {
    return old ? encodeOldRecord(static_cast<uint32_t>(tx), id, data) : Wal::encodeRecord(tx, id, data);
  }
  LogBuilder& page(uint64_t tx, uint32_t id, uint8_t fill) {
    std::vector<uint8_t> image(kPageSize, fill);
    bytes += encode(tx, id, image);
    return *this;
  }
  LogBuilder& header(uint64_t tx, uint32_t total, uint32_t freeHead) {
    uint8_t h[8];
    putU32(h, total);
    putU32(h + 4, freeHead);
    bytes += encode(tx, kHeaderRecordPageId, h);
    return *this;
  }
  LogBuilder& commit(uint64_t tx) {
    bytes += encode(tx, 0, {});
    return *this;
  }
};

struct RecoveryCase {
  const char* name;
  std::function<std::string()> log;
  std::map<uint32_t, uint8_t> pages;  // expected first byte of each page after recovery
  uint32_t totalPages;
  uint32_t freeHead;
  bool flushed;  // whether recovery flushed the page file
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class WalRecoveryTest : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(WalRecoveryTest, ReplaysCommittedTransactions) {
  const RecoveryCase& c = GetParam();
  FaultVfs vfs;
  // A page file whose header says 2 pages with page 2 on the free list.
  {
    auto pager = Pager::Open("db.kvx", vfs).value();
    auto [id1, p1] = pager->AllocPage().value();
    auto [id2, p2] = pager->AllocPage().value();
    ASSERT_TRUE(pager->FreePage(id2));
    ASSERT_TRUE(pager->Close());
  }
  vfs.setContents("db.kvx.wal", c.log());
  size_t syncsBefore = vfs.syncCount();

  auto pager = Pager::Open("db.kvx", vfs).value();
  auto wal = Wal::Open("db.kvx.wal", vfs).value();
  ASSERT_TRUE(wal->Recover(*pager));
  EXPECT_EQ(pager->TotalPages(), c.totalPages);
  EXPECT_EQ(pager->freeListHead(), c.freeHead);
  for (auto [id, fill] : c.pages) {
    EXPECT_EQ((*pager->ReadPage(id).value())[100], fill) << "page " << id;
  }
  EXPECT_EQ(vfs.syncCount() > syncsBefore, c.flushed);
  // The log is left for the caller to reset.
  EXPECT_EQ(wal->Size(), int64_t(c.log().size()));
}

const uint8_t kUntouched = 0;

INSTANTIATE_TEST_SUITE_P(
    Cases, WalRecoveryTest,
    ::testing::Values(
        RecoveryCase{"EmptyLog", [] { return std::string(); }, {{1, kUntouched}}, 2, 2, false},
        RecoveryCase{"MagicOnly", [] { return LogBuilder().bytes; }, {{1, kUntouched}}, 2, 2, false},
        RecoveryCase{"NoCommitRecord", [] { return LogBuilder().page(1, 1, 0xAA).header(1, 5, 0).bytes; },
                     {{1, kUntouched}}, 2, 2, false},
        RecoveryCase{"TornLastRecord",
                     [] {
                       std::string log = LogBuilder().page(1, 1, 0xAA).header(1, 2, 2).commit(1).page(2, 1, 0xBB).bytes;
                       return log.substr(0, log.size() - 100);
                     },
                     {{1, 0xAA}}, 2, 2, true},
        RecoveryCase{"FlippedByteHidesLaterCommits",
                     [] {
                       std::string log = LogBuilder()
                                             .page(1, 1, 0xAA).header(1, 2, 2).commit(1)
                                             .page(2, 1, 0xBB).header(2, 2, 2).commit(2)
                                             .page(3, 1, 0xCC).header(3, 2, 2).commit(3).bytes;
                       size_t secondTx = kWalMagicSize + (20 + 4096) + 28 + 20;
                       log[secondTx + 200] ^= 0x01;
                       return log;
                     },
                     {{1, 0xAA}}, 2, 2, true},
        RecoveryCase{"LaterCommitWinsWhateverTheIds",
                     [] {
                       return LogBuilder().page(4, 5, 0x44).header(4, 5, 0).commit(4)
                           .page(3, 5, 0x33).header(3, 6, 0).commit(3).bytes;
                     },
                     {{5, 0x33}}, 6, 0, true},
        RecoveryCase{"InterleavedRecordsReplayInCommitOrder",
                     [] {
                       return LogBuilder().page(8, 5, 0x88).page(9, 5, 0x99).header(9, 5, 0).commit(9)
                           .header(8, 5, 0).commit(8).bytes;
                     },
                     {{5, 0x88}}, 5, 0, true},
        RecoveryCase{"OldLayoutIsStillRecovered",
                     [] { return LogBuilder::Old().page(1, 1, 0xAA).header(1, 2, 2).commit(1).page(2, 1, 0xBB).bytes; },
                     {{1, 0xAA}}, 2, 2, true},
        // A log of an older build whose 32-bit ids wrapped: id 0 committed after 0xFFFFFFFF.
        RecoveryCase{"OldLayoutWrappedIdsReplayInCommitOrder",
                     [] {
                       return LogBuilder::Old().page(0xFFFFFFFFu, 5, 0x44).header(0xFFFFFFFFu, 5, 0)
                           .commit(0xFFFFFFFFu).page(0, 5, 0x55).header(0, 5, 0).commit(0).bytes;
                     },
                     {{5, 0x55}}, 5, 0, true},
        RecoveryCase{"HeaderOnlyTransaction", [] { return LogBuilder().header(9, 7, 0).commit(9).bytes; },
                     {{1, kUntouched}}, 7, 0, true},
        RecoveryCase{"NoHeaderRecordEmptiesFreeList",
                     [] { return LogBuilder().page(1, 6, 0x66).commit(1).bytes; }, {{6, 0x66}}, 6, 0, true}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

TEST(WalTest, SyncModes) {
  struct Case { SyncMode mode; bool syncs; };
  for (Case c : {Case{kSyncFull, true}, Case{kSyncNormal, false}, Case{kSyncOff, false}, Case{7, true}, Case{-1, true}}) {
    FaultVfs vfs;
    auto wal = Wal::Open("x.wal", vfs).value();
    wal->SetSyncMode(c.mode);
    size_t before = vfs.syncCount();
    ASSERT_TRUE(wal->Commit(wal->BeginTx()));
    EXPECT_EQ(vfs.syncCount() > before, c.syncs) << "mode " << c.mode;
  }
}

TEST(WalTest, ResetEmptiesTheLogAndRestartsAtOffsetZero) {
  FaultVfs vfs;
  auto wal = Wal::Open("x.wal", vfs).value();
  ASSERT_TRUE(wal->Commit(wal->BeginTx()));
  ASSERT_TRUE(wal->Commit(wal->BeginTx()));
  EXPECT_EQ(wal->Size(), int64_t(kWalMagicSize + 2 * kWalRecordHeaderSize));
  ASSERT_TRUE(wal->Reset());
  EXPECT_EQ(wal->Size(), 0);
  uint64_t tx = wal->BeginTx();
  EXPECT_EQ(tx, 3u);  // ids are never reused within one open
  ASSERT_TRUE(wal->Commit(tx));
  EXPECT_EQ(wal->Size(), int64_t(kWalMagicSize + kWalRecordHeaderSize));
  EXPECT_TRUE(vfs.contents("x.wal").starts_with(std::string(kWalMagic, kWalMagicSize) + Wal::encodeRecord(3, 0, {})));
}

TEST(WalTest, LogOfAnotherVersionIsRefused) {
  FaultVfs vfs;
  auto pager = Pager::Open("db.kvx", vfs).value();
  vfs.setContents("db.kvx.wal", "KVXWAL09" + Wal::encodeRecord(1, 0, {}));
  auto wal = Wal::Open("db.kvx.wal", vfs).value();
  auto recovered = wal->Recover(*pager);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error().message(),
            "write-ahead log version \"KVXWAL09\" is not supported (this build writes \"KVXWAL02\")");
}

// Ids go on past 32 bits: none is 0 (whose pages the pager would not log) and none repeats, so
// the newest image of a page survives a crash.
TEST(WalTest, IdsCrossThe32BitBoundaryWithoutWrapping) {
  FaultVfs vfs;
  const uint64_t first = (uint64_t{1} << 32) - 2;
  {
    auto store = testing::PageStore::Open("db.kvx", vfs).value();
    store.wal->setNextTxForTest(first);
    for (uint8_t fill = 1; fill <= 4; ++fill) {
      uint64_t tx = store.pager->BeginTx();
      EXPECT_EQ(tx, first + fill - 1);
      if (fill == 1) {
        ASSERT_TRUE(store.pager->AllocPage());
      }
      ASSERT_TRUE(store.pager->WritePage(1, filledPage(fill)));
      ASSERT_TRUE(store.pager->CommitTx(tx));
    }
    std::string log = vfs.contents("db.kvx.wal");
    EXPECT_EQ(log.find(Wal::encodeRecord(0, 0, {})), std::string::npos);
    EXPECT_NE(log.find(Wal::encodeRecord(first + 3, 0, {})), std::string::npos);
    vfs.crash();
  }
  auto store = testing::PageStore::Open("db.kvx", vfs).value();
  EXPECT_EQ((*store.pager->ReadPage(1).value())[0], 4);
}

// A transaction of more pages than one write of the log takes goes out in several writes. A
// failure at any of them, torn or not, takes the whole transaction back, and the commits after
// it survive a crash.
TEST(WalTest, LargeTransactionFailingAtAnyWriteIsTakenBackWhole) {
  const uint32_t pages = uint32_t(kWalBatchBytes / kPageSize) + 50;
  for (uint64_t n = 1;; ++n) {
    FaultVfs vfs;
    bool failed = false;
    {
      auto store = testing::PageStore::Open("db.kvx", vfs).value();
      Pager& pager = *store.pager;
      uint64_t tx = pager.BeginTx();
      for (uint32_t i = 0; i < pages; ++i) ASSERT_TRUE(pager.WritePage(pager.AllocPage().value().first, filledPage(1)));
      ASSERT_TRUE(pager.CommitTx(tx));

      vfs.failNthWrite(n, /*tornPrefix=*/n % 2 == 0 ? std::optional<size_t>(100) : std::nullopt);
      tx = pager.BeginTx();
      for (uint32_t id = 1; id <= pages; ++id) ASSERT_TRUE(pager.WritePage(id, filledPage(2)));
      failed = !pager.CommitTx(tx).has_value();
      vfs.clearFaults();

      tx = pager.BeginTx();
      ASSERT_TRUE(pager.WritePage(1, filledPage(3)));
      ASSERT_TRUE(pager.CommitTx(tx)) << "after failing write " << n;
      vfs.crash();
    }
    auto store = testing::PageStore::Open("db.kvx", vfs).value();
    EXPECT_EQ((*store.pager->ReadPage(1).value())[0], 3) << "failing write " << n;
    for (uint32_t id = 2; id <= pages; ++id) {
      ASSERT_EQ((*store.pager->ReadPage(id).value())[0], failed ? 1 : 2) << "failing write " << n << ", page " << id;
    }
    if (!failed) break;  // past the transaction's last write
  }
}

// Commits the first image of page 1, filled with 0x11, that the fault cases below keep or replace.
void commitFirstImage(Pager& pager) {
  uint64_t tx = pager.BeginTx();
  auto [id, page] = pager.AllocPage().value();
  ASSERT_EQ(id, 1u);
  page->fill(0x11);
  ASSERT_TRUE(pager.WritePage(id, page));
  ASSERT_TRUE(pager.CommitTx(tx));
}

// A commit that fails under a fault of the log, then a crash: recovery brings back the last
// commit reported as done, never one reported as failed.
struct CommitFaultCase {
  std::string name;
  std::function<void(FaultVfs&)> fault;  // armed once the first image is committed
  std::vector<uint8_t> refused;          // fills whose commits fail under the fault
  bool liftFault;                        // clear the fault before the commit after them
  std::optional<uint8_t> committedAfter; // a fill committed after the failures
  size_t keepPending;                    // unsynced operations that reach the disk in the crash
  uint8_t survivor;                      // what page 1 holds after recovery
};

// Test listings name a case rather than dump its bytes.
void PrintTo(const CommitFaultCase& c, std::ostream* os) { *os << c.name; }

class WalCommitFaultTest : public ::testing::TestWithParam<CommitFaultCase> {};

TEST_P(WalCommitFaultTest, OnlyCommitsReportedDoneSurviveACrash) {
  const CommitFaultCase& c = GetParam();
  FaultVfs vfs;
  {
    auto store = testing::PageStore::Open("db.kvx", vfs).value();
    Pager& pager = *store.pager;
    ASSERT_NO_FATAL_FAILURE(commitFirstImage(pager));
    c.fault(vfs);
    for (uint8_t fill : c.refused) {
      uint64_t tx = pager.BeginTx();
      ASSERT_TRUE(pager.WritePage(1, filledPage(fill)));
      EXPECT_FALSE(pager.CommitTx(tx));
      // The failed transaction is gone from the cache too.
      EXPECT_EQ((*pager.ReadPage(1).value())[0], 0x11);
    }
    if (c.liftFault) vfs.clearFaults();
    if (c.committedAfter) {
      uint64_t tx = pager.BeginTx();
      ASSERT_TRUE(pager.WritePage(1, filledPage(*c.committedAfter)));
      ASSERT_TRUE(pager.CommitTx(tx));
    }
    vfs.crash(testing::CrashOptions{.keepPending = c.keepPending});
  }
  auto store = testing::PageStore::Open("db.kvx", vfs).value();
  EXPECT_EQ((*store.pager->ReadPage(1).value())[0], c.survivor);
}

std::vector<CommitFaultCase> commitFaultCases() {
  std::vector<CommitFaultCase> cases = {
      // A write that fails half-way must not leave a torn record that would hide the commits after it.
      {"FailedWriteIsCutBackSoLaterCommitsSurvive",
       [](FaultVfs& vfs) { vfs.failNthWrite(1, /*tornPrefix=*/100); }, {0x22}, false, 0x33, 0, 0x33},
      // A cut back that cannot be made durable refuses further commits until it can; then the log
      // goes on behind the last good commit.
      {"FailedCutBackIsRetriedBeforeTheNextRecord", [](FaultVfs& vfs) { vfs.failAllSyncsFrom(1); },
       {0x22, 0x33}, true, 0x44, 0, 0x44},
  };
  // After a failed sync the commit record may already be on the disk: the cut back is synced too,
  // so no crash brings back a commit reported as failed, whatever part of the unsynced writes
  // reached the disk.
  for (size_t keep = 0; keep <= 5; ++keep) {
    cases.push_back({"CommitWhoseSyncFailedStaysGoneAfterACrashKeeping" + std::to_string(keep),
                     [](FaultVfs& vfs) { vfs.failNthSync(1); }, {0x22}, false, std::nullopt, keep, 0x11});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WalCommitFaultTest, ::testing::ValuesIn(commitFaultCases()),
                         [](const ::testing::TestParamInfo<CommitFaultCase>& info) { return info.param.name; });

// A commit whose sync fails is reported as failed and never reaches the page file.
TEST(WalTest, FailedSyncDiscardsTheTransaction) {
  FaultVfs vfs;
  auto store = testing::PageStore::Open("db.kvx", vfs).value();
  Pager& pager = *store.pager;
  ASSERT_NO_FATAL_FAILURE(commitFirstImage(pager));

  vfs.failNthSync(1);
  uint64_t tx = pager.BeginTx();
  ASSERT_TRUE(pager.WritePage(1, filledPage(0x22)));
  auto second = pager.AllocPage().value();
  ASSERT_TRUE(pager.WritePage(second.first, second.second));
  EXPECT_FALSE(pager.CommitTx(tx));
  EXPECT_EQ(pager.TotalPages(), 1u);

  ASSERT_TRUE(pager.Flush());
  ASSERT_TRUE(store.wal->Reset());
  std::string file = vfs.contents("db.kvx");
  ASSERT_GE(file.size(), 2 * kPageSize);
  EXPECT_EQ(uint8_t(file[kPageSize]), 0x11);
  EXPECT_EQ(getU32(reinterpret_cast<const uint8_t*>(file.data()) + 12), 1u);
}

}  // namespace
}  // namespace korvex
