// Walks of a whole tree that watch their statement's cancellation, and the split walk that hands
// a large tree's rows to several threads in runs (see split_scan.h).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/cancel_token.h"
#include "base/error.h"
#include "engine/split_scan.h"
#include "storage/btree.h"

namespace korvex {

// Rows a scan walks between two looks at whether its statement was cancelled.
constexpr uint32_t kScanCancelEvery = 256;

// Looks every so many rows whether the reading statement was cancelled (its client has gone); a
// scan that was ends with an error instead of answering with part of its rows.
class ScanCancelCheck {
 public:
  bool stop() {
    if (++rows_ % kScanCancelEvery != 0) return false;
    stopped_ = CancelScope::workCancelled();
    return stopped_;
  }
  Status status() const {
    if (stopped_) return fail(Error("query cancelled"));
    return {};
  }

 private:
  uint32_t rows_ = 0;
  bool stopped_ = false;
};

// Walks a tree in runs of subtrees, a large one on several threads: `offer(part, image)` hands
// each stored row of a subtree to that subtree's own part, and may fail. The threads take the
// subtrees in turn as they become free, so a thread the scheduler holds back leaves its share to
// the others. The parts come back in the order of a single walk, each holding what its subtree
// kept. A tree too small to be worth splitting is one subtree, walked on the calling thread.
template <class Part, class Offer>
Result<std::vector<Part>> splitWalk(BTree& tree, const std::function<Part()>& newPart, const Offer& offer) {
  std::vector<uint32_t> subtrees{tree.RootID()};
  const size_t threads = splitScanThreads();
  if (threads > 1) {
    KVX_ASSIGN(int64_t entries, tree.Count());
    if (entries >= kSplitScanMinEntries) {
      KVX_ASSIGN(subtrees, tree.Subtrees(4 * threads));
    }
  }
  std::vector<Part> parts;
  parts.reserve(subtrees.size());
  for (size_t i = 0; i < subtrees.size(); ++i) parts.push_back(newPart());
  SplitPieces pieces(subtrees.size());
  KVX_TRY(splitRuns(std::min(threads, subtrees.size()), threads,
                    [&](size_t, size_t, size_t, const std::atomic<bool>& stop) -> Status {
                      ScanCancelCheck cancel;  // on the caller's thread; the others follow `stop`
                      Status offered;
                      for (size_t i; pieces.take(i, stop);) {
                        KVX_ASSIGN(bool more, tree.ScanLargeNode(subtrees[i], [&](std::string_view, std::string_view image) {
                          if (stop.load(std::memory_order_relaxed) || cancel.stop()) return false;
                          offered = offer(parts[i], image);
                          return offered.has_value();
                        }));
                        KVX_TRY(offered);
                        if (!more) break;
                      }
                      return {};
                    }));
  return parts;
}

}  // namespace korvex
