#include "storage/pager.h"

#include <algorithm>

#include "base/assert.h"
#include "base/gofmt.h"
#include "base/log.h"
#include "storage/wal.h"

namespace korvex {

Pager::Pager(std::unique_ptr<File> file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

Pager::~Pager() { WaitCheckpointTask(); }

Result<std::unique_ptr<Pager>> Pager::Open(const std::string& path, Vfs& vfs) {
  KVX_ASSIGN(auto file, vfs.openReadWrite(path, 0644));
  std::unique_ptr<Pager> pager(new Pager(std::move(file), path));
  auto opened = [&]() -> Status {
    KVX_ASSIGN(uint64_t size, pager->file_->size());
    if (size == 0) return pager->initDB();
    KVX_TRY(pager->readHeader());
    // A partly written last page counts as a page.
    if (size > kPageSize) pager->totalPages_ = std::max<uint64_t>(pager->totalPages_, (size - 1) / kPageSize);
    return {};
  }();
  if (!opened) {
    (void)pager->file_->close();
    return fail(opened.error());
  }
  return pager;
}

Status Pager::initDB() {
  PageImage header{};
  std::memcpy(header.data(), kPageFileMagic, 8);
  putU32(header.data() + 8, kPageSize);
  KVX_TRY(file_->writeAt(header, 0));
  KVX_TRY(file_->sync());
  fileTotalPages_ = 0;
  fileFirstFree_ = 0;
  return {};
}

Status Pager::readHeader() {
  PageImage header{};
  KVX_ASSIGN(size_t got, file_->readAt(header, 0));
  if (got < kPageSize) return fail(engineError(Code::EndOfFile));
  std::string_view magic(reinterpret_cast<const char*>(header.data()), 8);
  if (magic != kPageFileMagic && magic != kPageFileMagicV1) {
    Error corrupted = engineError(Code::Corrupted);
    return fail(corrupted.wrappedAs(fmt::format("{}: file={} bad header magic {} (expected {})",
                                                corrupted.message(), formatQ(path_), formatQ(magic),
                                                formatQ(kPageFileMagic))));
  }
  totalPages_ = getU32(header.data() + 12);
  firstFree_ = getU32(header.data() + 16);
  fileTotalPages_ = totalPages_;
  fileFirstFree_ = firstFree_;
  fileMagicOld_ = magic != kPageFileMagic;
  return {};
}

Status Pager::flushHeader() {
  uint8_t header[20];
  std::memcpy(header, kPageFileMagic, 8);
  putU32(header + 8, kPageSize);
  putU32(header + 12, totalPages_);
  putU32(header + 16, firstFree_);
  return file_->writeAt(header, 0);
}

Result<PageRef> Pager::readPageLocked(const Held& held, uint32_t id) {
  KORVEX_ASSERT(holdsLock(held, mu_), "page read without the pager lock");
  if (auto it = cache_.find(id); it != cache_.end() && it->second.image) return it->second.image;
  PageBuf image = newPageBuf();
  // Beyond the end of the file the page reads as zeros (a page never written is a free page);
  // an I/O error is reported rather than passed off as an empty page.
  KVX_TRY(file_->readAt(*image, uint64_t(id) * kPageSize));
  CacheEntry& entry = cache_[id];
  entry.image = image;
  touchNew(entry);
  return PageRef(std::move(image));
}

void Pager::markDirty(uint32_t id, CacheEntry& entry) {
  writtenSinceOpen_ = true;
  if (!entry.dirty) {
    entry.dirty = true;
    ++dirtyCount_;
  }
  if (activeTx_ != 0) txDirty_.insert(id);
}

// Constant-time access bookkeeping: the accessed page is swap-removed (the most recent page takes
// its old place) and appended as the most recent.
void Pager::touch(CacheEntry& entry) const {
  const uint64_t now = useClock_.load(std::memory_order_relaxed);
  if (entry.lastUse.load(std::memory_order_relaxed) != now) entry.lastUse.store(now, std::memory_order_relaxed);
}

void Pager::touchNew(CacheEntry& entry) {
  entry.lastUse.store(useClock_.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void Pager::evictIfNeeded(size_t slack) {
  if (cache_.size() - static_cast<size_t>(dirtyCount_) <= kCacheTargetPages + slack) return;
  // The clean pages of the oldest use readings go until no more than the target is cached; dirty
  // pages stay whatever their age.
  std::vector<std::pair<uint64_t, uint32_t>> clean;
  clean.reserve(cache_.size() - static_cast<size_t>(dirtyCount_));
  for (const auto& [id, entry] : cache_) {
    if (!entry.dirty) clean.emplace_back(entry.lastUse.load(std::memory_order_relaxed), id);
  }
  const size_t drop = std::min(clean.size(), cache_.size() - kCacheTargetPages);
  std::nth_element(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(drop), clean.end());
  for (size_t i = 0; i < drop; ++i) cache_.erase(clean[i].second);
}

// Records the page as it was before the open transaction first changed it. Images are immutable,
// so keeping a reference to the cached image is as good as a copy.
Status Pager::snapshotPreImageLocked(const Held& held, uint32_t id, bool isNew) {
  KORVEX_ASSERT(holdsLock(held, mu_), "pre-image taken without the pager lock");
  if (activeTx_ == 0 || tx_.newPages.contains(id) || tx_.preImages.contains(id) || tx_.inFile.contains(id)) {
    return {};
  }
  if (isNew) {
    tx_.newPages.insert(id);
    return {};
  }
  auto cached = cache_.find(id);
  if (cached == cache_.end() || !cached->second.image || !cached->second.dirty) {
    tx_.inFile.insert(id);
    return {};
  }
  tx_.preImages.emplace(id, cached->second.image);
  return {};
}

// Readers of many connections descend the same trees at once, so a read holds the pager lock only
// shared: readers wait for writers, never for each other. The cache lock orders their changes to
// the cache and the access order among themselves, for the few instructions of a look-up; a miss
// reads the file without it, so the reads of several readers overlap.
Result<PageRef> Pager::ReadPage(uint32_t id) {
  const ReadHold hold(*this);
  return ReadPageHeld(hold, id);
}

Result<PageRef> Pager::ReadPageHeld(const ReadHold&, uint32_t id, const PageImage* known) {
  {
    PageRef hit;
    bool overTarget = false;
    {
      std::shared_lock cacheLock(cacheMu_);
      if (CacheEntry* entry = cachedHitLocked(id)) {
        if (known != nullptr && entry->image.get() == known) return PageRef();
        hit = entry->image;
        overTarget = overReadSlackLocked();
      }
    }
    if (hit) {
      if (overTarget) trimAfterReads();
      return hit;
    }
  }
  // A page that is not cached is clean (dirty pages are never evicted), and the page file is
  // written only under the pager lock held for writing: what the file holds now is the page.
  // Beyond the end of the file the page reads as zeros (a page never written is a free page); an
  // I/O error is reported rather than passed off as an empty page.
  PageBuf loaded = newPageBuf();
  KVX_TRY(file_->readAt(*loaded, uint64_t(id) * kPageSize));
  std::lock_guard cacheLock(cacheMu_);
  CacheEntry& entry = cache_[id];
  // Another reader may have loaded the same page meanwhile: the first image stays.
  if (!entry.image) entry.image = std::move(loaded);
  PageRef image = entry.image;
  touchNew(entry);
  // Readers share the images they were handed, so dropping a clean page from the cache never
  // pulls it from under one. The slack spreads the cost of a pass over many misses of a scan.
  evictIfNeeded(kCacheReadSlackPages);
  return image;
}

void Pager::ReadCachedPagesHeld(const ReadHold&, std::span<const uint32_t> ids, std::span<PageRef> out) {
  KORVEX_ASSERT(out.size() == ids.size(), "cached pages read into a list of another length");
  bool overTarget = false;
  {
    std::shared_lock cacheLock(cacheMu_);
    for (size_t i = 0; i < ids.size(); ++i) {
      CacheEntry* entry = cachedHitLocked(ids[i]);
      out[i] = entry != nullptr ? entry->image : nullptr;
    }
    overTarget = overReadSlackLocked();
  }
  if (overTarget) trimAfterReads();
}

Pager::CacheEntry* Pager::cachedHitLocked(uint32_t id) {
  auto it = cache_.find(id);
  if (it == cache_.end() || !it->second.image) return nullptr;
  touch(it->second);
  // The image and its reference counts live apart: the first line of the image is asked for
  // before the count is raised, so that a page not in the processor's caches waits once.
  __builtin_prefetch(it->second.image->data());
  return &it->second;
}

bool Pager::overReadSlackLocked() const {
  return cache_.size() - static_cast<size_t>(dirtyCount_) > kCacheTargetPages + kCacheReadSlackPages;
}

void Pager::trimAfterReads() {
  std::lock_guard cacheLock(cacheMu_);
  evictIfNeeded(kCacheReadSlackPages);
}

Status Pager::WritePage(uint32_t id, PageBuf image) {
  std::unique_lock lock(mu_);
  KVX_TRY(snapshotPreImageLocked(lock, id, false));
  CacheEntry& entry = cache_[id];
  entry.image = std::move(image);
  markDirty(id, entry);
  touchNew(entry);
  evictIfNeeded();
  return {};
}

Result<std::pair<uint32_t, PageBuf>> Pager::AllocPage(PageBuf zeroed) {
  std::unique_lock lock(mu_);
  PageBuf image = zeroed ? std::move(zeroed) : newPageBuf();
  if (firstFree_ != 0) {
    uint32_t id = firstFree_;
    KVX_TRY(snapshotPreImageLocked(lock, id, false));
    KVX_ASSIGN(PageRef freePage, readPageLocked(lock, id));
    firstFree_ = getU32(freePage->data() + 1);
    // A fresh buffer rather than zeroing in place: the old image may be a pre-image or still
    // held by a reader.
    CacheEntry& entry = cache_[id];
    entry.image = image;
    markDirty(id, entry);
    touchNew(entry);
    return std::pair{id, image};
  }
  uint32_t id = ++totalPages_;
  KVX_TRY(snapshotPreImageLocked(lock, id, true));
  CacheEntry& entry = cache_[id];
  entry.image = image;
  markDirty(id, entry);
  touchNew(entry);
  evictIfNeeded();
  return std::pair{id, image};
}

Status Pager::FreePage(uint32_t id) {
  std::unique_lock lock(mu_);
  KVX_TRY(snapshotPreImageLocked(lock, id, false));
  PageBuf image = newPageBuf();
  putU32(image->data() + 1, firstFree_);
  firstFree_ = id;
  CacheEntry& entry = cache_[id];
  entry.image = std::move(image);
  markDirty(id, entry);
  touchNew(entry);
  return {};
}

uint32_t Pager::TotalPages() const {
  std::shared_lock lock(mu_);
  return totalPages_;
}

void Pager::resetTxLocked(const Held& held, uint64_t id) {
  KORVEX_ASSERT(holdsLock(held, mu_), "transaction reset without the pager lock");
  activeTx_ = id;
  txDirty_.clear();
  tx_ = TxUndo{};
  tx_.preTotal = totalPages_;
  tx_.preFree = firstFree_;
}

uint64_t Pager::BeginTx() {
  Wal* wal = nullptr;
  {
    std::unique_lock lock(mu_);
    if (wal_ == nullptr) return 0;
    if (engineTx_) return activeTx_;
    wal = wal_;
  }
  uint64_t id = wal->BeginTx();
  std::unique_lock lock(mu_);
  resetTxLocked(lock, id);
  return id;
}

uint64_t Pager::BeginEngineTx() {
  Wal* wal = nullptr;
  {
    std::unique_lock lock(mu_);
    if (wal_ == nullptr) return 0;
    wal = wal_;
  }
  uint64_t id = wal->BeginTx();
  std::unique_lock lock(mu_);
  engineTx_ = true;
  resetTxLocked(lock, id);
  return id;
}

bool Pager::InEngineTx() const {
  std::shared_lock lock(mu_);
  return engineTx_;
}

bool Pager::InTx() const {
  std::shared_lock lock(mu_);
  return activeTx_ != 0;
}

Status Pager::CommitTx(uint64_t id, bool force) {
  {
    std::unique_lock lock(mu_);
    if (wal_ == nullptr) return {};
    if (engineTx_ && id == activeTx_) return {};  // the engine transaction commits later
  }
  return finishTx(id, force);
}

Status Pager::CommitEngineTx(bool force) {
  uint64_t id = 0;
  {
    std::unique_lock lock(mu_);
    if (wal_ == nullptr || !engineTx_) return {};
    engineTx_ = false;
    id = activeTx_;
  }
  return finishTx(id, force);
}

void Pager::AbortTx(uint64_t id) {
  std::unique_lock lock(mu_);
  if (id == 0 || id != activeTx_ || engineTx_) return;
  TxUndo undo = std::move(tx_);
  tx_ = TxUndo{};
  txDirty_.clear();
  activeTx_ = 0;
  undoLocked(lock, undo);
}

void Pager::AbortEngineTx() {
  std::unique_lock lock(mu_);
  if (!engineTx_) return;
  engineTx_ = false;
  TxUndo undo = std::move(tx_);
  tx_ = TxUndo{};
  txDirty_.clear();
  activeTx_ = 0;
  undoLocked(lock, undo);
}

void Pager::SetMaxTxBytes(int64_t limit) {
  std::unique_lock lock(mu_);
  walMaxTxBytes_ = limit;
}

// Puts the transaction's pages back as they were before it began. Restored pages stay dirty so
// the next flush also replaces any of the transaction's images already written to the file.
void Pager::undoLocked(const Held& held, TxUndo& undo) {
  KORVEX_ASSERT(holdsLock(held, mu_), "transaction undo without the pager lock");
  for (auto& [id, image] : undo.preImages) {
    CacheEntry& entry = cache_[id];
    entry.image = std::move(image);
    markDirty(id, entry);
  }
  for (uint32_t id : undo.inFile) dropCachedLocked(held, id);
  for (uint32_t id : undo.newPages) dropCachedLocked(held, id);
  totalPages_ = undo.preTotal;
  firstFree_ = undo.preFree;
}

void Pager::dropCachedLocked(const Held& held, uint32_t id) {
  KORVEX_ASSERT(holdsLock(held, mu_), "cache drop without the pager lock");
  auto it = cache_.find(id);
  if (it == cache_.end()) return;
  if (it->second.dirty) --dirtyCount_;
  cache_.erase(it);
}

Status Pager::finishTx(uint64_t id, bool force) {
  Wal* wal = nullptr;
  {
    std::unique_lock lock(mu_);
    wal = wal_;
    int64_t size = static_cast<int64_t>(txDirty_.size()) * kPageSize;
    std::unordered_set<uint32_t> pages = std::move(txDirty_);
    txDirty_ = {};
    // Kept where Flush sees it until the commit is known (see TxUndo::inFile).
    TxUndo& undo = committing_;
    undo = std::move(tx_);
    tx_ = TxUndo{};
    activeTx_ = 0;

    if (!force && walMaxTxBytes_ > 0 && size > walMaxTxBytes_) {
      undoLocked(lock, undo);
      undo = TxUndo{};
      Error limit = engineError(Code::WalTxTooLarge);
      return fail(limit.wrappedAs(
          fmt::format("{}: tx wrote {} bytes, limit {}", limit.message(), size, walMaxTxBytes_)));
    }

    // The page records and the header record go to the log together.
    std::vector<PageRef> images;
    std::vector<Wal::PageRecord> records;
    images.reserve(pages.size());
    records.reserve(pages.size() + 1);
    Status logged;
    for (uint32_t pageId : pages) {
      auto image = readPageLocked(lock, pageId);
      if (!image) {
        logged = fail(image.error());
        break;
      }
      images.push_back(std::move(*image));
      records.push_back(Wal::PageRecord{pageId, *images.back()});
    }
    uint8_t header[8];
    putU32(header, totalPages_);
    putU32(header + 4, firstFree_);
    records.push_back(Wal::PageRecord{kHeaderRecordPageId, header});
    if (logged) logged = wal->WritePageRecords(id, records);
    if (!logged) {
      // Nothing of a transaction that did not commit may reach the page file later.
      wal->Abandon(id);
      undoLocked(lock, undo);
      undo = TxUndo{};
      return logged;
    }
  }

  Status committed = wal->Commit(id);
  {
    std::unique_lock lock(mu_);
    if (!committed) undoLocked(lock, committing_);
    committing_ = TxUndo{};
  }
  maybeStartCheckpoint();
  return committed;
}

void Pager::maybeStartCheckpoint() {
  std::function<Status()> callback;
  int64_t threshold = 0;
  Wal* wal = nullptr;
  {
    std::shared_lock lock(mu_);
    threshold = walCheckpointThreshold_;
    callback = checkpointCallback_;
    wal = wal_;
  }
  if (threshold <= 0 || !callback || wal == nullptr) return;
  int64_t size = wal->Size();
  if (size < threshold) return;
  bool expected = false;
  if (!checkpointInFlight_.compare_exchange_strong(expected, true)) return;

  std::lock_guard taskLock(taskMu_);
  if (checkpointTask_.joinable()) checkpointTask_.join();  // the previous task has finished
  checkpointTask_ = std::thread([this, callback = std::move(callback), size] {
    Status done = callback();
    if (!done) {
      if (done.error().is(Code::FileClosed)) {
        logging::debug("size-triggered checkpoint skipped: file closed", {{"wal_size_bytes", size}});
      } else {
        int64_t currentThreshold = 0;
        {
          std::shared_lock lock(mu_);
          currentThreshold = walCheckpointThreshold_;
        }
        logging::warn("size-triggered checkpoint failed", {{"wal_size_bytes", size},
                                                           {"threshold_bytes", currentThreshold},
                                                           {"error", done.error().message()}});
      }
    }
    checkpointInFlight_.store(false);
  });
}

void Pager::WaitCheckpointTask() {
  std::lock_guard taskLock(taskMu_);
  if (checkpointTask_.joinable()) checkpointTask_.join();
}

Status Pager::Flush() {
  std::unique_lock lock(mu_);
  if (dirtyCount_ == 0 && totalPages_ == fileTotalPages_ && firstFree_ == fileFirstFree_ && !fileMagicOld_) {
    return {};
  }
  std::vector<uint32_t> dirty;
  dirty.reserve(static_cast<size_t>(dirtyCount_));
  for (const auto& [id, entry] : cache_) {
    if (entry.dirty) dirty.push_back(id);
  }
  std::sort(dirty.begin(), dirty.end());  // sequential writes
  // The open transaction may be taken back after this flush: the old images of its pages that
  // it meant to read back from the file are read now, before the file changes.
  for (uint32_t id : dirty) {
    for (TxUndo* undo : {&tx_, &committing_}) {
      if (!undo->inFile.contains(id)) continue;
      PageBuf old = newPageBuf();
      if (auto read = file_->readAt(*old, uint64_t(id) * kPageSize); !read) {
        return fail(read.error().wrappedAs(fmt::format("flush page {}: {}", id, read.error().message())));
      }
      undo->preImages.emplace(id, std::move(old));
      undo->inFile.erase(id);
    }
  }
  for (uint32_t id : dirty) {
    if (auto written = file_->writeAt(*cache_[id].image, uint64_t(id) * kPageSize); !written) {
      return fail(written.error().wrappedAs(fmt::format("flush page {}: {}", id, written.error().message())));
    }
  }
  KVX_TRY(flushHeader());
  KVX_TRY(file_->sync());
  for (uint32_t id : dirty) cache_[id].dirty = false;
  dirtyCount_ = 0;
  fileTotalPages_ = totalPages_;
  fileFirstFree_ = firstFree_;
  fileMagicOld_ = false;
  return {};
}

Status Pager::Close() {
  KVX_TRY(Flush());
  std::unique_lock lock(mu_);
  return file_->close();
}

void Pager::AttachWal(Wal* wal) {
  std::unique_lock lock(mu_);
  wal_ = wal;
}

void Pager::SetCheckpointThreshold(int64_t bytes) {
  std::unique_lock lock(mu_);
  walCheckpointThreshold_ = bytes;
}

void Pager::SetCheckpointCallback(std::function<Status()> callback) {
  std::unique_lock lock(mu_);
  checkpointCallback_ = std::move(callback);
}

void Pager::applyRecoveredHeader(bool found, uint32_t total, uint32_t freeHead, uint32_t highestReplayed,
                                 bool replayed) {
  std::unique_lock lock(mu_);
  if (found) {
    totalPages_ = std::max(totalPages_, total);
    firstFree_ = freeHead;
  } else if (replayed) {
    firstFree_ = 0;  // the free list can no longer be trusted
  }
  totalPages_ = std::max(totalPages_, highestReplayed);
}

size_t Pager::cachedPages() const {
  std::shared_lock lock(mu_);
  std::lock_guard cacheLock(cacheMu_);
  return cache_.size();
}

size_t Pager::dirtyPages() const {
  std::shared_lock lock(mu_);
  return static_cast<size_t>(dirtyCount_);
}

uint32_t Pager::freeListHead() const {
  std::shared_lock lock(mu_);
  return firstFree_;
}

bool Pager::WrittenSinceOpen() const {
  std::shared_lock lock(mu_);
  return writtenSinceOpen_;
}

}  // namespace korvex
