// A cancellation wakes a thread that waits on the token, however the two race: the canceller
// takes no lock when nobody waits, so a lost wake-up would leave the waiter asleep for its whole
// (here hour-long) wait, and the test would run into its time limit.
#include "base/cancel_token.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace korvex {
namespace {

TEST(CancelTokenTest, CancelWakesAWaiterHoweverTheyRace) {
  EXPECT_FALSE(CancelToken().waitFor(std::chrono::milliseconds(0)));
  for (int round = 0; round < 2000; ++round) {
    CancelToken token;
    bool woken = false;
    std::thread waiter([&] { woken = token.waitFor(std::chrono::hours(1)); });
    if (round % 2 == 0) std::this_thread::yield();
    token.cancel();
    waiter.join();
    ASSERT_TRUE(woken) << round;
  }
  CancelToken already;
  already.cancel();
  EXPECT_TRUE(already.waitFor(std::chrono::hours(1)));
}

}  // namespace
}  // namespace korvex
