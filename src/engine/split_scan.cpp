#include "engine/split_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_token.h"
#include "base/task_runner.h"

namespace korvex {
namespace {

// How often the waiting caller looks at its statement's cancellation.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

// Lock order: `mu` is the only lock, held only to count finished runs and keep their failures.
struct Shared {
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::condition_variable done;
  size_t finished = 0;  // guarded by mu
  Status first;         // guarded by mu: the first failure
};

// The processors the process may run on, counted once: the count reads a file of the kernel's.
size_t processorCount() {
  static const size_t count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

// Threads at work on the runs of splits, the callers' among them.
std::atomic<size_t> gSplitBusy{0};

struct BusyCount {
  BusyCount() { gSplitBusy.fetch_add(1, std::memory_order_relaxed); }
  ~BusyCount() { gSplitBusy.fetch_sub(1, std::memory_order_relaxed); }
  BusyCount(const BusyCount&) = delete;
  BusyCount& operator=(const BusyCount&) = delete;
};

void finishRun(Shared& shared, Status status) {
  if (!status) shared.stop.store(true, std::memory_order_relaxed);
  std::lock_guard lock(shared.mu);
  if (!status && shared.first) shared.first = std::move(status);
  ++shared.finished;
  shared.done.notify_all();
}

// The threads that work on the runs besides the caller's. They wait between splits rather than
// being started for each: a thread's start and end cost tens of microseconds, and its end makes the
// kernel flush the address translations of every processor the process runs on. As many wait as
// four splits at once use. Never destroyed: threads may be waiting in it while the process exits.
TaskRunner& helperThreads() {
  static TaskRunner* const runner = new TaskRunner(4 * splitScanThreads());
  return *runner;
}

}  // namespace

size_t splitScanThreads() {
  // As many as PostgreSQL's default plan gives a scan (two workers and the leader), plus one.
  return std::min<size_t>(processorCount(), 4);
}

Status splitRuns(size_t count, size_t runs, const SplitRun& work) {
  runs = std::max<size_t>(1, std::min(runs, count));
  // Statements splitting at once share the processors: a split alone gets the runs it asks for;
  // one made while other splits are at work gets the processors they leave free, and one run at
  // least, rather than wake helpers that would only wait for a processor.
  const size_t busy = gSplitBusy.load(std::memory_order_relaxed);
  const size_t processors = processorCount();
  if (busy > 0 && busy + runs > processors) runs = busy < processors ? processors - busy : 1;
  Shared shared;
  auto runAt = [&](size_t i) {
    const size_t from = count * i / runs;
    const size_t to = count * (i + 1) / runs;
    const BusyCount counted;
    Status status;
    try {
      status = work(i, from, to, shared.stop);
    } catch (const std::exception& e) {
      // Memory exhaustion and the like: on a thread of its own nothing above would catch it.
      status = fail(Error(std::string("scan: ") + e.what()));
    }
    finishRun(shared, std::move(status));
  };
  for (size_t i = 1; i < runs; ++i) {
    // No thread to be had: this run is worked on here.
    if (!helperThreads().run([&runAt, i] { runAt(i); })) runAt(i);
  }
  runAt(0);
  bool cancelled = false;
  {
    std::unique_lock lock(shared.mu);
    while (shared.finished < runs) {
      if (!cancelled && CancelScope::workCancelled()) {
        cancelled = true;
        shared.stop.store(true, std::memory_order_relaxed);
      }
      shared.done.wait_for(lock, kCancelPoll);
    }
  }
  if (!shared.first) return shared.first;
  if (cancelled || CancelScope::workCancelled()) return fail(Error("query cancelled"));
  return {};
}

}  // namespace korvex
