#include "base/task_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace korvex {
namespace {

// Generous bound on waits so that a broken runner fails the test instead of hanging it.
constexpr auto kTaskRunnerPatience = std::chrono::seconds(20);

TEST(TaskRunnerTest, ReusesTheThreadsOfFinishedTasks) {
  TaskRunner runner(4);
  std::mutex mu;
  std::set<std::thread::id> first, second;
  auto runBatch = [&](std::set<std::thread::id>& ids) {
    // Four tasks that all run at once, so that four threads are in use. The latches are shared
    // with the tasks: a task may still be inside count_down when the wait returns.
    auto together = std::make_shared<std::latch>(4);
    auto done = std::make_shared<std::latch>(4);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(runner.run([&mu, &ids, together, done] {
        together->arrive_and_wait();
        {
          std::lock_guard lock(mu);
          ids.insert(std::this_thread::get_id());
        }
        done->count_down();
      }));
    }
    done->wait();
  };
  runBatch(first);
  // The threads go back to waiting once their task has returned.
  const auto deadline = std::chrono::steady_clock::now() + kTaskRunnerPatience;
  while (runner.idleThreads() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(runner.idleThreads(), 4u);
  runBatch(second);
  EXPECT_EQ(first, second);
}

TEST(TaskRunnerTest, AWaitingTaskNeverHoldsUpTheNext) {
  TaskRunner runner(1);
  // The first task can only finish after the second has run: with queueing this would hang.
  auto secondRan = std::make_shared<std::promise<void>>();
  std::shared_future<void> secondDone = secondRan->get_future().share();
  auto firstResult = std::make_shared<std::promise<bool>>();
  std::future<bool> firstFuture = firstResult->get_future();
  ASSERT_TRUE(runner.run([secondDone, firstResult] {
    firstResult->set_value(secondDone.wait_for(kTaskRunnerPatience) == std::future_status::ready);
  }));
  ASSERT_TRUE(runner.run([secondRan] { secondRan->set_value(); }));
  EXPECT_TRUE(firstFuture.get());
}

TEST(TaskRunnerTest, RunningTasksFinishAfterTheRunnerIsGone) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> finishedFuture = finished->get_future();
  {
    TaskRunner runner(2);
    // An idle thread, and one that is busy when the runner goes.
    auto quick = std::make_shared<std::promise<void>>();
    std::future<void> quickDone = quick->get_future();
    ASSERT_TRUE(runner.run([quick] { quick->set_value(); }));
    quickDone.wait();
    ASSERT_TRUE(runner.run([released, finished] {
      released.wait();
      finished->set_value();
    }));
  }
  release.set_value();
  EXPECT_EQ(finishedFuture.wait_for(kTaskRunnerPatience), std::future_status::ready);
}

}  // namespace
}  // namespace korvex
