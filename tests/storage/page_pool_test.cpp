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

TEST(PagePoolTest, FullChunksKeepTheirImagesWhileCollapsedIntoHugePages) {
  // Images written before and while their chunks are collapsed read back unchanged once every
  // request is done, and the chunks still hand out and take back slots afterwards.
  std::vector<PageBuf> held;
  auto fill = [](PageImage& image, size_t i) {
    for (size_t at = 0; at < kPageSize; at += 8) std::memcpy(image.data() + at, &i, sizeof i);
  };
  for (size_t i = 0; i < kMany; ++i) {
    held.push_back(newPageBuf());
    fill(*held.back(), i);
  }
  for (int waited = 0; pagePoolStats().hugeQueue > 0 && waited < 10000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(pagePoolStats().hugeQueue, 0u);
  PageImage expected;
  for (size_t i = 0; i < kMany; ++i) {
    fill(expected, i);
    ASSERT_EQ(*held[i], expected) << i;
  }
  for (size_t i = 0; i < kMany; i += 2) held[i].reset();
  for (size_t i = 0; i < kMany; i += 2) held[i] = copyPage(expected);
  for (size_t i = 0; i < kMany; i += 2) ASSERT_EQ(*held[i], expected) << i;
}

}  // namespace
}  // namespace korvex
