#include "storage/wal.h"

#include <zlib.h>

#include <map>
#include <vector>

#include "base/assert.h"
#include "storage/page.h"
#include "storage/pager.h"

namespace korvex {

Wal::Wal(std::unique_ptr<File> file, uint64_t reserveChunk)
    : file_(std::move(file)), reserveChunk_(std::max<uint64_t>(reserveChunk, 1)) {}

Result<std::unique_ptr<Wal>> Wal::Open(const std::string& path, Vfs& vfs, uint64_t reserveChunk) {
  KVX_ASSIGN(auto file, vfs.openReadWrite(path, 0644));
  return std::unique_ptr<Wal>(new Wal(std::move(file), reserveChunk));
}

std::string Wal::encodeRecord(uint32_t tx, uint32_t pageId, std::span<const uint8_t> data) {
  std::string rec(kWalRecordHeaderSize + data.size(), '\0');
  auto* p = reinterpret_cast<uint8_t*>(rec.data());
  putU32(p + 4, tx);
  putU32(p + 8, pageId);
  putU32(p + 12, static_cast<uint32_t>(data.size()));
  if (!data.empty()) std::memcpy(p + kWalRecordHeaderSize, data.data(), data.size());
  uLong crc = crc32(0L, p + 4, static_cast<uInt>(rec.size() - 4));
  putU32(p, static_cast<uint32_t>(crc));
  return rec;
}

uint32_t Wal::BeginTx() {
  std::lock_guard lock(mu_);
  return nextTx_++;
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
  if (broken_) return fail(*broken_);
  if (auto reserved = reserveLocked(held, pos_ + record.size()); !reserved) {
    cutBackLocked(held, reserved.error());
    return reserved;
  }
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size());
  if (auto written = file_->writeAt(bytes, pos_); !written) {
    cutBackLocked(held, written.error());
    return written;
  }
  pos_ += record.size();
  return {};
}

// A failed write or sync may have left part of a record behind. Recovery stops at the first
// damaged record, so a torn tail would hide every commit appended after it: cut the log back to
// the end of the last finished commit, or refuse further writes when even that fails.
void Wal::cutBackLocked(const Held& held, const Error& cause) {
  KORVEX_ASSERT(holdsLock(held, mu_), "log cut-back without the log lock");
  if (auto cut = file_->truncate(goodEnd_); cut) {
    pos_ = goodEnd_;
    reservedEnd_ = goodEnd_;
    return;
  }
  broken_ = cause.wrappedAs(
      fmt::format("write-ahead log is unusable after a failed write (reopen the database): {}", cause.message()));
}

Status Wal::WritePageRecord(uint32_t tx, uint32_t pageId, std::span<const uint8_t> data) {
  std::string record = encodeRecord(tx, pageId, data);
  Held lock(mu_);
  return appendLocked(lock, record);
}

Status Wal::Commit(uint32_t tx) {
  std::string record = encodeRecord(tx, 0, {});
  Held lock(mu_);
  KVX_TRY(appendLocked(lock, record));
  if (syncMode_ != kSyncNormal && syncMode_ != kSyncOff) {
    if (auto synced = file_->sync(); !synced) {
      cutBackLocked(lock, synced.error());
      return synced;
    }
  }
  goodEnd_ = pos_;
  return {};
}

void Wal::Abandon(uint32_t tx) {
  Held lock(mu_);
  if (pos_ != goodEnd_) cutBackLocked(lock, Error(fmt::format("abandoned transaction {}", tx)));
}

namespace {

struct RecoveredTx {
  std::vector<std::pair<uint32_t, size_t>> pages;  // page id, offset of the data in the log
  bool hasHeader = false;
  uint32_t total = 0;
  uint32_t freeHead = 0;
  bool committed = false;
};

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

  std::map<uint32_t, RecoveredTx> txs;
  uint64_t off = 0;
  while (size - off >= kWalRecordHeaderSize) {
    const uint8_t* rec = log.data() + off;
    uint64_t len = getU32(rec + 12);
    uint64_t end = off + kWalRecordHeaderSize + len;
    if (end > size) break;
    uint32_t crc = static_cast<uint32_t>(crc32(0L, rec + 4, static_cast<uInt>(end - off - 4)));
    if (crc != getU32(rec)) break;
    uint32_t tx = getU32(rec + 4);
    uint32_t pageId = getU32(rec + 8);
    RecoveredTx& t = txs[tx];
    if (pageId == kHeaderRecordPageId) {
      if (len == 8) {
        t.hasHeader = true;
        t.total = getU32(rec + kWalRecordHeaderSize);
        t.freeHead = getU32(rec + kWalRecordHeaderSize + 4);
      }
    } else if (pageId == 0 && len == 0) {
      t.committed = true;
    } else {
      t.pages.emplace_back(pageId, static_cast<size_t>(off));
    }
    off = end;
  }

  bool anyCommit = false;
  bool replayed = false;
  uint32_t highest = 0;
  const RecoveredTx* headerTx = nullptr;
  for (const auto& [id, t] : txs) {  // ascending transaction id
    if (!t.committed) continue;
    anyCommit = true;
    if (t.hasHeader) headerTx = &t;
    for (const auto& [pageId, recOff] : t.pages) {
      const uint8_t* rec = log.data() + recOff;
      size_t len = std::min<size_t>(getU32(rec + 12), kPageSize);
      PageBuf image = newPageBuf();
      std::memcpy(image->data(), rec + kWalRecordHeaderSize, len);
      KVX_TRY(pager.WritePage(pageId, std::move(image)));
      highest = std::max(highest, pageId);
      replayed = true;
    }
  }
  pager.applyRecoveredHeader(headerTx != nullptr, headerTx ? headerTx->total : 0,
                             headerTx ? headerTx->freeHead : 0, highest, replayed);
  if (anyCommit) KVX_TRY(pager.Flush());
  return {};
}

Status Wal::Reset() {
  std::lock_guard lock(mu_);
  KVX_TRY(file_->truncate(0));
  pos_ = 0;
  reservedEnd_ = 0;
  goodEnd_ = 0;
  broken_.reset();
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
