// Work shared among several threads: the calling thread and helpers that wait between splits.
// Scans whose per-row test is the cost hand a large tree's subtrees to the threads in turn (see
// split_walk.h), and so do lookups of many listed rows with their keys; each keeps what its piece
// gave apart, and the caller consumes the pieces in key order, so the rows come out as a single
// walk gives them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/error.h"

namespace korvex {

// Below this many entries a table is walked by one thread: starting threads costs more than it
// saves.
inline constexpr int64_t kSplitScanMinEntries = 50'000;

// The threads a split walk uses, the caller's among them.
size_t splitScanThreads();

// Works on run i of `runs`, the items [from, to). A run checks `stop` as it goes and returns early
// once it is set (another run failed, or the statement was cancelled).
using SplitRun = std::function<Status(size_t run, size_t from, size_t to, const std::atomic<bool>& stop)>;

// Cuts the items [0, count) into `runs` contiguous runs and works on them at once, the first on
// the calling thread. While other splits are at work it may make fewer runs than asked, down to
// one. The calling thread also watches its statement's cancellation while it waits for the
// others; a cancelled work reports "query cancelled". Returns the first failure. Every thread has
// ended when it returns.
Status splitRuns(size_t count, size_t runs, const SplitRun& work);

// Pieces [0, count) handed out to the runs of a split in turn: each run takes the next piece no
// run has taken, so a run the scheduler holds back leaves its share to the others. What each
// piece gives is kept apart under its number, which keeps the pieces' order.
class SplitPieces {
 public:
  explicit SplitPieces(size_t count) : count_(count) {}
  // The next piece for a run to work on; false once none is left or the split is stopping.
  bool take(size_t& piece, const std::atomic<bool>& stop) {
    if (stop.load(std::memory_order_relaxed)) return false;
    piece = next_.fetch_add(1, std::memory_order_relaxed);
    return piece < count_;
  }

 private:
  const size_t count_;
  std::atomic<size_t> next_{0};
};

}  // namespace korvex
