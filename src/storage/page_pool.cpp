#include "storage/page_pool.h"

#include <sys/mman.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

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

struct Chunk {
  Chunk* prev = nullptr;  // neighbours in the pool's list of partly used or of empty chunks
  Chunk* next = nullptr;
  size_t freeCount = kImages;
  uint64_t freeBits[(kImages + 63) / 64] = {};
  std::chrono::steady_clock::time_point emptySince;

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

// Chunks kept mapped and backed by a huge page ahead of need, once the pool has mapped this many
// (a process whose cache stays small never prepares any).
constexpr size_t kSpareChunks = 2;
constexpr size_t kChunksBeforeSpares = 4;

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
    bool startPreparing = false;
    if (c == nullptr) {
      if (empty_.front != nullptr) {
        c = empty_.front;
        empty_.remove(c);
      } else if (!spare_.empty()) {
        c = spare_.back();
        spare_.pop_back();
        spareTaken_.notify_one();
      } else {
        c = mapChunk(false);
        ++mapped_;
        if (!preparerStarted_ && mapped_ >= kChunksBeforeSpares) preparerStarted_ = startPreparing = true;
      }
      partial_.pushFront(c);
    }
    size_t word = 0;
    while (c->freeBits[word] == 0) ++word;
    const size_t index = word * 64 + size_t(std::countr_zero(c->freeBits[word]));
    c->freeBits[word] &= c->freeBits[word] - 1;
    if (--c->freeCount == 0) partial_.remove(c);
    ++used_;
    KVX_UNPOISON(c->image(index), kPageSize);
    KVX_UNPOISON(c->counts(index), kCountsBytes);
    if (startPreparing) {
      lock.unlock();
      startPreparer();
    }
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
    // The back of the list has been empty longest.
    while (empty_.back != nullptr && now - empty_.back->emptySince > kEmptyChunkKeep) {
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
    return {mapped_, used_, spare_.size()};
  }

 private:
  // A lookup lands on an image anywhere in the cache, usually on a memory page the processor has
  // no address translation cached for, and waits for a walk of the page tables (on a virtual
  // machine, of two sets of them) before the image's first line can come. A chunk backed by one
  // huge page needs one translation for all its images. Asking for it costs the clearing of the
  // whole huge page at its first touch, which on a virtual machine whose host backs memory
  // lazily takes milliseconds: a bulk load that met it at each new chunk ran half as slow again.
  // So this thread prepares a few chunks ahead and touches them, and a chunk needed when none
  // is ready is mapped at once with small pages. (Collapsing chunks in use into huge pages
  // instead held the process's address-space lock while copying, stalling every thread.)
  void prepareLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      spareTaken_.wait(lock, [this] { return spare_.size() < kSpareChunks; });
      lock.unlock();
      Chunk* c = nullptr;
      try {
        c = mapChunk(true);
      } catch (const std::bad_alloc&) {
        return;  // out of address space: chunks are mapped as needed from now on
      }
      lock.lock();
      spare_.push_back(c);
      ++mapped_;
    }
  }
  // Never joined, as the pool is never destroyed. Without it, chunks are mapped as needed.
  void startPreparer() {
    try {
      std::thread([this] { prepareLoop(); }).detach();
    } catch (const std::system_error&) {
    }
  }

  // A chunk aligned to its size, so that an image finds its chunk by masking its address. The
  // mapping asks for twice the size and gives back what lies outside the aligned part.
  // With `huge`, the chunk is asked to be one huge page and touched, without the pool's lock.
  Chunk* mapChunk(bool huge) {
    void* raw = ::mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kChunkBytes - 1) & ~uintptr_t(kChunkBytes - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + 2 * kChunkBytes;
    if (end > aligned + kChunkBytes) ::munmap(reinterpret_cast<void*>(aligned + kChunkBytes), end - aligned - kChunkBytes);
    auto* base = reinterpret_cast<uint8_t*>(aligned);
    if (huge) {
#ifdef MADV_HUGEPAGE
      ::madvise(base, kChunkBytes, MADV_HUGEPAGE);
#endif
    }
    auto* c = new (base + kHeaderAt) Chunk();
    for (size_t i = 0; i < kImages; ++i) c->freeBits[i / 64] |= uint64_t(1) << (i % 64);
    KVX_POISON(base, kHeaderAt);
    return c;
  }

  std::mutex mu_;
  ChunkList partial_;  // chunks with both used and free slots
  ChunkList empty_;    // chunks with no image in use, the one emptied last in front
  std::vector<Chunk*> spare_;  // chunks prepared by prepareLoop, none of them in a list
  std::condition_variable spareTaken_;
  bool preparerStarted_ = false;
  size_t mapped_ = 0;
  size_t used_ = 0;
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
