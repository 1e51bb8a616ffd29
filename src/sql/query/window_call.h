// Window calls of a select list: SUM(x) OVER (PARTITION BY g ORDER BY id ROWS 2 PRECEDING) read
// into a record that evaluation (window_eval.h) computes.
//
// A window call is a whole select-list item (an alias with AS may follow); OVER is followed by a
// parenthesised window definition, never by a window name. Its parts come in SQL's
// order: PARTITION BY, ORDER BY, then a ROWS or RANGE frame. Text outside those clauses is ignored,
// so OVER (anything) equals OVER ().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sql/query/select_parser.h"

namespace korvex {

// The thirteen functions a window call may name.
enum class WindowFn : uint8_t {
  RowNumber,
  Rank,
  DenseRank,
  Ntile,
  Lag,
  Lead,
  FirstValue,
  LastValue,
  Sum,
  Avg,
  Count,
  Min,
  Max,
};

// The function of an upper-case name; none for a name outside the thirteen.
std::optional<WindowFn> windowFnOfName(std::string_view upperName);

// Whether the function reads the frame (the others see the whole partition).
bool windowFnUsesFrame(WindowFn fn);

enum class FrameMode : uint8_t { None, Rows, Range };

struct FrameBound {
  enum class Kind : uint8_t { None, UnboundedPreceding, Preceding, CurrentRow, Following, UnboundedFollowing };
  Kind kind = Kind::None;
  // Rows (ROWS) or the value distance (RANGE) of PRECEDING and FOLLOWING; never negative, 0 for
  // the other kinds.
  int64_t offset = 0;

  bool operator==(const FrameBound&) const = default;
};

struct WindowSpec {
  // Column names with quotes and table qualifier removed; other texts (expressions) as written.
  std::vector<std::string> partitionBy;
  std::vector<OrderClause> orderBy;
  FrameMode frameMode = FrameMode::None;  // None: the OVER clause has no frame clause
  FrameBound frameStart;
  FrameBound frameEnd;
};

struct WindowCall {
  WindowFn fn = WindowFn::RowNumber;
  std::string name;               // the function name in upper case
  std::vector<std::string> args;  // trimmed; empty for blank parentheses; * stays *
  WindowSpec spec;
};

// One select-list item with its alias already cut off: none when it is no window call (no OVER at
// the top level, no call before it, or a name outside the thirteen), else the call or the error
// that says what is wrong with it.
Result<std::optional<WindowCall>> parseWindowCall(std::string_view item);

// The text between the parentheses after OVER.
Result<WindowSpec> parseWindowSpec(std::string_view text);

// Where the frame clause of an upper-cased OVER clause begins (its ROWS or RANGE keyword), and
// its mode; -1 and FrameMode::None when there is none. A ROWS or RANGE that is not followed by
// BETWEEN, UNBOUNDED, CURRENT or an integer is a column of that name, not a frame.
struct FrameClauseAt {
  ptrdiff_t pos = -1;
  FrameMode mode = FrameMode::None;
};
FrameClauseAt findFrameClause(std::string_view upperSpec);

// The frame text after the mode keyword: BETWEEN <start> AND <end>, or one bound that starts a
// frame ending at the current row. No check relates the two bounds: a start after the end gives
// an empty frame.
Result<std::pair<FrameBound, FrameBound>> parseFrameBounds(std::string_view text, FrameMode mode);

// One bound: UNBOUNDED PRECEDING, <n> PRECEDING, CURRENT ROW, <n> FOLLOWING, UNBOUNDED FOLLOWING.
Result<FrameBound> parseSingleFrameBound(std::string_view text);

}  // namespace korvex
