#include "storage/page_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "storage/page.h"

namespace korvex {
namespace {

// More slots than one block holds: every slot is its own, on a cache-line boundary, and slots
// given back are the ones handed out next.
TEST(PagePoolTest, SlotsAreDistinctAlignedAndReused) {
  constexpr size_t kSlots = 1200;
  std::vector<void*> taken;
  std::set<void*> seen;
  for (size_t i = 0; i < kSlots; ++i) {
    void* slot = pagePoolTake();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 64, 0u);
    std::memset(slot, int(i & 0xFF), kPagePoolSlotBytes);
    taken.push_back(slot);
    seen.insert(slot);
  }
  EXPECT_EQ(seen.size(), kSlots);
  for (size_t i = 0; i < kSlots; ++i) {
    EXPECT_EQ(static_cast<unsigned char*>(taken[i])[kPagePoolSlotBytes - 1], i & 0xFF) << "slots overlap";
  }
  for (void* slot : taken) pagePoolGive(slot);
  for (size_t i = 0; i < kSlots; ++i) EXPECT_TRUE(seen.contains(taken[i] = pagePoolTake()));
  for (void* slot : taken) pagePoolGive(slot);
}

// A new image is all zeros even in a slot an earlier image filled.
TEST(PagePoolTest, NewImagesAreZeroedInReusedSlots) {
  for (int round = 0; round < 200; ++round) {
    PageBuf filled = newPageBuf();
    filled->fill(0xAB);
    PageBuf copy = copyPage(*filled);
    EXPECT_EQ((*copy)[kPageSize - 1], 0xAB);
    filled.reset();
    copy.reset();
    PageBuf fresh = newPageBuf();
    for (uint8_t b : *fresh) ASSERT_EQ(b, 0);
  }
}

// Threads taking and giving back at once never share a slot.
TEST(PagePoolTest, ThreadsNeverShareASlot) {
  std::vector<std::thread> threads;
  std::vector<int> clashes(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &clashes] {
      std::vector<uint64_t*> mine;
      for (int round = 0; round < 2000; ++round) {
        auto* slot = static_cast<uint64_t*>(pagePoolTake());
        slot[0] = uint64_t(t) << 32 | uint64_t(round);
        mine.push_back(slot);
        if (mine.size() == 16) {
          for (size_t k = 0; k < mine.size(); ++k) {
            if (mine[k][0] >> 32 != uint64_t(t)) ++clashes[t];
            pagePoolGive(mine[k]);
          }
          mine.clear();
        }
      }
      for (uint64_t* slot : mine) pagePoolGive(slot);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int c : clashes) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace korvex
