/*
 * Computes COUNT, SUM, AVG, MIN and MAX for every frame of one sorted partition, picking per call
 * the cheapest way that still gives what a walk over each frame would give. frameAggregates
 * dispatches by function; frameMotionOf classifies the sequence of frames so that WindowSums and
 * WindowExtremes can extend a running result, subtract prefix arrays or keep a monotonic queue,
 * and walk each frame only when none of these is bound to agree. `values` holds one pointer per
 * partition row in sorted order, and each frame indexes into it.
 */
#include "sql/query/window_aggregate.h"

#include <cmath>
#include <deque>
#include <optional>

#include "sql/query/values.h"
#include "sql/query/window_order.h"

namespace korvex {
namespace {

// How the frames move from row to row.
struct FrameMotion {
  bool forward = true;    // first and last never decrease
  bool fromStart = true;  // besides, every frame starts at the partition's first row
};

// No frame or a single frame counts as both forward and from-start. fromStart is kept only
// together with forward, because the running walks add rows up to each frame's last and can never
// take rows back out.
FrameMotion frameMotionOf(std::span<const FrameRange> frames) {
  FrameMotion m;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].first != 0) m.fromStart = false;
    if (i > 0 && (frames[i].first < frames[i - 1].first || frames[i].last < frames[i - 1].last)) m.forward = false;
  }
  m.fromStart = m.fromStart && m.forward;
  return m;
}

// The rows first .. last of the frame as [from, to), empty when the frame is.
std::pair<size_t, size_t> frameSpan(const FrameRange& f) {
  if (f.empty()) return {0, 0};
  return {static_cast<size_t>(f.first), static_cast<size_t>(f.last) + 1};
}

// present[k] counts the non-NULL values among the first k rows, so frame [from, to) holds
// present[to] - present[from]; values 5, NULL, 7 give present 0, 1, 1, 2, and rows 1..2 count 2 -
// 1 = 1. COUNT(*) needs only the frame's width, and an empty frame counts 0.
std::vector<Value> windowCounts(bool countStar, std::span<const Value* const> values,
                                std::span<const FrameRange> frames) {
  std::vector<int64_t> present;
  if (!countStar) {
    present.assign(values.size() + 1, 0);
    for (size_t j = 0; j < values.size(); ++j) present[j + 1] = present[j] + (values[j]->isNull() ? 0 : 1);
  }
  std::vector<Value> out;
  out.reserve(frames.size());
  for (const FrameRange& f : frames) {
    auto [from, to] = frameSpan(f);
    out.emplace_back(countStar ? static_cast<int64_t>(to - from) : present[to] - present[from]);
  }
  return out;
}

// Sums of a partition's numeric values, by the cheapest walk that gives each frame's float sum.
class WindowSums {
 public:
  // A value that does not read as a float keeps isNum_ at 0 and is skipped by every sum and count.
  explicit WindowSums(std::span<const Value* const> values) : nums_(values.size()), isNum_(values.size(), 0) {
    // Integers add exactly while no partial sum exceeds 2^53, in any order and any grouping.
    double magnitude = 0;
    exact_ = true;
    for (size_t j = 0; j < values.size(); ++j) {
      if (std::optional<double> d = toFloatVal(*values[j])) {
        nums_[j] = *d;
        isNum_[j] = 1;
        magnitude += std::fabs(*d);
        if (!std::isfinite(*d) || std::trunc(*d) != *d) exact_ = false;
      }
    }
    // 2^53; the sum of all magnitudes bounds every partial sum of any run of rows, so under it
    // prefix differences equal the walked sums.
    if (magnitude > 9007199254740992.0) exact_ = false;
  }

  std::vector<Value> results(WindowFn fn, std::span<const FrameRange> frames) {
    const FrameMotion motion = frameMotionOf(frames);
    std::vector<Value> out;
    out.reserve(frames.size());
    // The running sum adds rows in the same order a walk from row 0 would, so each frame gets the
    // same float; an empty frame still yields NULL while the sum carries on.
    if (motion.fromStart) {
      // Each frame extends the previous one: keep adding in order.
      double sum = 0;
      int64_t n = 0;
      size_t next = 0;
      for (const FrameRange& f : frames) {
        for (; static_cast<int64_t>(next) <= f.last; ++next) add(next, sum, n);
        out.push_back(f.empty() ? Value() : result(fn, sum, n));
      }
      return out;
    }
    // Values 3, 4, 5 give prefix 0, 3, 7, 12, so the frame over rows 1..2 sums 12 - 3 = 9 with
    // count 2.
    if (exact_) {
      std::vector<double> prefix(nums_.size() + 1, 0);
      std::vector<int64_t> counts(nums_.size() + 1, 0);
      for (size_t j = 0; j < nums_.size(); ++j) {
        prefix[j + 1] = prefix[j] + (isNum_[j] ? nums_[j] : 0);
        counts[j + 1] = counts[j] + isNum_[j];
      }
      for (const FrameRange& f : frames) {
        auto [from, to] = frameSpan(f);
        out.push_back(result(fn, prefix[to] - prefix[from], counts[to] - counts[from]));
      }
      return out;
    }
    // Each frame is walked from its own first row, keeping the walk's rounding for fractional or
    // very large values.
    for (const FrameRange& f : frames) {
      auto [from, to] = frameSpan(f);
      double sum = 0;
      int64_t n = 0;
      for (size_t j = from; j < to; ++j) add(j, sum, n);
      out.push_back(result(fn, sum, n));
    }
    return out;
  }

 private:
  void add(size_t j, double& sum, int64_t& n) const {
    if (!isNum_[j]) return;
    sum += nums_[j];
    ++n;
  }

  // AVG of sum 10 over 3: 10 / 3 * 100 is 333.33..., rounded to 333, then divided by 100 gives
  // 3.33.
  static Value result(WindowFn fn, double sum, int64_t n) {
    if (n == 0) return Value();
    return fn == WindowFn::Avg ? Value(roundAverage(sum, static_cast<double>(n))) : Value(sum);
  }

  std::vector<double> nums_;
  std::vector<char> isNum_;
  bool exact_ = true;
};

// MIN or MAX of a partition's values by the window order.
class WindowExtremes {
 public:
  // cells_ gets one entry per row, NULLs included, so its indexes line up with values_.
  WindowExtremes(WindowFn fn, std::span<const Value* const> values) : values_(values), max_(fn == WindowFn::Max) {
    cells_.reserve(values.size());
    bool numbers = false, texts = false;
    for (const Value* v : values) {
      cells_.push_back(windowCellOf(*v));
      if (v->isNull()) continue;
      const WindowCell& cell = cells_.back();
      if (!cell.numeric()) {
        texts = true;
      } else {
        numbers = true;
        if (cell.isNaN()) texts = true;  // NaN equals everything: not an order
      }
    }
    transitive_ = !(numbers && texts);
  }

  std::vector<Value> results(std::span<const FrameRange> frames) const {
    const FrameMotion motion = frameMotionOf(frames);
    std::vector<Value> out;
    out.reserve(frames.size());
    if (motion.fromStart) {
      std::optional<size_t> best;
      size_t next = 0;
      for (const FrameRange& f : frames) {
        for (; static_cast<int64_t>(next) <= f.last; ++next) consider(next, best);
        out.push_back(f.empty() || !best ? Value() : *values_[*best]);
      }
      return out;
    }
    // MAX over 3, 1, 2: after row 0 the queue is [0]; row 1 gives [0, 1]; row 2 beats row 1 and
    // gives [0, 2]; once a frame starts at row 1, row 0 leaves and the front yields 2.
    if (motion.forward && transitive_) {
      // A queue of candidates, best first; a later value drops the candidates it beats, and equal
      // ones stay behind the earlier, which is the one a walk keeps.
      std::deque<size_t> queue;
      size_t next = 0;
      for (const FrameRange& f : frames) {
        for (; static_cast<int64_t>(next) <= f.last; ++next) {
          if (values_[next]->isNull()) continue;
          while (!queue.empty() && better(next, queue.back())) queue.pop_back();
          queue.push_back(next);
        }
        while (!queue.empty() && static_cast<int64_t>(queue.front()) < f.first) queue.pop_front();
        out.push_back(f.empty() || queue.empty() ? Value() : *values_[queue.front()]);
      }
      return out;
    }
    for (const FrameRange& f : frames) {
      auto [from, to] = frameSpan(f);
      std::optional<size_t> best;
      for (size_t j = from; j < to; ++j) consider(j, best);
      out.push_back(best ? *values_[*best] : Value());
    }
    return out;
  }

 private:
  // Strict comparison: an equal later value never replaces the earlier one, which keeps the first
  // met among equals.
  bool better(size_t a, size_t b) const {
    const int c = compareWindowCells(cells_[a], cells_[b]);
    return max_ ? c > 0 : c < 0;
  }
  void consider(size_t j, std::optional<size_t>& best) const {
    if (values_[j]->isNull()) return;
    if (!best || better(j, *best)) best = j;
  }

  std::span<const Value* const> values_;
  std::vector<WindowCell> cells_;
  bool max_;
  bool transitive_ = true;
};

}  // namespace

// std::round takes halves away from zero, so 2.345 scaled to 234.5 becomes 235 and then 2.35.
double roundAverage(double sum, double count) { return std::round(sum / count * 100) / 100; }

// Functions without a frame aggregate get one NULL per frame, keeping the output one value per
// row.
std::vector<Value> frameAggregates(WindowFn fn, bool countStar, std::span<const Value* const> values,
                                   std::span<const FrameRange> frames) {
  switch (fn) {
    case WindowFn::Count: return windowCounts(countStar, values, frames);
    case WindowFn::Sum:
    case WindowFn::Avg: return WindowSums(values).results(fn, frames);
    case WindowFn::Min:
    case WindowFn::Max: return WindowExtremes(fn, values).results(frames);
    default: return std::vector<Value>(frames.size());
  }
}

}  // namespace korvex
