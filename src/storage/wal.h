// The write-ahead log beside a page file.
//
// The file starts with the 8 bytes "KVXWAL02", followed by records; integers are little-endian:
//   [u32 crc32 of bytes 4..end][u64 transaction id][u32 page id][u32 length L][L bytes of data]
// A committed transaction is its page records (full 4096-byte images), one header record
// (page id 0xFFFFFFFF, 8 bytes: total pages, free-list head) and a commit record (page id 0,
// length 0). Recovery replays committed transactions in the order of their commit records and
// stops at the first damaged record.
//
// Transaction ids are 64 bits and only grow within one open, so no id repeats in a log. Logs
// written before the ids were widened have no leading magic and 16-byte record headers with
// 32-bit ids; recovery still reads them (in commit order, so a wrapped id cannot reorder them).
// A log with the magic of another version is refused.
//
// A failed write or sync never leaves a damaged tail behind acknowledged commits: the log is cut
// back to the end of the last good commit (and, after a failed sync, the cut is synced, since
// the failed commit may already be on the disk). A cut that fails is retried before the next
// record is written; until it succeeds every write is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "base/file.h"

namespace korvex {

class Pager;

// Whether a commit syncs the log: 0 = full (sync every commit), 1 = normal and 2 = off (never
// sync). Any other value behaves as full.
using SyncMode = int;
inline constexpr SyncMode kSyncFull = 0;
inline constexpr SyncMode kSyncNormal = 1;
inline constexpr SyncMode kSyncOff = 2;

class Wal;

// Makes the commits that the constructing thread sends to `wal` use `mode` instead of the log's
// own setting, for as long as the object lives. Commits of other threads (other clients of the
// same database) keep the log's setting, so one loader's choice never weakens anyone else's
// durability, and nothing database-wide is changed that would have to be put back. A null `wal`
// makes an object that does nothing. Scopes nest; each ends on the thread that began it, the
// innermost first.
class ThreadSyncMode {
 public:
  ThreadSyncMode(const Wal* wal, SyncMode mode);
  ~ThreadSyncMode();
  ThreadSyncMode(const ThreadSyncMode&) = delete;
  ThreadSyncMode& operator=(const ThreadSyncMode&) = delete;

 private:
  const Wal* outerWal_;
  SyncMode outerMode_;
};

inline constexpr char kWalMagic[] = "KVXWAL02";
inline constexpr size_t kWalMagicSize = 8;
inline constexpr size_t kWalRecordHeaderSize = 20;
// Record headers of logs written before the transaction ids were widened.
inline constexpr size_t kWalRecordHeaderSizeV1 = 16;
// The log file is extended with zeros this far ahead of its records (see reserveLocked).
inline constexpr uint64_t kWalReserveChunk = 1 << 20;
// Bytes of records WritePageRecords gathers before each write.
inline constexpr size_t kWalBatchBytes = 1 << 20;

class Wal {
 public:
  // Opens the log for reading and writing, creating it (mode 0644) when missing.
  // `reserveChunk` is how far ahead of its records the file is zero-filled (tests make it small
  // so that their short workloads cross many chunk boundaries).
  static Result<std::unique_ptr<Wal>> Open(const std::string& path, Vfs& vfs = Vfs::real(),
                                           uint64_t reserveChunk = kWalReserveChunk);

  // A new transaction id: 1, 2, ... per open, never 0.
  uint64_t BeginTx();
  Status WritePageRecord(uint64_t tx, uint32_t pageId, std::span<const uint8_t> data);
  // The records of several pages of one transaction, appended in writes of about a megabyte
  // rather than one write per page; the file ends up as WritePageRecord would leave it.
  struct PageRecord {
    uint32_t pageId;
    std::span<const uint8_t> data;
  };
  Status WritePageRecords(uint64_t tx, std::span<const PageRecord> pages);
  // Appends the commit record and syncs unless the mode is normal or off: the calling thread's
  // ThreadSyncMode for this log when it has one, else the log's own setting.
  Status Commit(uint64_t tx);
  // Takes back the records of an unfinished transaction (its page records were written but the
  // pager gave up before the commit).
  void Abandon(uint64_t tx);
  // Replays every committed transaction into the pager and flushes it.
  Status Recover(Pager& pager);
  // Truncates the log to 0 bytes.
  Status Reset();
  // The file's size in bytes, -1 when it cannot be read.
  int64_t Size();
  void SetSyncMode(SyncMode mode);
  SyncMode GetSyncMode();
  Status Close();

  // Encodes one record, without the file's magic (exposed for byte-exact tests).
  static std::string encodeRecord(uint64_t tx, uint32_t pageId, std::span<const uint8_t> data);
  // The id the next BeginTx hands out (tests start near a boundary with it).
  void setNextTxForTest(uint64_t next);

 private:
  Wal(std::unique_ptr<File> file, uint64_t reserveChunk);
  // These run under the log lock; `held` is the caller's guard of it.
  using Held = std::unique_lock<std::mutex>;
  Status reserveLocked(const Held& held, uint64_t end);
  Status appendLocked(const Held& held, const std::string& record);
  // Cuts the log back to goodEnd_, syncing the cut when `durable`; on failure the cut stays
  // pending (retried by the next append) and the returned error names `cause`.
  Status cutBackLocked(const Held& held, const Error& cause, bool durable);

  // A cut back that has not succeeded yet.
  struct PendingCut {
    Error cause;
    bool durable = false;
  };

  std::unique_ptr<File> file_;
  std::mutex mu_;
  uint64_t nextTx_ = 1;
  SyncMode syncMode_ = kSyncFull;
  uint64_t pos_ = 0;       // where the next record goes
  uint64_t goodEnd_ = 0;   // end of the last record that belongs to a finished commit
  uint64_t reserveChunk_;
  uint64_t reservedEnd_ = 0;  // the file is zero-filled up to here ahead of pos_ (0: not yet)
  std::optional<PendingCut> pendingCut_;
  std::string batch_;  // the records WritePageRecords is gathering (kept for its capacity)
};

}  // namespace korvex
