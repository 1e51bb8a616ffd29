#include "auth/login_limiter.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

using namespace std::chrono_literals;

TEST(LoginLimiterTest, BurstThenOneTokenPerSixSeconds) {
  LoginLimiter limiter(10);
  const auto t0 = LoginLimiter::Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limiter.allowAt("1.2.3.4", t0 + i * 10ms)) << i;
  EXPECT_FALSE(limiter.allowAt("1.2.3.4", t0 + 100ms));
  // A refused attempt takes nothing: the next token still arrives six seconds after the first try.
  EXPECT_FALSE(limiter.allowAt("1.2.3.4", t0 + 5s));
  EXPECT_TRUE(limiter.allowAt("1.2.3.4", t0 + 6100ms));
  EXPECT_FALSE(limiter.allowAt("1.2.3.4", t0 + 6200ms));
  // Other addresses have buckets of their own.
  EXPECT_TRUE(limiter.allowAt("5.6.7.8", t0 + 6200ms));
}

TEST(LoginLimiterTest, RefundsGiveBackWhatSuccessfulLoginsTook) {
  LoginLimiter limiter(10);
  const auto t0 = LoginLimiter::Clock::now();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(limiter.allowAt("a", t0)) << i;
    limiter.Refund("a");
  }
  limiter.Refund("unknown");  // no bucket: nothing happens
  EXPECT_EQ(limiter.bucketCount(), 1u);
}

TEST(LoginLimiterTest, RatesBelowOneMeanTenAndLargeRatesAllowLargeBursts) {
  const auto t0 = LoginLimiter::Clock::now();
  struct Case {
    double perMinute;
    int burst;
  };
  for (Case c : {Case{0, 10}, Case{-3, 10}, Case{600, 600}}) {
    LoginLimiter limiter(c.perMinute);
    for (int i = 0; i < c.burst; ++i) ASSERT_TRUE(limiter.allowAt("k", t0)) << c.perMinute << " " << i;
    EXPECT_FALSE(limiter.allowAt("k", t0)) << c.perMinute;
  }
  LoginLimiter fast(600);
  for (int i = 0; i < 600; ++i) fast.allowAt("k", t0);
  EXPECT_TRUE(fast.allowAt("k", t0 + 101ms));  // 10 per second
}

TEST(LoginLimiterTest, EmptyKeyAlwaysRefused) {
  LoginLimiter limiter(10);
  EXPECT_FALSE(limiter.Allow(""));
  EXPECT_EQ(limiter.bucketCount(), 0u);
}

TEST(LoginLimiterTest, IdleBucketsAreSwept) {
  LoginLimiter limiter(10);
  const auto t0 = LoginLimiter::Clock::now();
  for (int i = 0; i < 10; ++i) limiter.allowAt("gone", t0);
  limiter.allowAt("back", t0 + 11min);
  EXPECT_EQ(limiter.bucketCount(), 2u);
  // 31 minutes after its last attempt the idle bucket goes at the next sweep; the active one stays.
  EXPECT_TRUE(limiter.allowAt("back", t0 + 31min));
  EXPECT_EQ(limiter.bucketCount(), 1u);
  EXPECT_TRUE(limiter.allowAt("gone", t0 + 31min));  // starts full again
}

}  // namespace
}  // namespace korvex
