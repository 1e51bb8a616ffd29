#include "storage/page_pool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace korvex {
namespace {

constexpr size_t kBlockBytes = size_t(2) << 20;  // one huge page
constexpr size_t kSlotsPerBlock = kBlockBytes / kPagePoolSlotBytes;
static_assert(kPagePoolSlotBytes % 64 == 0, "slots keep images on cache-line boundaries");

class PagePool {
 public:
  void* take() {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      void* slot = free_.back();
      free_.pop_back();
      return slot;
    }
    if (nextSlot_ == kSlotsPerBlock) {
      void* block = std::aligned_alloc(kBlockBytes, kBlockBytes);
      if (block == nullptr) throw std::bad_alloc();
      // Only advice: where huge pages are off, the block is served by small pages as before.
      (void)::madvise(block, kBlockBytes, MADV_HUGEPAGE);
      block_ = static_cast<char*>(block);
      nextSlot_ = 0;
      // Every slot given back fits the list without it growing under the lock's holders later.
      free_.reserve(free_.capacity() + kSlotsPerBlock);
    }
    return block_ + kPagePoolSlotBytes * nextSlot_++;
  }

  void give(void* slot) noexcept {
    std::lock_guard lock(mu_);
    free_.push_back(slot);  // never grows: room for every slot was reserved with its block
  }

 private:
  std::mutex mu_;  // guards the fields below
  std::vector<void*> free_;
  char* block_ = nullptr;
  size_t nextSlot_ = kSlotsPerBlock;  // the current block is used up: the next take gets one
};

// Images can be given back by threads that end after static destructors have run: the pool
// lives as long as the process.
PagePool& pool() {
  static PagePool* p = new PagePool();
  return *p;
}

}  // namespace

void* pagePoolTake() { return pool().take(); }
void pagePoolGive(void* slot) noexcept { pool().give(slot); }

}  // namespace korvex
