#include "engine/tx_lock.h"

#include <gtest/gtest.h>

#include "base/cancel_token.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kTxLockTestShort{50};
constexpr seconds kTxLockTestLong{30};

// Waits (without any time limit of its own) until `n` callers queue for the slot.
void txLockAwaitWaiters(const TxLock& lock, size_t n) {
  while (lock.waiters() != n) std::this_thread::yield();
}

// True when the slot is free right now: a zero-timeout gate takes only a free slot.
bool txLockIsFree(TxLock& lock) {
  auto gate = lock.GateWrite(milliseconds(0));
  return gate.has_value();
}

TEST(TxLockTest, TimeoutFailsWithTheWaitedDuration) {
  TxLock lock;
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", kTxLockTestShort));

  auto other = lock.AcquireTxWrite("bbbb000000000002", kTxLockTestShort);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "database is locked by another write transaction (waited 50ms)");

  auto gate = lock.GateWrite(milliseconds(1500));
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().message(),
            "database is locked by another write transaction (waited 1.5s)");

  auto now = lock.GateWrite(milliseconds(0));
  ASSERT_FALSE(now);
  EXPECT_EQ(now.error().message(), "database is locked by another write transaction (waited 0s)");

  // A failed wait holds nothing and leaves no waiter behind.
  EXPECT_EQ(lock.waiters(), 0u);
  lock.ReleaseTxWrite("aaaa000000000001");
  EXPECT_TRUE(txLockIsFree(lock));
}

TEST(TxLockTest, WaitersGetTheSlotInArrivalOrder) {
  TxLock lock;
  auto first = lock.GateWrite(kTxLockTestShort);
  ASSERT_TRUE(first);

  std::mutex orderMu;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      // Alternate both kinds of holder: they share one queue.
      if (i % 2 == 0) {
        std::string owner = "000000000000000" + std::to_string(i);
        ASSERT_TRUE(lock.AcquireTxWrite(owner, kTxLockTestLong));
        { std::lock_guard g(orderMu); order.push_back(i); }
        lock.ReleaseTxWrite(owner);
      } else {
        auto gate = lock.GateWrite(kTxLockTestLong);
        ASSERT_TRUE(gate);
        std::lock_guard g(orderMu);
        order.push_back(i);
      }
    });
    txLockAwaitWaiters(lock, static_cast<size_t>(i) + 1);
  }
  first->release();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(txLockIsFree(lock));
}

TEST(TxLockTest, TimedOutWaiterDoesNotBlockThoseBehindIt) {
  TxLock lock;
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", kTxLockTestShort));

  bool impatientFailed = false;
  std::thread impatient([&] {
    impatientFailed = !lock.GateWrite(kTxLockTestShort).has_value();
  });
  txLockAwaitWaiters(lock, 1);
  bool patientGot = false;
  std::thread patient([&] {
    patientGot = lock.AcquireTxWrite("cccc000000000003", kTxLockTestLong).has_value();
  });
  impatient.join();
  EXPECT_TRUE(impatientFailed);
  txLockAwaitWaiters(lock, 1);

  lock.ReleaseTxWrite("aaaa000000000001");
  patient.join();
  EXPECT_TRUE(patientGot);
  EXPECT_FALSE(txLockIsFree(lock));
  lock.ReleaseTxWrite("cccc000000000003");
  EXPECT_TRUE(txLockIsFree(lock));
}

TEST(TxLockTest, SameOwnerReentersWithoutCount) {
  TxLock lock;
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", kTxLockTestShort));
  // Succeeds at once even with no time to wait.
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", milliseconds(0)));
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", milliseconds(0)));
  lock.ReleaseTxWrite("aaaa000000000001");
  EXPECT_TRUE(txLockIsFree(lock));
}

TEST(TxLockTest, OnlyTheOwnerReleases) {
  TxLock lock;
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", kTxLockTestShort));
  lock.ReleaseTxWrite("bbbb000000000002");
  EXPECT_FALSE(txLockIsFree(lock));
  lock.ReleaseTxWrite("aaaa000000000001");
  EXPECT_TRUE(txLockIsFree(lock));
  // A second release by the former owner must not free somebody else's hold.
  auto gate = lock.GateWrite(kTxLockTestShort);
  ASSERT_TRUE(gate);
  lock.ReleaseTxWrite("aaaa000000000001");
  EXPECT_FALSE(txLockIsFree(lock));
}

TEST(TxLockTest, OwnerReleaseDoesNothingWhileGateHolds) {
  TxLock lock;
  auto gate = lock.GateWrite(kTxLockTestShort);
  ASSERT_TRUE(gate);
  lock.ReleaseTxWrite("aaaa000000000001");
  EXPECT_FALSE(txLockIsFree(lock));
  // The gate is anonymous: no owner can slip in as if it were the holder.
  EXPECT_FALSE(lock.AcquireTxWrite("aaaa000000000001", milliseconds(0)));
  gate->release();
  EXPECT_TRUE(txLockIsFree(lock));
}

TEST(TxLockTest, GateIsNotReentrant) {
  TxLock lock;
  {
    auto gate = lock.GateWrite(kTxLockTestShort);
    ASSERT_TRUE(gate);
    EXPECT_FALSE(lock.GateWrite(kTxLockTestShort));
  }
  // A session inside its transaction that asks for the gate waits for itself.
  ASSERT_TRUE(lock.AcquireTxWrite("aaaa000000000001", kTxLockTestShort));
  EXPECT_FALSE(lock.GateWrite(kTxLockTestShort));
  lock.ReleaseTxWrite("aaaa000000000001");
  EXPECT_TRUE(txLockIsFree(lock));
}

TEST(TxLockTest, GateReleasesExactlyOnce) {
  TxLock lock;
  auto first = lock.GateWrite(kTxLockTestShort);
  ASSERT_TRUE(first);
  WriteGate moved = std::move(*first);
  first->release();  // moved-from: holds nothing
  EXPECT_FALSE(txLockIsFree(lock));
  moved.release();
  EXPECT_FALSE(moved.holds());

  auto second = lock.GateWrite(kTxLockTestShort);
  ASSERT_TRUE(second);
  moved.release();  // already released: must not free the second holder's slot
  EXPECT_FALSE(txLockIsFree(lock));

  // Assigning over a holding gate frees what it held.
  *second = WriteGate();
  EXPECT_TRUE(txLockIsFree(lock));
}

// A waiter whose statement's client has gone leaves the queue at once with "query cancelled",
// long before its timeout, and the slot stays with its holder.
TEST(TxLockTest, WaiterWhoseClientHasGoneLeavesTheQueue) {
  TxLock lock;
  auto held = lock.GateWrite(kTxLockTestShort);
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> clientGone{false};
  Status waited;
  std::thread waiter([&] {
    CancelScope scope([&] { return clientGone.load(); }, CancelScope::Stops::WaitsOnly);
    auto gate = lock.GateWrite(std::chrono::hours(1));
    waited = gate ? Status() : Status(fail(gate.error()));
  });
  txLockAwaitWaiters(lock, 1);
  clientGone = true;
  waiter.join();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message(), "query cancelled");
  EXPECT_EQ(lock.waiters(), 0u);
  EXPECT_FALSE(txLockIsFree(lock));
  held->release();
  EXPECT_TRUE(txLockIsFree(lock));
}

}  // namespace
}  // namespace korvex
