// Runs each task on a thread of its own, reusing the threads of finished tasks.
//
// Tasks never queue behind one another: a task that waits (for a lock another task holds, for a
// client) cannot hold up the next one, as it could in a fixed-size pool. What is saved is the
// creation and teardown of a thread per task, which dominates short tasks such as a point query
// or a keep-alive connection's life. A finished thread waits for the next task while fewer than
// `maxIdle` threads wait; beyond that it ends.
//
// The runner may be destroyed while tasks run: running tasks finish on their threads, which then
// end, and waiting threads end at once. Tasks are never run after destruction began unless they
// were already handed over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"

namespace korvex {

class TaskRunner {
 public:
  using Task = std::move_only_function<void()>;

  explicit TaskRunner(size_t maxIdle = 32);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Hands the task to a waiting thread, or starts a new one. Fails (and the task is dropped
  // without running) only when no thread can be started.
  Status run(Task task);

  // Threads waiting for a task (for tests and metrics).
  size_t idleThreads() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable wake;
    std::deque<Task> handed;  // tasks given to waiting threads, not yet picked up
    size_t waiting = 0;       // threads waiting in the pool, counting those woken for `handed`
    size_t maxIdle = 0;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<State>& state, Task first);

  std::shared_ptr<State> state_;
};

}  // namespace korvex
