#include "sql/query/window_frame.h"

#include <algorithm>
#include <limits>

namespace korvex {
namespace {

using Kind = FrameBound::Kind;

bool frameHasOffset(const FrameBound& b) { return b.kind == Kind::Preceding || b.kind == Kind::Following; }

// The first index of the sorted keys at which the condition stops holding; the keys are ordered so
// that it holds on a prefix (a NaN key can break that, and then any index within range results).
template <class Holds>
int64_t frameFirstFailing(std::span<const double> keys, Holds&& holds) {
  size_t lo = 0;
  size_t hi = keys.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (holds(keys[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return static_cast<int64_t>(lo);
}

// The index a bound stands for at row i, before clamping to the partition.
int64_t frameBoundIndex(const EffectiveFrame& frame, const FrameBound& b, bool isStart, size_t i,
                        const FrameInputs& in) {
  const int64_t row = static_cast<int64_t>(i);
  const int64_t count = static_cast<int64_t>(in.count);
  if (frame.mode == FrameMode::Range && b.kind == Kind::CurrentRow) {
    return static_cast<int64_t>(isStart ? in.peerStart[i] : in.peerEnd[i]);
  }
  if (frame.mode == FrameMode::Range && frameHasOffset(b) && !in.keys.empty()) {
    // Distances run along the order: (key - x) * s, with s = -1 for a descending order.
    const double x = in.keys[i];
    const double s = in.descending ? -1.0 : 1.0;
    const double c = b.kind == Kind::Following ? static_cast<double>(b.offset) : -static_cast<double>(b.offset);
    if (isStart) return frameFirstFailing(in.keys, [&](double key) { return (key - x) * s < c; });
    return frameFirstFailing(in.keys, [&](double key) { return (key - x) * s <= c; }) - 1;
  }
  switch (b.kind) {
    case Kind::UnboundedPreceding: return 0;
    case Kind::UnboundedFollowing: return count - 1;
    case Kind::Preceding: return row - b.offset;  // offset >= 0, so no overflow
    case Kind::Following:
      return b.offset > std::numeric_limits<int64_t>::max() - row ? std::numeric_limits<int64_t>::max()
                                                                  : row + b.offset;
    case Kind::CurrentRow:
    case Kind::None: return row;
  }
  return row;
}

}  // namespace

EffectiveFrame effectiveFrame(const WindowSpec& spec) {
  EffectiveFrame frame;
  if (spec.frameMode == FrameMode::None) {
    frame.mode = FrameMode::Rows;
    frame.start = {Kind::UnboundedPreceding, 0};
    frame.end = {spec.orderBy.empty() ? Kind::UnboundedFollowing : Kind::CurrentRow, 0};
    return frame;
  }
  frame.mode = spec.frameMode;
  frame.start = spec.frameStart;
  frame.end = spec.frameEnd;
  return frame;
}

bool frameNeedsPeers(const EffectiveFrame& frame) {
  return frame.mode == FrameMode::Range && (frame.start.kind == Kind::CurrentRow || frame.end.kind == Kind::CurrentRow);
}

bool frameNeedsNumericKeys(const EffectiveFrame& frame, size_t orderItems) {
  return frame.mode == FrameMode::Range && orderItems == 1 && (frameHasOffset(frame.start) || frameHasOffset(frame.end));
}

std::vector<FrameRange> partitionFrames(const EffectiveFrame& frame, const FrameInputs& in) {
  std::vector<FrameRange> frames(in.count);
  const int64_t lastRow = static_cast<int64_t>(in.count) - 1;
  for (size_t i = 0; i < in.count; ++i) {
    frames[i].first = std::max<int64_t>(frameBoundIndex(frame, frame.start, true, i, in), 0);
    frames[i].last = std::min<int64_t>(frameBoundIndex(frame, frame.end, false, i, in), lastRow);
  }
  return frames;
}

}  // namespace korvex
