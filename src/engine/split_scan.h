// A walk over a large tree shared among several threads: the tree's subtrees are cut into
// contiguous runs, one run per thread, so that together the runs cover the tree in key order.
// Used by scans whose per-row test is the cost and whose consumer takes every row: each thread
// tests its run's rows and keeps those that pass, and the caller then consumes the runs' results
// in order, so the rows come out as a single walk gives them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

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
// the calling thread. The calling thread also watches its statement's cancellation while it waits
// for the others; a cancelled work reports "query cancelled". Returns the first failure. Every
// thread has ended when it returns.
Status splitRuns(size_t count, size_t runs, const SplitRun& work);

// Walks run i of `runs` over subtrees [first, last) of `subtrees`, as splitRuns works on runs.
using SplitScanRun =
    std::function<Status(size_t run, std::span<const uint32_t> subtrees, const std::atomic<bool>& stop)>;

// Cuts `subtrees` into `runs` contiguous runs and walks them at once (see splitRuns).
Status splitScan(std::span<const uint32_t> subtrees, size_t runs, const SplitScanRun& walk);

}  // namespace korvex
