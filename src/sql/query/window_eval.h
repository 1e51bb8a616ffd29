// One window call computed over rows in memory.
//
// The rows are split into partitions by their PARTITION BY values (rows whose values have the same
// text forms, NULL included, share a partition); each partition is sorted by ORDER BY, stably, so
// that peers keep their input order; then the function runs over the sorted partition. The rows
// themselves are never reordered.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/window_call.h"

namespace korvex {

// Computes the call and stores its result in every row under `name`, replacing a value stored
// there before. Fails for an NTILE count that is no positive integer, a LAG / LEAD default that is
// no literal, and a RANGE frame with an offset over an ORDER BY value that is NULL or no number;
// an argument is checked only when the call runs over at least one partition (without PARTITION
// BY the rows are one partition, even when there are none).
Status computeWindowCall(const WindowCall& call, std::vector<Row>& rows, std::string_view name);

}  // namespace korvex
