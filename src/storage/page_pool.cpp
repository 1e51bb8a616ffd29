#include "storage/page_pool.h"

#include <sys/mman.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Linux 6.1 has the request; the C library's headers name it only from glibc 2.37 on.
#if defined(__linux__) && !defined(MADV_COLLAPSE)
#define MADV_COLLAPSE 25
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KVX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KVX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KVX_POISON(p, n) ((void)(p), (void)(n))
#define KVX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace korvex {
namespace {

// A chunk is 2 MiB aligned to its size: its first kImages pages are images, the rest holds a line
// of reference counts for each image and the chunk's own header.
constexpr size_t kChunkBytes = kPagePoolChunkBytes;
constexpr size_t kImages = 504;
constexpr size_t kCountsBytes = 64;
constexpr size_t kCountsAt = kImages * kPageSize;
constexpr size_t kHeaderAt = kCountsAt + kImages * kCountsBytes;

// Where a chunk stands on the way to being backed by one huge page (see Pool::collapseLoop).
enum class HugeStep : uint8_t { NotAsked, Queued, Asked };

struct Chunk {
  Chunk* prev = nullptr;  // neighbours in the pool's list of partly used or of empty chunks
  Chunk* next = nullptr;
  size_t freeCount = kImages;
  uint64_t freeBits[(kImages + 63) / 64] = {};
  std::chrono::steady_clock::time_point emptySince;
  HugeStep huge = HugeStep::NotAsked;

  uint8_t* base() { return reinterpret_cast<uint8_t*>(this) - kHeaderAt; }
  PageImage* image(size_t i) { return reinterpret_cast<PageImage*>(base() + i * kPageSize); }
  void* counts(size_t i) { return base() + kCountsAt + i * kCountsBytes; }
  static Chunk* of(const void* p) {
    const auto at = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(kChunkBytes - 1);
    return reinterpret_cast<Chunk*>(at + kHeaderAt);
  }
  size_t slotOfCounts(const void* counts) {
    return size_t(static_cast<const uint8_t*>(counts) - (base() + kCountsAt)) / kCountsBytes;
  }
};
static_assert(kHeaderAt + sizeof(Chunk) <= kChunkBytes);

// A doubly linked list of chunks through their headers; the front is the most recently added.
struct ChunkList {
  Chunk* front = nullptr;
  Chunk* back = nullptr;

  void pushFront(Chunk* c) {
    c->prev = nullptr;
    c->next = front;
    (front != nullptr ? front->prev : back) = c;
    front = c;
  }
  void remove(Chunk* c) {
    (c->prev != nullptr ? c->prev->next : front) = c->next;
    (c->next != nullptr ? c->next->prev : back) = c->prev;
    c->prev = c->next = nullptr;
  }
};

// An empty chunk goes back to the system once it has stayed empty this long. Giving it back at
// once would map and clear a fresh chunk whenever the images in use swing across a chunk's worth,
// as those of a write transaction or of a scan bigger than the cache do; keeping it for good
// would hold the memory of a burst (a bulk load's page copies) after the burst.
constexpr auto kEmptyChunkKeep = std::chrono::seconds(10);

// Full chunks are collapsed only once no chunk has been mapped for this long. A collapse copies
// the chunk into a fresh huge page, and every access to its images waits until the copy is done:
// during a bulk load, which maps a chunk every few milliseconds and reads back the pages it wrote
// at commit, those waits (and the clearing of fresh huge pages on a virtual machine whose host
// backs memory lazily) cost more than the loads gain.
constexpr auto kQuietBeforeCollapse = std::chrono::seconds(1);

// Asks the system to back a chunk by one huge page. False when it does not know the request (a
// kernel before 6.1), so that no other chunk asks again; a refusal for want of a free huge page
// is left at that.
bool askHugePage(uint8_t* base) {
#ifdef MADV_COLLAPSE
  return ::madvise(base, kChunkBytes, MADV_COLLAPSE) == 0 || errno != EINVAL;
#else
  (void)base;
  return false;
#endif
}

// Lock order: the pool's mutex is a leaf; nothing is called while it is held but mmap and munmap.
class Pool {
 public:
  struct Slot {
    Chunk* chunk;
    size_t index;
  };

  Slot take() {
    std::unique_lock lock(mu_);
    // Partly used chunks fill first, so that the empty ones stay empty and can age out; of
    // these, the one emptied last is taken.
    Chunk* c = partial_.front;
    if (c == nullptr) {
      c = empty_.front != nullptr ? empty_.front : mapChunk();
      if (c == empty_.front) empty_.remove(c);
      partial_.pushFront(c);
    }
    size_t word = 0;
    while (c->freeBits[word] == 0) ++word;
    const size_t index = word * 64 + size_t(std::countr_zero(c->freeBits[word]));
    c->freeBits[word] &= c->freeBits[word] - 1;
    bool startCollapser = false;
    if (--c->freeCount == 0) {
      partial_.remove(c);
      if (c->huge == HugeStep::NotAsked && hugePagesKnown_) {
        c->huge = HugeStep::Queued;
        toCollapse_.push_back(c);
        collapseReady_.notify_one();
        startCollapser = !collapserStarted_;
        collapserStarted_ = true;
      }
    }
    ++used_;
    KVX_UNPOISON(c->image(index), kPageSize);
    KVX_UNPOISON(c->counts(index), kCountsBytes);
    lock.unlock();
    // Never joined, as the pool is never destroyed.
    if (startCollapser) std::thread([this] { collapseLoop(); }).detach();
    return {c, index};
  }

  void give(Slot s) {
    KVX_POISON(s.chunk->image(s.index), kPageSize);
    KVX_POISON(s.chunk->counts(s.index), kCountsBytes);
    std::lock_guard lock(mu_);
    Chunk* c = s.chunk;
    c->freeBits[s.index / 64] |= uint64_t(1) << (s.index % 64);
    --used_;
    if (c->freeCount++ == 0) partial_.pushFront(c);
    if (c->freeCount < kImages) return;
    partial_.remove(c);
    const auto now = std::chrono::steady_clock::now();
    c->emptySince = now;
    empty_.pushFront(c);
    // The back of the list has been empty longest. A chunk still queued for its huge page stays
    // mapped until the request is done.
    while (empty_.back != nullptr && now - empty_.back->emptySince > kEmptyChunkKeep &&
           empty_.back->huge != HugeStep::Queued) {
      Chunk* old = empty_.back;
      empty_.remove(old);
      // The range may be mapped again by anyone: it must not stay marked as freed slots.
      KVX_UNPOISON(old->base(), kHeaderAt);
      ::munmap(old->base(), kChunkBytes);
      --mapped_;
    }
  }

  PagePoolStats stats() {
    std::lock_guard lock(mu_);
    return {mapped_, used_, toCollapse_.size() + (collapsing_ ? 1 : 0)};
  }

 private:
  // The images of the cache lie all over its chunks, so a lookup usually lands on a memory page
  // the processor has no address translation cached for, and waits for a walk of the page tables
  // (on a virtual machine, of two sets of them) before the image's first line can come. One
  // translation covers a whole chunk once it is backed by a huge page. Huge pages are not asked
  // for at mapping time (see mapChunk): a chunk is collapsed into one on this thread, after all
  // its slots have been handed out and once the pool has mapped nothing for a while. The system
  // copies its pages into the huge one while the images stay in use.
  void collapseLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      collapseReady_.wait(lock, [this] { return !toCollapse_.empty(); });
      const auto quietFrom = lastMapped_ + kQuietBeforeCollapse;
      if (std::chrono::steady_clock::now() < quietFrom) {
        collapseReady_.wait_until(lock, quietFrom);
        continue;
      }
      Chunk* c = toCollapse_.back();
      toCollapse_.pop_back();
      collapsing_ = true;
      lock.unlock();
      const bool known = askHugePage(c->base());
      lock.lock();
      collapsing_ = false;
      c->huge = HugeStep::Asked;
      if (!known) {
        hugePagesKnown_ = false;
        for (Chunk* q : toCollapse_) q->huge = HugeStep::Asked;
        toCollapse_.clear();
      }
    }
  }

  // A chunk aligned to its size, so that an image finds its chunk by masking its address. The
  // mapping asks for twice the size and gives back what lies outside the aligned part.
  Chunk* mapChunk() {
    void* raw = ::mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kChunkBytes - 1) & ~uintptr_t(kChunkBytes - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + 2 * kChunkBytes;
    if (end > aligned + kChunkBytes) ::munmap(reinterpret_cast<void*>(aligned + kChunkBytes), end - aligned - kChunkBytes);
    auto* base = reinterpret_cast<uint8_t*>(aligned);
    // No huge page is asked for here: each new chunk's first touch would then cost a whole huge
    // page's clearing at once, which on a virtual machine whose host backs memory lazily made a
    // bulk load half as slow again. Full chunks are collapsed later instead (see collapseLoop).
    auto* c = new (base + kHeaderAt) Chunk();
    for (size_t i = 0; i < kImages; ++i) c->freeBits[i / 64] |= uint64_t(1) << (i % 64);
    KVX_POISON(base, kHeaderAt);
    ++mapped_;
    lastMapped_ = std::chrono::steady_clock::now();
    return c;
  }

  std::mutex mu_;
  ChunkList partial_;  // chunks with both used and free slots
  ChunkList empty_;    // chunks with no image in use, the one emptied last in front
  size_t mapped_ = 0;
  size_t used_ = 0;
  std::condition_variable collapseReady_;
  std::vector<Chunk*> toCollapse_;  // full chunks waiting for their huge page, each Queued
  bool collapsing_ = false;         // a Queued chunk is being collapsed without the lock
  std::chrono::steady_clock::time_point lastMapped_;
  bool collapserStarted_ = false;
  bool hugePagesKnown_ = true;
};

// Never destroyed: images may outlive every static of the program.
Pool& pool() {
  static Pool* const p = new Pool();
  return *p;
}

// The reference counts of an image are built in its slot's line of counts; destroying them (after
// the last reference, weak ones included) hands the whole slot back. The image itself needs no
// destruction, so its deleter does nothing: the slot must not return to the pool while the counts
// are still being updated.
template <class T>
struct CountsInSlot {
  using value_type = T;
  void* counts;

  explicit CountsInSlot(void* c) : counts(c) {}
  template <class U>
  CountsInSlot(const CountsInSlot<U>& other) : counts(other.counts) {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    static_assert(sizeof(T) <= kCountsBytes && alignof(T) <= kCountsBytes, "the counts outgrow their line");
    if (n != 1) throw std::bad_alloc();
    return static_cast<T*>(counts);
  }
  void deallocate(T* p, size_t) {
    Chunk* c = Chunk::of(p);
    pool().give({c, c->slotOfCounts(p)});
  }
  template <class U>
  bool operator==(const CountsInSlot<U>& other) const {
    return counts == other.counts;
  }
};

struct KeepImage {
  void operator()(PageImage*) const {}
};

PageBuf wrap(Pool::Slot s) {
  return PageBuf(s.chunk->image(s.index), KeepImage{}, CountsInSlot<PageImage>(s.chunk->counts(s.index)));
}

}  // namespace

PageBuf newPageBuf() {
  const Pool::Slot s = pool().take();
  std::memset(s.chunk->image(s.index)->data(), 0, kPageSize);
  return wrap(s);
}

PageBuf copyPage(const PageImage& src) {
  const Pool::Slot s = pool().take();
  std::memcpy(s.chunk->image(s.index)->data(), src.data(), kPageSize);
  return wrap(s);
}

PagePoolStats pagePoolStats() { return pool().stats(); }

}  // namespace korvex
