// The frame of each row of a sorted partition: which rows FIRST_VALUE, LAST_VALUE and the window
// aggregates see.
//
// Without a frame clause the frame runs from the partition's first row to the current row when
// the window has ORDER BY, and over the whole partition otherwise, counted row by row: rows after
// the current one that tie with it on ORDER BY are not in it (PostgreSQL's default includes
// them; write RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW for that).
//
// ROWS bounds count rows. In a RANGE frame CURRENT ROW reaches to the edge of the current row's
// peer group, and PRECEDING / FOLLOWING measure a distance on the single ORDER BY value (a
// descending order measures it the other way round).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "sql/query/window_call.h"

namespace korvex {

// Rows first .. last of the sorted partition; empty when last < first.
struct FrameRange {
  int64_t first = 0;
  int64_t last = -1;
  bool empty() const { return last < first; }
  bool operator==(const FrameRange&) const = default;
};

// The frame an OVER clause means, its default made explicit.
struct EffectiveFrame {
  FrameMode mode = FrameMode::Rows;
  FrameBound start;
  FrameBound end;
};
EffectiveFrame effectiveFrame(const WindowSpec& spec);

// Whether the frame's bounds need the peer groups, and whether they need the numeric ORDER BY
// keys (a RANGE frame with a PRECEDING or FOLLOWING bound over one ORDER BY item).
bool frameNeedsPeers(const EffectiveFrame& frame);
bool frameNeedsNumericKeys(const EffectiveFrame& frame, size_t orderItems);

// What the frames of one sorted partition are computed from.
struct FrameInputs {
  size_t count = 0;
  // For frames that need peers: peerStart[i] and peerEnd[i], the first and last row of row i's
  // peer group.
  std::span<const size_t> peerStart;
  std::span<const size_t> peerEnd;
  // For frames that need numeric keys: each row's ORDER BY value as a number, in sorted order,
  // and whether that order is descending.
  std::span<const double> keys;
  bool descending = false;
};

// The frame of every row of the partition, in sorted order.
std::vector<FrameRange> partitionFrames(const EffectiveFrame& frame, const FrameInputs& in);

// The peer groups of a sorted partition from a test of whether two neighbours are peers.
template <class Peers>
void peerGroups(size_t count, Peers&& neighboursArePeers, std::vector<size_t>& start, std::vector<size_t>& end) {
  start.resize(count);
  end.resize(count);
  for (size_t i = 0; i < count; ++i) start[i] = i > 0 && neighboursArePeers(i - 1, i) ? start[i - 1] : i;
  for (size_t i = count; i-- > 0;) end[i] = i + 1 < count && start[i + 1] == start[i] ? end[i + 1] : i;
}

}  // namespace korvex
