#include "storage/page_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace korvex {
namespace {

// More images than one chunk holds, so that every test crosses into a second chunk.
constexpr size_t kMany = 1500;

TEST(PagePoolTest, ImagesAreZeroedCopiedAndDistinctAcrossReuse) {
  std::vector<PageBuf> held;
  for (size_t i = 0; i < kMany; ++i) {
    held.push_back(newPageBuf());
    held.back()->fill(uint8_t(0xA5));
  }
  held.clear();  // the slots go back dirty

  std::set<const void*> seen;
  for (size_t i = 0; i < kMany; ++i) {
    PageBuf image = i % 2 ? newPageBuf() : copyPage(PageImage{});
    ASSERT_TRUE(std::all_of(image->begin(), image->end(), [](uint8_t b) { return b == 0; })) << i;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(image->data()) % kPageSize, 0u);
    ASSERT_TRUE(seen.insert(image->data()).second) << "two live images share a slot";
    held.push_back(std::move(image));
  }

  PageImage pattern;
  for (size_t i = 0; i < kPageSize; ++i) pattern[i] = uint8_t(i * 7);
  PageBuf copy = copyPage(pattern);
  EXPECT_EQ(*copy, pattern);
  // A reference held past its buffer keeps the image.
  PageRef kept = copy;
  copy.reset();
  EXPECT_EQ(*kept, pattern);
}

TEST(PagePoolTest, ImagesFreedOnOtherThreadsReturnAndEmptyChunksAreReleased) {
  const PagePoolStats before = pagePoolStats();
  constexpr int kThreads = 8;
  // Each thread takes images and hands half of them to the next thread, which drops them: an
  // image often dies on another thread than the one that took it.
  std::vector<std::vector<PageRef>> handed(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed] {
      std::mt19937 rng(t);
      std::vector<PageRef> mine;
      for (size_t i = 0; i < kMany; ++i) {
        PageBuf image = newPageBuf();
        (*image)[rng() % kPageSize] = uint8_t(t + 1);
        mine.push_back(std::move(image));
        if (rng() % 3 == 0) mine.erase(mine.begin() + long(rng() % mine.size()));
      }
      handed[t] = std::vector<PageRef>(mine.begin(), mine.begin() + long(mine.size() / 2));
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_GT(pagePoolStats().images, before.images);
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &handed] { handed[(t + 1) % kThreads].clear(); });
  }
  for (std::thread& th : threads) th.join();

  const PagePoolStats after = pagePoolStats();
  EXPECT_EQ(after.images, before.images);

  // The emptied chunks serve the next wave of images: taking as many again maps nothing new.
  std::vector<PageBuf> wave;
  for (size_t i = 0; i < kMany; ++i) wave.push_back(newPageBuf());
  EXPECT_EQ(pagePoolStats().chunks, after.chunks);
}

TEST(PagePoolTest, ChunksPreparedAheadServeImagesOnceThePoolHasGrown) {
  // Enough images for the pool to start preparing chunks ahead; the next ones come from them,
  // zeroed, distinct and holding what is written to them, while the preparing goes on.
  std::vector<PageBuf> held;
  auto fill = [](PageImage& image, size_t i) {
    for (size_t at = 0; at < kPageSize; at += 8) std::memcpy(image.data() + at, &i, sizeof i);
  };
  auto take = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      held.push_back(newPageBuf());
      ASSERT_TRUE(std::all_of(held.back()->begin(), held.back()->end(), [](uint8_t b) { return b == 0; }));
      fill(*held.back(), held.size());
    }
  };
  take(5 * 504);
  for (int waited = 0; pagePoolStats().spares == 0 && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GT(pagePoolStats().spares, 0u);
  take(4 * 504);
  std::set<const void*> seen;
  PageImage expected;
  for (size_t i = 0; i < held.size(); ++i) {
    ASSERT_TRUE(seen.insert(held[i]->data()).second) << "two live images share a slot";
    fill(expected, i + 1);
    ASSERT_EQ(*held[i], expected) << i;
  }
}

}  // namespace
}  // namespace korvex
