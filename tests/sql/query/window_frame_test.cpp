/*
 * Checks how frames are computed and aggregated. framesOf parses a window definition, builds peer
 * groups for keys that are already sorted, and prints the frame partitionFrames gives each row.
 * The aggregate test compares frameAggregates with a plain loop over every frame on random values,
 * with floats compared bit for bit.
 */
#include "sql/query/window_frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "sql/query/values.h"
#include "sql/query/window_aggregate.h"
#include "sql/query/window_order.h"

namespace korvex {
namespace {

// "first..last" per row, "-" for an empty frame.
std::string framesText(const std::vector<FrameRange>& frames) {
  std::string out;
  for (const FrameRange& f : frames) {
    if (!out.empty()) out += " ";
    // Frames are inclusive row indexes within the sorted partition.
    out += f.empty() ? "-" : std::to_string(f.first) + ".." + std::to_string(f.last);
  }
  return out;
}

// The frames of a sorted partition whose ORDER BY values are `keys`, under the OVER clause text.
std::string framesOf(const char* spec, std::vector<double> keys) {
  auto parsed = parseWindowSpec(spec);
  EXPECT_TRUE(parsed) << spec << ": " << (parsed ? "" : parsed.error().message());
  if (!parsed) return "";
  EffectiveFrame frame = effectiveFrame(*parsed);
  FrameInputs in;
  in.count = keys.size();
  std::vector<size_t> start, end;
  // Rows with equal keys are peers; keys must already be in ORDER BY order, which is why the DESC
  // cases pass them descending.
  peerGroups(keys.size(), [&](size_t a, size_t b) { return keys[a] == keys[b]; }, start, end);
  in.peerStart = start;
  in.peerEnd = end;
  // Key values and the first ORDER BY column's direction are set only when frameNeedsNumericKeys
  // asks for them.
  if (frameNeedsNumericKeys(frame, parsed->orderBy.size())) {
    in.keys = keys;
    in.descending = parsed->orderBy[0].Desc;
  }
  return framesText(partitionFrames(frame, in));
}

TEST(WindowFrameTest, FramesOfEachRow) {
  struct Case {
    const char* spec;
    std::vector<double> keys;
    const char* frames;
  };
  // In RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING over keys 1, 4, 10, 12, the row with key 4 takes
  // keys -1 to 9, rows 0..1, and the row with key 10 takes keys 5 to 15, rows 2..3. An
  // int64-maximum offset stops at the partition edge, and RANGE 0 PRECEDING keeps just the current
  // peers.
  const Case cases[] = {
      // The default frame counts rows: a tie after the current row is not in it.
      {"ORDER BY id", {1, 2, 2, 3}, "0..0 0..1 0..2 0..3"},
      {"", {1, 2, 2, 3}, "0..3 0..3 0..3 0..3"},
      {"ORDER BY id RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW", {1, 2, 2, 3}, "0..0 0..2 0..2 0..3"},
      {"ORDER BY id RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING", {1, 2, 2, 3}, "0..3 1..3 1..3 3..3"},
      {"ORDER BY id ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING", {1, 2, 3, 4}, "0..1 0..2 1..3 2..3"},
      {"ORDER BY id ROWS 2 PRECEDING", {1, 2, 3, 4}, "0..0 0..1 0..2 1..3"},
      {"ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING", {1, 2, 3}, "0..2 0..2 0..2"},
      {"ORDER BY id ROWS BETWEEN 1 FOLLOWING AND 1 PRECEDING", {1, 2, 3}, "- - -"},
      {"ORDER BY id ROWS BETWEEN 1 FOLLOWING AND UNBOUNDED FOLLOWING", {1, 2, 3}, "1..2 2..2 -"},
      {"ORDER BY id ROWS BETWEEN CURRENT ROW AND 9223372036854775807 FOLLOWING", {1, 2, 3}, "0..2 1..2 2..2"},
      {"ORDER BY id ROWS BETWEEN 9223372036854775807 PRECEDING AND CURRENT ROW", {1, 2, 3}, "0..0 0..1 0..2"},
      {"ORDER BY t RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING", {1, 4, 10, 12}, "0..1 0..1 2..3 2..3"},
      {"ORDER BY t DESC RANGE BETWEEN 5 PRECEDING AND 5 FOLLOWING", {12, 10, 4, 1}, "0..1 0..1 2..3 2..3"},
      {"ORDER BY t RANGE BETWEEN 3 PRECEDING AND CURRENT ROW", {1, 4, 4, 10}, "0..0 0..2 0..2 3..3"},
      {"ORDER BY t DESC RANGE BETWEEN CURRENT ROW AND 3 FOLLOWING", {10, 4, 4, 1}, "0..0 1..3 1..3 3..3"},
      {"ORDER BY t RANGE BETWEEN 1 FOLLOWING AND 2 FOLLOWING", {1, 2, 3, 10}, "1..2 2..2 - -"},
      {"ORDER BY t RANGE 0 PRECEDING", {1, 2, 2, 3}, "0..0 1..2 1..2 3..3"},
  };
  for (const Case& c : cases) EXPECT_EQ(framesOf(c.spec, c.keys), c.frames) << c.spec;
}

// Each frame walked on its own, the way the results are defined.
std::vector<Value> walkedAggregates(WindowFn fn, bool countStar, const std::vector<Value>& values,
                                    const std::vector<FrameRange>& frames) {
  // Builds expected results the slow way: every frame is walked row by row, so each output depends
  // only on its own frame.
  std::vector<Value> out;
  for (const FrameRange& f : frames) {
    double sum = 0;
    int64_t n = 0;
    int64_t count = 0;
    std::optional<size_t> best;
    // An empty frame runs no iteration, leaving a count of 0, a NULL sum and average, and no MIN
    // or MAX.
    for (int64_t j = f.first; j <= f.last; ++j) {
      const Value& v = values[static_cast<size_t>(j)];
      // Without the star, COUNT skips NULLs; SUM and AVG take only values toFloatVal converts, so
      // n can be below count.
      if (countStar || !v.isNull()) ++count;
      if (std::optional<double> d = toFloatVal(v)) sum += *d, ++n;
      if (!v.isNull()) {
        int c = best ? compareWindowCells(windowCellOf(v), windowCellOf(values[*best])) : 0;
        // The comparison is strict, so on ties the earliest row of the frame stays the result.
        if (!best || (fn == WindowFn::Min ? c < 0 : c > 0)) best = static_cast<size_t>(j);
      }
    }
    switch (fn) {
      case WindowFn::Count: out.emplace_back(count); break;
      case WindowFn::Sum: out.push_back(n ? Value(sum) : Value()); break;
      case WindowFn::Avg: out.push_back(n ? Value(roundAverage(sum, static_cast<double>(n))) : Value()); break;
      // Of the functions this test passes, only Min and Max reach this branch.
      default: out.push_back(best ? values[*best] : Value());
    }
  }
  return out;
}

// Values of the kinds rows hold: integers, fractional floats, numeric and other texts, NULL.
std::vector<Value> randomValues(std::mt19937& rng, size_t n, int mix) {
  std::vector<Value> out;
  for (size_t i = 0; i < n; ++i) {
    // One pick in eight is NULL. With mix 0 the rest are integral floats from -100 to 100. With
    // mix 1, picks 4 to 7 become fractional floats from -5000 to about 9285.57. With mix 2, those
    // picks become texts, some numeric and some not.
    int pick = static_cast<int>(rng() % 8);
    if (pick == 0) {
      out.emplace_back();
    } else if (mix == 0 || pick < 4) {
      out.emplace_back(static_cast<double>(static_cast<int>(rng() % 201) - 100));
    } else if (mix == 1) {
      out.emplace_back(static_cast<double>(rng() % 100000) / 7.0 - 5000.0);
    } else {
      static const char* texts[] = {"apple", "pear", "10", "9", "2.5", "", "1a"};
      out.emplace_back(texts[rng() % 7]);
    }
  }
  return out;
}

// The fast walks (running sums, prefix sums and counts, the MIN/MAX queue) give exactly what a
// walk over each frame gives, floats bit for bit, over every kind of frame.
TEST(WindowFrameTest, AggregatesEqualTheWalkOverEachFrame) {
  const char* specs[] = {
      "ORDER BY id",
      "",
      "ORDER BY id ROWS BETWEEN 2 PRECEDING AND 1 FOLLOWING",
      "ORDER BY id ROWS BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING",
      "ORDER BY id ROWS BETWEEN 3 FOLLOWING AND 1 FOLLOWING",
      "ORDER BY id RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW",
      "ORDER BY id RANGE BETWEEN 2 PRECEDING AND 3 FOLLOWING",
      "ORDER BY id RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING",
  };
  const WindowFn fns[] = {WindowFn::Count, WindowFn::Sum, WindowFn::Avg, WindowFn::Min, WindowFn::Max};
  // The fixed seed draws the same sizes and values on every run, so a failure repeats.
  std::mt19937 rng(7);
  for (int mix = 0; mix < 3; ++mix) {
    for (const char* spec : specs) {
      auto parsed = parseWindowSpec(spec);
      ASSERT_TRUE(parsed) << spec;
      const size_t n = 1 + rng() % 60;
      std::vector<double> keys;
      // Integer division gives keys 0,0,0,1,1,1,…, so RANGE frames see peer groups of three.
      for (size_t i = 0; i < n; ++i) keys.push_back(static_cast<double>(i / 3));  // peers in threes
      std::vector<size_t> start, end;
      peerGroups(n, [&](size_t a, size_t b) { return keys[a] == keys[b]; }, start, end);
      // descending is false because the keys increase.
      FrameInputs in{n, start, end, keys, false};
      const std::vector<FrameRange> frames = partitionFrames(effectiveFrame(*parsed), in);
      const std::vector<Value> values = randomValues(rng, n, mix);
      std::vector<const Value*> pointers;
      for (const Value& v : values) pointers.push_back(&v);
      for (WindowFn fn : fns) {
        for (bool star : {false, true}) {
          // The star form is run only for COUNT.
          if (star && fn != WindowFn::Count) continue;
          std::vector<Value> fast = frameAggregates(fn, star, pointers, frames);
          std::vector<Value> walked = walkedAggregates(fn, star, values, frames);
          ASSERT_EQ(fast.size(), walked.size());
          for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(fast[i].kind(), walked[i].kind()) << spec << " mix " << mix << " row " << i;
            if (fast[i].kind() == ValueKind::Float64) {
              // Comparing bit patterns catches any rounding difference and tells 0.0 from -0.0,
              // which == treats as equal.
              EXPECT_EQ(std::bit_cast<uint64_t>(fast[i].float64()), std::bit_cast<uint64_t>(walked[i].float64()))
                  << spec << " mix " << mix << " row " << i;
            } else {
              // Integer, text and NULL results are compared both by window ordering and by text
              // form.
              EXPECT_EQ(compareWindowCells(windowCellOf(fast[i]), windowCellOf(walked[i])), 0)
                  << spec << " mix " << mix << " row " << i;
              EXPECT_EQ(valueText(fast[i]), valueText(walked[i]));
            }
          }
        }
      }
    }
  }
}

// A running sum adds in row order from 0, so its floats are those of the walk even where the
// order of additions matters.
TEST(WindowFrameTest, RunningSumKeepsTheOrderOfAdditions) {
  // In doubles 1e16 + 1.0 rounds back to 1e16, so these prefix sums depend on the order of
  // additions; expect is built the same way, left to right from 0.
  std::vector<Value> values = {Value(1e16), Value(1.0), Value(-1e16), Value(0.5)};
  std::vector<const Value*> pointers = {&values[0], &values[1], &values[2], &values[3]};
  std::vector<FrameRange> frames = {{0, 0}, {0, 1}, {0, 2}, {0, 3}};
  std::vector<Value> sums = frameAggregates(WindowFn::Sum, false, pointers, frames);
  double expect = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    expect += values[i].float64();
    EXPECT_EQ(sums[i].float64(), expect) << i;
  }
  // A frame that starts later is added again from its own first row.
  std::vector<FrameRange> sliding = {{0, 1}, {1, 2}, {2, 3}};
  // A total minus the rows that left would carry the 1.0 already lost in 1e16 + 1.0; each expected
  // value is its frame's own sum.
  sums = frameAggregates(WindowFn::Sum, false, pointers, sliding);
  EXPECT_EQ(sums[1].float64(), 1.0 + -1e16);
  EXPECT_EQ(sums[2].float64(), -1e16 + 0.5);
}

}  // namespace
}  // namespace korvex
