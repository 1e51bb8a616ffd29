// Where page images live. The cache holds thousands of images and a read of many rows visits
// them in no particular order: spread over the heap's small pages, nearly every visit also
// missed the processor's address-translation cache. The pool carves images out of 2 MiB blocks
// the kernel is asked to back with huge pages, so that a few translations cover the whole cache.
#pragma once

#include <cstddef>
#include <new>

namespace korvex {

// The room of one pooled allocation: an image and its shared owner's counters.
inline constexpr size_t kPagePoolSlotBytes = 4096 + 128;

// Takes a slot (throws std::bad_alloc when the system has no memory left, as operator new does);
// gives one back. Thread-safe. Slots given back are reused; blocks stay with the process.
void* pagePoolTake();
void pagePoolGive(void* slot) noexcept;

// The allocator page images are made with (std::allocate_shared). An allocation larger than a
// slot, which no image makes, goes to operator new.
template <class T>
struct PagePoolAllocator {
  using value_type = T;
  PagePoolAllocator() = default;
  template <class U>
  PagePoolAllocator(const PagePoolAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n * sizeof(T) > kPagePoolSlotBytes || alignof(T) > 64) return static_cast<T*>(::operator new(n * sizeof(T)));
    return static_cast<T*>(pagePoolTake());
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) > kPagePoolSlotBytes || alignof(T) > 64) {
      ::operator delete(p);
      return;
    }
    pagePoolGive(p);
  }
  template <class U>
  bool operator==(const PagePoolAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace korvex
