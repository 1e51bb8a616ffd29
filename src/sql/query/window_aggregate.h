// COUNT, SUM, AVG, MIN and MAX over the frame of each row of a sorted partition.
//
// Each result is what a walk over the frame's rows in order gives:
//   COUNT(*) the rows, COUNT(x) the rows whose x is not NULL;
//   SUM the 64-bit float sum, from 0, of the values that read as numbers (others are skipped),
//     NULL when none does; AVG that sum over their number, rounded to two decimals (halves away
//     from zero), NULL when none;
//   MIN / MAX the smallest / largest non-NULL value by the window order (window_order.h), of any
//     type, the first met among equals; NULL when there is none.
// The walks are not repeated per row where the result is bound to be the same: counts come from
// prefix counts; a frame that starts at the partition's first row extends the previous row's sum
// or MIN/MAX (the same additions in the same order, so the same float); sums of integers small
// enough to add exactly come from prefix sums; MIN / MAX over frames that only move forward use a
// monotonic queue when the values are all numbers or all texts (an order that is transitive).
// Only sums of fractional floats and MIN / MAX over mixed values walk each frame.
#pragma once

#include <span>
#include <vector>

#include "engine/value.h"
#include "sql/query/window_call.h"
#include "sql/query/window_frame.h"

namespace korvex {

// The results, one per row of the partition in sorted order. `values` points at the argument of
// each row (unused for COUNT(*)).
std::vector<Value> frameAggregates(WindowFn fn, bool countStar, std::span<const Value* const> values,
                                   std::span<const FrameRange> frames);

// AVG's rounding: to two decimals, halves away from zero.
double roundAverage(double sum, double count);

}  // namespace korvex
