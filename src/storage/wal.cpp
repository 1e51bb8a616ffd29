#include "storage/wal.h"

#include <zlib.h>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/assert.h"
#include "base/text/quote.h"
#include "storage/page.h"
#include "storage/pager.h"

namespace korvex {

Wal::Wal(std::unique_ptr<File> file, uint64_t reserveChunk)
    : file_(std::move(file)), reserveChunk_(std::max<uint64_t>(reserveChunk, 1)) {}

Result<std::unique_ptr<Wal>> Wal::Open(const std::string& path, Vfs& vfs, uint64_t reserveChunk) {
  KVX_ASSIGN(auto file, vfs.openReadWrite(path, 0644));
  return std::unique_ptr<Wal>(new Wal(std::move(file), reserveChunk));
}

namespace {

void putU64(uint8_t* p, uint64_t v) {
  putU32(p, static_cast<uint32_t>(v));
  putU32(p + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32; }

}  // namespace

namespace {

void appendWalRecord(std::string& out, uint64_t tx, uint32_t pageId, std::span<const uint8_t> data) {
  const size_t at = out.size();
  out.resize(at + kWalRecordHeaderSize + data.size());
  auto* p = reinterpret_cast<uint8_t*>(out.data() + at);
  putU64(p + 4, tx);
  putU32(p + 12, pageId);
  putU32(p + 16, static_cast<uint32_t>(data.size()));
  if (!data.empty()) std::memcpy(p + kWalRecordHeaderSize, data.data(), data.size());
  uLong crc = crc32(0L, p + 4, static_cast<uInt>(kWalRecordHeaderSize - 4 + data.size()));
  putU32(p, static_cast<uint32_t>(crc));
}

}  // namespace

std::string Wal::encodeRecord(uint64_t tx, uint32_t pageId, std::span<const uint8_t> data) {
  std::string rec;
  appendWalRecord(rec, tx, pageId, data);
  return rec;
}

uint64_t Wal::BeginTx() {
  std::lock_guard lock(mu_);
  return nextTx_++;
}

void Wal::setNextTxForTest(uint64_t next) {
  std::lock_guard lock(mu_);
  nextTx_ = next;
}

// Appending past the end of the file changes its size, which makes every commit's data sync also
// commit file metadata. The log is therefore extended ahead of the records with zeros, a chunk at
// a time, so most syncs only write data. Zeros read as a damaged record, so recovery stops at the
// end of the real records, and Size reports the end of the records, not of the zeros.
Status Wal::reserveLocked(const Held& held, uint64_t end) {
  KORVEX_ASSERT(holdsLock(held, mu_), "log reserve without the log lock");
  if (end <= reservedEnd_) return {};
  static const std::vector<uint8_t> zeros(64 * 1024);
  uint64_t target = (end + reserveChunk_ - 1) / reserveChunk_ * reserveChunk_;
  while (reservedEnd_ < target) {
    uint64_t n = std::min<uint64_t>(zeros.size(), target - reservedEnd_);
    KVX_TRY(file_->writeAt(std::span(zeros.data(), n), reservedEnd_));
    reservedEnd_ += n;
  }
  return {};
}

Status Wal::appendLocked(const Held& held, const std::string& record) {
  KORVEX_ASSERT(holdsLock(held, mu_), "log append without the log lock");
  if (pendingCut_) KVX_TRY(cutBackLocked(held, pendingCut_->cause, pendingCut_->durable));
  // An empty log gets its magic with its first record, in the same write.
  std::string withMagic;
  const std::string* bytes = &record;
  if (pos_ == 0) {
    withMagic.reserve(kWalMagicSize + record.size());
    withMagic.append(kWalMagic, kWalMagicSize).append(record);
    bytes = &withMagic;
  }
  if (auto reserved = reserveLocked(held, pos_ + bytes->size()); !reserved) {
    (void)cutBackLocked(held, reserved.error(), false);
    return reserved;
  }
  auto span = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  if (auto written = file_->writeAt(span, pos_); !written) {
    (void)cutBackLocked(held, written.error(), false);
    return written;
  }
  pos_ += bytes->size();
  return {};
}

// A failed write or sync may have left part of a record behind. Recovery stops at the first
// damaged record, so a torn tail would hide every commit appended after it: cut the log back to
// the end of the last finished commit. After a failed sync the commit record may be on the disk
// already, and only a synced cut keeps a crash from bringing back a commit reported as failed.
Status Wal::cutBackLocked(const Held& held, const Error& cause, bool durable) {
  KORVEX_ASSERT(holdsLock(held, mu_), "log cut-back without the log lock");
  durable = durable || (pendingCut_ && pendingCut_->durable);  // an earlier cut still owes its sync
  Status cut = file_->truncate(goodEnd_);
  if (cut && durable) cut = file_->sync();
  if (!cut) {
    pendingCut_ = PendingCut{cause, durable};
    return fail(cut.error().wrappedAs(fmt::format(
        "write-ahead log cannot take back a failed write ({}): {}", cause.message(), cut.error().message())));
  }
  pos_ = goodEnd_;
  reservedEnd_ = goodEnd_;
  pendingCut_.reset();
  return {};
}

Status Wal::WritePageRecord(uint64_t tx, uint32_t pageId, std::span<const uint8_t> data) {
  std::string record = encodeRecord(tx, pageId, data);
  Held lock(mu_);
  return appendLocked(lock, record);
}

Status Wal::WritePageRecords(uint64_t tx, std::span<const PageRecord> pages) {
  Held lock(mu_);
  batch_.clear();
  for (const PageRecord& page : pages) {
    appendWalRecord(batch_, tx, page.pageId, page.data);
    if (batch_.size() >= kWalBatchBytes) {
      KVX_TRY(appendLocked(lock, batch_));
      batch_.clear();
    }
  }
  if (!batch_.empty()) KVX_TRY(appendLocked(lock, batch_));
  return {};
}

namespace {

// The sync mode a thread's ThreadSyncMode chose, and for which log.
struct ThreadSyncChoice {
  const Wal* wal = nullptr;
  SyncMode mode = kSyncFull;
};
thread_local ThreadSyncChoice tlsWalSyncChoice;

}  // namespace

ThreadSyncMode::ThreadSyncMode(const Wal* wal, SyncMode mode)
    : outerWal_(tlsWalSyncChoice.wal), outerMode_(tlsWalSyncChoice.mode) {
  if (wal != nullptr) tlsWalSyncChoice = ThreadSyncChoice{wal, mode};
}

ThreadSyncMode::~ThreadSyncMode() { tlsWalSyncChoice = ThreadSyncChoice{outerWal_, outerMode_}; }

Status Wal::Commit(uint64_t tx) {
  std::string record = encodeRecord(tx, 0, {});
  Held lock(mu_);
  KVX_TRY(appendLocked(lock, record));
  const SyncMode mode = tlsWalSyncChoice.wal == this ? tlsWalSyncChoice.mode : syncMode_;
  if (mode != kSyncNormal && mode != kSyncOff) {
    if (auto synced = file_->sync(); !synced) {
      (void)cutBackLocked(lock, synced.error(), true);
      return synced;
    }
  }
  goodEnd_ = pos_;
  return {};
}

void Wal::Abandon(uint64_t tx) {
  Held lock(mu_);
  if (pos_ != goodEnd_) (void)cutBackLocked(lock, Error(fmt::format("abandoned transaction {}", tx)), false);
}

namespace {

struct RecoveredTx {
  std::vector<std::pair<uint32_t, size_t>> pages;  // page id, offset of the record in the log
  bool hasHeader = false;
  uint32_t total = 0;
  uint32_t freeHead = 0;
};

// Where the records start and how their headers are laid out.
struct WalLayout {
  size_t start = 0;
  size_t headerSize = kWalRecordHeaderSize;
  bool wideIds = true;
};

Result<WalLayout> walLayoutOf(std::span<const uint8_t> log) {
  constexpr std::string_view kFamily = "KVXWAL";
  std::string_view head(reinterpret_cast<const char*>(log.data()), std::min(log.size(), kWalMagicSize));
  if (head == std::string_view(kWalMagic, kWalMagicSize)) return WalLayout{kWalMagicSize, kWalRecordHeaderSize, true};
  if (head.size() == kWalMagicSize && head.starts_with(kFamily)) {
    return fail(Error(fmt::format("write-ahead log version {} is not supported (this build writes {})",
                                  formatQ(head), formatQ(std::string_view(kWalMagic, kWalMagicSize))),
                      Code::Corrupted));
  }
  return WalLayout{0, kWalRecordHeaderSizeV1, false};  // written before the ids were widened
}

}  // namespace

Status Wal::Recover(Pager& pager) {
  std::unique_lock lock(mu_);
  KVX_ASSIGN(uint64_t size, file_->size());
  if (size == 0) return {};
  std::vector<uint8_t> log(size);
  KVX_ASSIGN(size_t got, file_->readAt(log, 0));
  if (got != size) return fail(Error("unexpected EOF", Code::EndOfFile));
  // Replay works on the copy only; releasing the log lock keeps the engine's order (pager lock,
  // then log lock) even while the pager is written.
  lock.unlock();

  KVX_ASSIGN(WalLayout layout, walLayoutOf(log));
  const size_t hs = layout.headerSize;
  const size_t idSize = layout.wideIds ? 8 : 4;
  // Records gather under their transaction until its commit record closes it; the closed
  // transactions replay in the order of their commit records, which is the order they committed.
  std::unordered_map<uint64_t, RecoveredTx> open;
  std::vector<RecoveredTx> committed;
  uint64_t off = layout.start;
  while (size - off >= hs) {
    const uint8_t* rec = log.data() + off;
    uint64_t len = getU32(rec + hs - 4);
    uint64_t end = off + hs + len;
    if (end > size) break;
    uint32_t crc = static_cast<uint32_t>(crc32(0L, rec + 4, static_cast<uInt>(end - off - 4)));
    if (crc != getU32(rec)) break;
    uint64_t tx = layout.wideIds ? getU64(rec + 4) : getU32(rec + 4);
    uint32_t pageId = getU32(rec + 4 + idSize);
    if (pageId == kHeaderRecordPageId) {
      if (len == 8) {
        RecoveredTx& t = open[tx];
        t.hasHeader = true;
        t.total = getU32(rec + hs);
        t.freeHead = getU32(rec + hs + 4);
      }
    } else if (pageId == 0 && len == 0) {
      auto it = open.find(tx);
      committed.push_back(it == open.end() ? RecoveredTx{} : std::move(it->second));
      if (it != open.end()) open.erase(it);
    } else {
      open[tx].pages.emplace_back(pageId, static_cast<size_t>(off));
    }
    off = end;
  }

  bool replayed = false;
  uint32_t highest = 0;
  const RecoveredTx* headerTx = nullptr;
  for (const RecoveredTx& t : committed) {
    if (t.hasHeader) headerTx = &t;
    for (const auto& [pageId, recOff] : t.pages) {
      const uint8_t* rec = log.data() + recOff;
      size_t len = std::min<size_t>(getU32(rec + hs - 4), kPageSize);
      PageBuf image = newPageBuf();
      std::memcpy(image->data(), rec + hs, len);
      KVX_TRY(pager.WritePage(pageId, std::move(image)));
      highest = std::max(highest, pageId);
      replayed = true;
    }
  }
  pager.applyRecoveredHeader(headerTx != nullptr, headerTx ? headerTx->total : 0,
                             headerTx ? headerTx->freeHead : 0, highest, replayed);
  if (!committed.empty()) KVX_TRY(pager.Flush());
  return {};
}

Status Wal::Reset() {
  std::lock_guard lock(mu_);
  KVX_TRY(file_->truncate(0));
  // A failed commit's record may still be on the disk: only a synced truncation keeps a crash
  // from bringing it back.
  if (pendingCut_ && pendingCut_->durable) KVX_TRY(file_->sync());
  pos_ = 0;
  reservedEnd_ = 0;
  goodEnd_ = 0;
  pendingCut_.reset();
  return {};
}

int64_t Wal::Size() {
  std::lock_guard lock(mu_);
  if (reservedEnd_ > 0) return static_cast<int64_t>(pos_);  // the zeros ahead are not log
  auto size = file_->size();
  return size ? static_cast<int64_t>(*size) : -1;
}

void Wal::SetSyncMode(SyncMode mode) {
  std::lock_guard lock(mu_);
  syncMode_ = mode;
}

SyncMode Wal::GetSyncMode() {
  std::lock_guard lock(mu_);
  return syncMode_;
}

Status Wal::Close() {
  std::lock_guard lock(mu_);
  return file_->close();
}

}  // namespace korvex
