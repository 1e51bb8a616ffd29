/*
 * Checks the assertion macro and the lock-ownership helper. A failing KORVEX_ASSERT must abort
 * with the file, line, message and condition text. A holding one must evaluate its condition
 * exactly once. holdsLock must answer true only for a guard that currently owns the given mutex.
 */
#include "base/assert.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

namespace korvex {
namespace {

TEST(AssertDeathTest, BrokenInvariantAbortsWithPlaceAndWhat) {
  // The threadsafe style re-runs the test binary in the child, so the death does not depend on the
  // state of other threads in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int slots = 3;
  // The expected text places the source file and line first, then the message, then the condition
  // as written in parentheses.
  EXPECT_DEATH(KORVEX_ASSERT(slots < 2, "too many slots"),
               R"(assert_test\.cpp:[0-9]+: internal error: too many slots \(slots < 2 does not hold\))");
}

TEST(AssertTest, HoldingInvariantEvaluatesItsConditionOnce) {
  int evaluations = 0;
  // The pre-increment in the condition is a side effect, so the count shows the macro did not
  // evaluate its argument twice.
  KORVEX_ASSERT(++evaluations == 1, "counted once");
  EXPECT_EQ(evaluations, 1);
}

TEST(AssertTest, HoldsLockTellsTheGuardOfThisMutexFromOthers) {
  std::mutex mu;
  std::mutex other;
  std::shared_mutex shared;
  struct Case {
    const char* name;
    bool held;
  };
  std::unique_lock<std::mutex> unlocked(mu, std::defer_lock);
  std::unique_lock<std::mutex> locked(mu);
  std::unique_lock<std::mutex> otherLocked(other);
  std::shared_lock<std::shared_mutex> readLocked(shared);
  // Each entry is evaluated while all four guards are alive. The second entry is negated so that
  // every case should be true.
  const Case cases[] = {
      {"guard of this mutex", holdsLock(locked, mu)},
      {"guard of another mutex", !holdsLock(otherLocked, mu)},
      {"shared guard", holdsLock(readLocked, shared)},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.held) << c.name;
  // After unlock the same guard object, and a guard built with defer_lock, must both report false
  // even though they refer to this mutex.
  locked.unlock();
  EXPECT_FALSE(holdsLock(locked, mu)) << "released guard";
  EXPECT_FALSE(holdsLock(unlocked, mu)) << "deferred guard";
}

}  // namespace
}  // namespace korvex
