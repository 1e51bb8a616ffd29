#include "base/striped_counter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace korvex {
namespace {

// More threads than stripes, so that some share one: every increment is counted once.
TEST(StripedCounterTest, CountsEveryIncrementOfEveryThread) {
  StripedCounter counter;
  constexpr int kThreads = 24;
  constexpr int kEach = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < kEach; ++i) counter.fetch_add(t % 2 == 0 ? 1 : 2);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(counter.load(), int64_t{kEach} * (kThreads / 2) * 3);
}

}  // namespace
}  // namespace korvex
