// The page file and its page cache.
//
// The pager owns the page file: the header page, the free list, an in-memory cache of the pages
// it has touched (every dirty page, and the most recently accessed clean pages up to a target that
// reads and writes alike keep), and the page-level transaction. A commit sends the full images of the pages a
// transaction changed, plus the header values, to the write-ahead log; the page file itself is
// written only by Flush (checkpoints, close, catalog saves, backups, end of recovery).
//
// Page images are shared and immutable: ReadPage hands out the cached buffer itself; a writer
// builds a new image and passes it to WritePage (AllocPage's zeroed buffer is the one image a
// caller fills in place before handing it back). Readers holding an old image keep seeing it.
//
// Lock order: pager lock, then cache lock, then log lock (the cache lock is a leaf: nothing else is
// taken while it is held). One transaction at a time: callers serialise writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/error.h"
#include "base/rw_lock.h"
#include "base/file.h"
#include "storage/page.h"

namespace korvex {

class Wal;

inline constexpr char kPageFileMagic[] = "KORVEX02";
inline constexpr char kPageFileMagicV1[] = "KORVEX01";
// Clean pages kept in the cache before eviction starts: 128 MiB, the size of PostgreSQL's
// default buffer pool, so that the working set of a busy table (its upper tree levels and hot
// leaves, or all of a table of a million rows) stays in memory. The cache only grows as pages
// are read: a small database never holds that much.
inline constexpr size_t kCacheTargetPages = 32768;
// Clean pages a read may add beyond the target before it evicts back down to the target.
inline constexpr size_t kCacheReadSlackPages = kCacheTargetPages / 8;
inline constexpr int64_t kDefaultMaxTxBytes = 268435456;  // 256 MiB of page images per transaction
// Log record page id of the header record.
inline constexpr uint32_t kHeaderRecordPageId = 0xFFFFFFFFu;

class Pager {
 public:
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Opens the page file, creating it (mode 0644) with a fresh header when it is empty.
  static Result<std::unique_ptr<Pager>> Open(const std::string& path, Vfs& vfs = Vfs::real());

  // The page's current image; loaded from the file on a miss. A page beyond the end of the file
  // reads as zeros; a failed read is an error (never silently zeros).
  Result<PageRef> ReadPage(uint32_t id);
  // The pager lock held shared across several page reads, such as a descent from a root to a
  // leaf: the reads under it take only the cache lock, not the pager lock once each, whose
  // counter every reading thread shares. Its holder calls nothing else of the pager while it
  // lives: a writer waiting between two shared holds of one thread would wait for itself.
  class ReadHold {
   public:
    explicit ReadHold(const Pager& pager) : lock_(pager.mu_) {}

   private:
    std::shared_lock<RwLock> lock_;
  };
  // ReadPage, under a hold the caller keeps. A caller that keeps a reference to an image of the
  // page may name it as `known`: when that is still the cached image, the answer is null and no
  // reference is taken (the count of a page every thread reads, such as a root, is shared by all
  // of them).
  Result<PageRef> ReadPageHeld(const ReadHold& hold, uint32_t id, const PageImage* known = nullptr);
  // The cached images of pages `ids`, under one look at the cache: out[i] is page ids[i]'s image
  // when it is cached, else null (ReadPageHeld loads it). The first line of each image found is
  // asked for from memory, all of them before any is used. `out` is as long as `ids`.
  void ReadCachedPagesHeld(const ReadHold& hold, std::span<const uint32_t> ids, std::span<PageRef> out);
  // Replaces the cached image of page `id` and marks it dirty (and part of the open transaction).
  Status WritePage(uint32_t id, PageBuf image);
  // A zeroed page: the head of the free list, else a new page at the end of the file. A caller
  // that recycles images may pass a zeroed one nobody else holds, to be used as the page's image.
  Result<std::pair<uint32_t, PageBuf>> AllocPage(PageBuf zeroed = nullptr);
  // Turns the page into a free page at the head of the free list.
  Status FreePage(uint32_t id);
  uint32_t TotalPages() const;

  // Page-level transactions. Without an attached log they are inactive: Begin returns 0 and
  // commits succeed without logging. A statement transaction begun while an engine transaction
  // is open joins it, and its commit does nothing.
  uint64_t BeginTx();
  uint64_t BeginEngineTx();
  bool InEngineTx() const;
  // True while any page transaction (statement or engine) is open.
  bool InTx() const;
  // `force` commits whatever the transaction's size: for work that cannot be split into smaller
  // transactions (a rollback, a schema change such as dropping a large table).
  Status CommitTx(uint64_t id, bool force = false);
  Status CommitEngineTx(bool force);
  // Takes back every change of the open statement transaction `id`, as if it never began. Inside
  // an engine transaction this does nothing: the engine transaction's owner rolls it back.
  void AbortTx(uint64_t id);
  // Ends the open engine transaction by taking back every page it changed, as if it never began;
  // nothing of it has reached the log. The caller reloads whatever it built from those pages.
  void AbortEngineTx();
  void SetMaxTxBytes(int64_t limit);

  // Writes every dirty page and the header, then syncs. On failure every page stays dirty. With
  // no dirty page and the header as last written there is nothing to make durable: no write, no
  // sync.
  Status Flush();
  // Flush, then close the file; a failed flush leaves the file open.
  Status Close();

  // Log attachment and the size-triggered checkpoint (set by the database after recovery).
  void AttachWal(Wal* wal);
  void SetCheckpointThreshold(int64_t bytes);
  void SetCheckpointCallback(std::function<Status()> callback);
  // Waits for a size-triggered checkpoint task that is running, if any.
  void WaitCheckpointTask();

  // Header values found by log recovery.
  void applyRecoveredHeader(bool found, uint32_t total, uint32_t freeHead, uint32_t highestReplayed,
                            bool replayed);

  const std::string& path() const { return path_; }

  // Introspection for tests and statistics.
  size_t cachedPages() const;
  size_t dirtyPages() const;
  uint32_t freeListHead() const;
  // Whether any page was written, allocated or freed since the file was opened.
  bool WrittenSinceOpen() const;

 private:
  struct CacheEntry {
    PageRef image;
    bool dirty = false;
    // The use clock's reading when the page was last handed out, loaded or changed; eviction
    // drops the clean pages of the oldest readings. Readers sharing the cache lock write it.
    std::atomic<uint64_t> lastUse{0};

    CacheEntry() = default;
    // The table moves its entries when it grows, which needs the cache lock held for writing:
    // no reader is looking.
    CacheEntry(CacheEntry&& other) noexcept
        : image(std::move(other.image)), dirty(other.dirty), lastUse(other.lastUse.load(std::memory_order_relaxed)) {}
    CacheEntry& operator=(CacheEntry&& other) noexcept {
      image = std::move(other.image);
      dirty = other.dirty;
      lastUse.store(other.lastUse.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
  };
  // The open transaction's undo state. Kept until the commit finishes so that a failed commit
  // can be taken back out of the cache before it reaches the page file.
  struct TxUndo {
    std::unordered_map<uint32_t, PageRef> preImages;
    // Pages the transaction changed while the page file held their current image: taking the
    // transaction back drops them from the cache, and the file gives the old image again. So a
    // change of many pages (a dropped table freeing all of its pages) keeps no copy of them.
    // A flush during the transaction keeps their images first (see Flush).
    std::unordered_set<uint32_t> inFile;
    std::unordered_set<uint32_t> newPages;
    uint32_t preTotal = 0;
    uint32_t preFree = 0;
  };

  Pager(std::unique_ptr<File> file, std::string path);

  Status initDB();
  Status readHeader();
  Status flushHeader();
  // These run under the pager lock held for writing; `held` is the caller's guard of it.
  using Held = std::unique_lock<RwLock>;
  Result<PageRef> readPageLocked(const Held& held, uint32_t id);
  void markDirty(uint32_t id, CacheEntry& entry);
  // Marks the page used now. A hit only reads the clock, and writes the entry only when its
  // reading is older: the pages every descent passes (the root) are not rewritten by each reader.
  void touch(CacheEntry& entry) const;
  // Under cacheMu_ held shared: the entry of page `id` when it holds an image, touched, with the
  // image's first line asked for from memory; else null.
  CacheEntry* cachedHitLocked(uint32_t id);
  // Under cacheMu_: whether more clean pages are cached than the target and the read slack.
  bool overReadSlackLocked() const;
  // A flush leaves every page it wrote cached and clean: the reads after it trim them.
  void trimAfterReads();
  // Marks a page just loaded or changed: the clock moves on, so the pages read since the last
  // load rank above every page not read since.
  void touchNew(CacheEntry& entry);
  // This runs under the pager lock held for writing, or held shared with the cache lock held
  // for writing.
  // Drops the least recently accessed clean pages once more than the target plus `slack` are
  // cached, down to the target.
  void evictIfNeeded(size_t slack = 0);
  Status snapshotPreImageLocked(const Held& held, uint32_t id, bool isNew);
  void resetTxLocked(const Held& held, uint64_t id);
  void undoLocked(const Held& held, TxUndo& undo);
  void dropCachedLocked(const Held& held, uint32_t id);
  Status finishTx(uint64_t id, bool force);
  void maybeStartCheckpoint();

  std::unique_ptr<File> file_;
  std::string path_;

  // Guards everything below except checkpointInFlight_. Held shared, it also lets a reader load
  // a page into the cache under cacheMu_; every other change holds it for writing. Writers go
  // first (a steady stream of page reads cannot keep a commit out), so no section under it may
  // take it again.
  mutable RwLock mu_;
  // Taken after mu_ held shared: shared around a look-up of cache_ (a hit), for writing around a
  // change of it (a reader loading a page, eviction). Not needed with mu_ held for writing, which
  // keeps every reader out. Writer-preferring like mu_, and never taken twice by one thread.
  mutable RwLock cacheMu_;
  // Moves on at every page load and change; see CacheEntry::lastUse.
  std::atomic<uint64_t> useClock_{0};
  uint32_t totalPages_ = 0;
  uint32_t firstFree_ = 0;
  // Open addressing: a hit costs one probe into the table rather than a walk through a bucket
  // and its nodes, which misses the processor's caches on every random page read. Entries
  // move when the table grows, so no reference into it is kept past the lock that found it.
  boost::unordered_flat_map<uint32_t, CacheEntry> cache_;
  int64_t dirtyCount_ = 0;
  std::unordered_set<uint32_t> txDirty_;
  TxUndo tx_;
  // The undo state of a transaction between the release of the pager lock and the end of its
  // log commit, which may still fail.
  TxUndo committing_;
  Wal* wal_ = nullptr;
  uint64_t activeTx_ = 0;
  bool engineTx_ = false;
  int64_t walMaxTxBytes_ = kDefaultMaxTxBytes;
  int64_t walCheckpointThreshold_ = 0;
  std::function<Status()> checkpointCallback_;
  bool writtenSinceOpen_ = false;
  // The header the file holds (read at open or written by the last flush); an older magic is
  // rewritten by the next flush.
  uint32_t fileTotalPages_ = 0;
  uint32_t fileFirstFree_ = 0;
  bool fileMagicOld_ = false;

  std::atomic<bool> checkpointInFlight_{false};
  std::mutex taskMu_;  // guards checkpointTask_
  std::thread checkpointTask_;
};

}  // namespace korvex
