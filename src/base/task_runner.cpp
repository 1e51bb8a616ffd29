#include "base/task_runner.h"
#include "base/thread_exit.h"

#include <system_error>
#include <thread>

namespace korvex {

TaskRunner::TaskRunner(size_t maxIdle) : state_(std::make_shared<State>()) { state_->maxIdle = maxIdle; }

TaskRunner::~TaskRunner() {
  std::lock_guard lock(state_->mu);
  state_->stopping = true;
  state_->wake.notify_all();
}

Status TaskRunner::run(Task task) {
  bool handed = false;
  {
    std::lock_guard lock(state_->mu);
    // A waiting thread not yet claimed by an earlier hand-over takes it.
    if (state_->waiting > state_->handed.size()) {
      state_->handed.push_back(std::move(task));
      handed = true;
    }
  }
  // Woken after the lock is released, so that the thread does not wake only to block on it.
  if (handed) {
    state_->wake.notify_one();
    return {};
  }
  try {
    std::thread(work, state_, std::move(task)).detach();
  } catch (const std::system_error& e) {
    return fail(Error(std::string("start task: ") + e.what()));
  }
  return {};
}

size_t TaskRunner::idleThreads() const {
  std::lock_guard lock(state_->mu);
  return state_->waiting - state_->handed.size();
}

void TaskRunner::work(const std::shared_ptr<State>& state, Task task) {
  for (;;) {
    task();
    task = nullptr;  // whatever the task holds is released before the thread waits
    std::unique_lock lock(state->mu);
    if (state->stopping || state->waiting >= state->maxIdle) break;
    ++state->waiting;
    state->wake.wait(lock, [&] { return state->stopping || !state->handed.empty(); });
    --state->waiting;
    if (state->handed.empty()) break;  // stopping
    task = std::move(state->handed.front());
    state->handed.pop_front();
  }
  // The owner does not wait for its threads to end, so the process may be exiting already.
  releaseThreadCryptoState();
}

}  // namespace korvex
