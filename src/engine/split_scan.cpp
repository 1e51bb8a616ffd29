#include "engine/split_scan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/cancel_token.h"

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

void finishRun(Shared& shared, Status status) {
  if (!status) shared.stop.store(true, std::memory_order_relaxed);
  std::lock_guard lock(shared.mu);
  if (!status && shared.first) shared.first = std::move(status);
  ++shared.finished;
  shared.done.notify_all();
}

}  // namespace

size_t splitScanThreads() {
  // As many as PostgreSQL's default plan gives a scan (two workers and the leader), plus one.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<size_t>(cores, 4);
}

Status splitScan(std::span<const uint32_t> subtrees, size_t runs, const SplitScanRun& walk) {
  runs = std::max<size_t>(1, std::min(runs, subtrees.size()));
  Shared shared;
  auto runAt = [&](size_t i) {
    const size_t from = subtrees.size() * i / runs;
    const size_t to = subtrees.size() * (i + 1) / runs;
    Status status;
    try {
      status = walk(i, subtrees.subspan(from, to - from), shared.stop);
    } catch (const std::exception& e) {
      // Memory exhaustion and the like: on a thread of its own nothing above would catch it.
      status = fail(Error(std::string("scan: ") + e.what()));
    }
    finishRun(shared, std::move(status));
  };
  std::vector<std::thread> threads;
  threads.reserve(runs - 1);
  for (size_t i = 1; i < runs; ++i) {
    try {
      threads.emplace_back(runAt, i);
    } catch (const std::system_error&) {
      runAt(i);  // no thread to be had: this run is walked here
    }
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
  for (std::thread& t : threads) t.join();
  if (!shared.first) return shared.first;
  if (cancelled || CancelScope::workCancelled()) return fail(Error("query cancelled"));
  return {};
}

}  // namespace korvex
