/*
 * Reads one select item as a window call: it matches the function name against a fixed table,
 * splits the call's arguments and parses the OVER clause into PARTITION BY, ORDER BY and an
 * optional ROWS or RANGE frame. parseWindowCall gives an empty optional for an item that is no
 * window call and an error for one that is a window call but malformed or used inside a larger
 * expression. parseWindowSpec locates clauses in an ASCII upper-cased copy and slices the original
 * text at the same offsets, which holds because ASCII upper-casing keeps every byte in place.
 * findFrameClause, parseFrameBounds and parseSingleFrameBound handle the frame text in that order.
 */
#include "sql/query/window_call.h"

#include <array>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/query/window.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// usesFrame marks the functions that read the frame clause; ranking, NTILE, LAG and LEAD ignore
// it.
struct WindowFnName {
  std::string_view name;
  WindowFn fn;
  bool usesFrame;
};

constexpr std::array<WindowFnName, 13> kWindowFns{{
    {"ROW_NUMBER", WindowFn::RowNumber, false},
    {"RANK", WindowFn::Rank, false},
    {"DENSE_RANK", WindowFn::DenseRank, false},
    {"NTILE", WindowFn::Ntile, false},
    {"LAG", WindowFn::Lag, false},
    {"LEAD", WindowFn::Lead, false},
    {"FIRST_VALUE", WindowFn::FirstValue, true},
    {"LAST_VALUE", WindowFn::LastValue, true},
    {"SUM", WindowFn::Sum, true},
    {"AVG", WindowFn::Avg, true},
    {"COUNT", WindowFn::Count, true},
    {"MIN", WindowFn::Min, true},
    {"MAX", WindowFn::Max, true},
}};

std::string_view windowModeName(FrameMode mode) { return mode == FrameMode::Range ? "RANGE" : "ROWS"; }

// Decimal digits with an optional sign: the word after ROWS or RANGE that makes it a frame.
bool windowIsIntegerWord(std::string_view word) {
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.remove_prefix(1);
  if (word.empty()) return false;
  for (char c : word) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

bool windowBoundHasOffset(const FrameBound& b) {
  return b.kind == FrameBound::Kind::Preceding || b.kind == FrameBound::Kind::Following;
}

Error windowLargerExpression(std::string_view item) {
  return errorf(
      "window function inside a larger expression is not supported ({}) — a window call must be a top-level "
      "SELECT item; compute it in a subquery and apply the expression outside",
      formatQ(item));
}

}  // namespace

// The name must already be upper case; the match is exact.
std::optional<WindowFn> windowFnOfName(std::string_view upperName) {
  for (const WindowFnName& f : kWindowFns) {
    if (f.name == upperName) return f.fn;
  }
  return std::nullopt;
}

bool windowFnUsesFrame(WindowFn fn) {
  for (const WindowFnName& f : kWindowFns) {
    if (f.fn == fn) return f.usesFrame;
  }
  return false;
}

// Without a top-level OVER after a call, without parentheses ending the text before OVER, or with
// a name outside the table (foo(x) OVER ()), the item is no window call and an empty optional
// comes back; errors arise only once the name is a window function.
Result<std::optional<WindowCall>> parseWindowCall(std::string_view item) {
  item = trimWhiteSpace(item);
  const ptrdiff_t over = findTopLevelOver(item);
  if (over < 0) return std::optional<WindowCall>();
  const std::string_view head = trimWhiteSpace(item.substr(0, static_cast<size_t>(over)));
  const size_t open = head.find('(');
  if (open == std::string_view::npos || !head.ends_with(")")) return std::optional<WindowCall>();
  WindowCall call;
  call.name = toAsciiUpper(trimWhiteSpace(head.substr(0, open)));
  std::optional<WindowFn> fn = windowFnOfName(call.name);
  if (!fn) return std::optional<WindowCall>();
  call.fn = *fn;
  // SUM(a) * SUM(b) OVER (): the call's own parentheses close before the text before OVER ends.
  if (findMatchingParenLiteral(head, static_cast<ptrdiff_t>(open)) != static_cast<ptrdiff_t>(head.size() - 1)) {
    return fail(windowLargerExpression(item));
  }
  // For head LAG(x, 2), open is 3 and the size 9, so the arguments are the 4 characters from 4:
  // "x, 2".
  const std::string_view argsText = head.substr(open + 1, head.size() - open - 2);
  for (std::string_view arg : splitTrimLiteral(argsText, ",")) call.args.emplace_back(arg);

  // Adding 4 skips the word OVER.
  const std::string_view rest = trimWhiteSpace(item.substr(static_cast<size_t>(over) + 4));
  const ptrdiff_t close = rest.starts_with("(") ? findMatchingParenLiteral(rest, 0) : -1;
  if (close < 0) return fail(errorf("malformed OVER clause in {}: expected '(' after OVER", formatQ(item)));
  // The OVER parentheses must end the item; OVER (...) + 1 is rejected as a larger expression.
  if (static_cast<size_t>(close) != rest.size() - 1) return fail(windowLargerExpression(item));
  KVX_ASSIGN(call.spec, parseWindowSpec(rest.substr(1, static_cast<size_t>(close) - 1)));
  return std::optional<WindowCall>(std::move(call));
}

Result<WindowSpec> parseWindowSpec(std::string_view text) {
  text = trimWhiteSpace(text);
  const std::string upper = toAsciiUpper(text);
  const FrameClauseAt frame = findFrameClause(upper);
  const ptrdiff_t partition = findKeywordOutsideParens(upper, "PARTITION BY");
  const ptrdiff_t order = findKeywordOutsideParens(upper, "ORDER BY");
  // Each list runs up to the next clause, so the clauses must come in SQL's order.
  auto before = [](ptrdiff_t a, ptrdiff_t b) { return a >= 0 && b >= 0 && a < b; };
  if (before(order, partition) || before(frame.pos, partition) || before(frame.pos, order)) {
    return fail(errorf("window definition {}: PARTITION BY, ORDER BY and the frame clause must come in this order",
                       formatQ(text)));
  }
  // PARTITION BY and ORDER BY lists stop where the frame clause begins, else at the end of the
  // text.
  const size_t end = static_cast<size_t>(frame.pos >= 0 ? frame.pos : static_cast<ptrdiff_t>(text.size()));

  WindowSpec spec;
  if (partition >= 0) {
    // 12 is the length of PARTITION BY; offsets found in the upper-cased copy apply unchanged to
    // the original text.
    const size_t from = static_cast<size_t>(partition) + 12;
    const size_t to = order >= 0 ? static_cast<size_t>(order) : end;
    for (std::string_view piece : splitTrimLiteral(text.substr(from, to - from), ",")) {
      // Partition items are column names, stored without quotes and table qualifiers.
      spec.partitionBy.emplace_back(stripColQualifier(stripQuotes(piece)));
    }
  }
  if (order >= 0) {
    // 8 is the length of ORDER BY.
    const size_t from = static_cast<size_t>(order) + 8;
    for (std::string_view piece : splitTrimLiteral(text.substr(from, end - from), ",")) {
      KVX_ASSIGN(OrderClause item, parseOrderItem(piece));
      spec.orderBy.push_back(std::move(item));
    }
  }
  if (frame.pos >= 0) {
    // 5 and 4 are the lengths of RANGE and ROWS.
    const size_t keyword = frame.mode == FrameMode::Range ? 5 : 4;
    const std::string_view frameText = trimWhiteSpace(text.substr(static_cast<size_t>(frame.pos) + keyword));
    KVX_ASSIGN(auto bounds, parseFrameBounds(frameText, frame.mode));
    // A value distance is measured on one ordering value.
    if (frame.mode == FrameMode::Range && (windowBoundHasOffset(bounds.first) || windowBoundHasOffset(bounds.second)) &&
        spec.orderBy.size() != 1) {
      return fail(errorf("RANGE frame with a numeric offset requires exactly one ORDER BY column (got {})",
                         spec.orderBy.size()));
    }
    spec.frameMode = frame.mode;
    spec.frameStart = bounds.first;
    spec.frameEnd = bounds.second;
  }
  return spec;
}

// Keeps the earliest qualifying ROWS or RANGE across both words; an occurrence not followed by
// BETWEEN, UNBOUNDED, CURRENT or an integer, such as a column named rows, is passed over and the
// search goes on after it.
FrameClauseAt findFrameClause(std::string_view upperSpec) {
  FrameClauseAt best;
  for (FrameMode mode : {FrameMode::Rows, FrameMode::Range}) {
    const std::string_view keyword = windowModeName(mode);
    size_t from = 0;
    while (from < upperSpec.size()) {
      const ptrdiff_t found = findKeywordOutsideParens(upperSpec.substr(from), keyword);
      if (found < 0) break;
      const size_t pos = from + static_cast<size_t>(found);
      const std::string_view after = trimWhiteSpace(upperSpec.substr(pos + keyword.size()));
      // The word runs to the first blank, or to the end when no blank follows.
      const std::string_view word = after.substr(0, after.find(' '));
      if (word == "BETWEEN" || word == "UNBOUNDED" || word == "CURRENT" || windowIsIntegerWord(word)) {
        if (best.pos < 0 || static_cast<ptrdiff_t>(pos) < best.pos) best = {static_cast<ptrdiff_t>(pos), mode};
        break;
      }
      from = pos + keyword.size();
    }
  }
  return best;
}

Result<std::pair<FrameBound, FrameBound>> parseFrameBounds(std::string_view text, FrameMode mode) {
  text = trimWhiteSpace(text);
  const std::string upper = toAsciiUpper(text);
  // 8 is the length of "BETWEEN "; the AND found in the upper-cased copy marks the same split
  // point in the original text.
  if (upper.starts_with("BETWEEN ")) {
    const ptrdiff_t andAt = findKeywordOutsideParens(std::string_view(upper).substr(8), "AND");
    if (andAt < 0) return fail(errorf("malformed {} BETWEEN frame clause: {}", windowModeName(mode), formatQ(text)));
    const size_t split = 8 + static_cast<size_t>(andAt);
    KVX_ASSIGN(FrameBound start, parseSingleFrameBound(text.substr(8, split - 8)));
    // Adding 3 skips AND.
    KVX_ASSIGN(FrameBound end, parseSingleFrameBound(text.substr(split + 3)));
    return std::pair(start, end);
  }
  KVX_ASSIGN(FrameBound start, parseSingleFrameBound(text));
  // A lone bound is the frame's start, and the frame ends at the current row.
  return std::pair(start, FrameBound{FrameBound::Kind::CurrentRow, 0});
}

// 2 PRECEDING reads as Preceding with offset 2; a negative or non-integer offset such as -1
// PRECEDING fails, as does any other form.
Result<FrameBound> parseSingleFrameBound(std::string_view text) {
  text = trimWhiteSpace(text);
  const std::string upper = toAsciiUpper(text);
  if (upper == "CURRENT ROW") return FrameBound{FrameBound::Kind::CurrentRow, 0};
  if (upper == "UNBOUNDED PRECEDING") return FrameBound{FrameBound::Kind::UnboundedPreceding, 0};
  if (upper == "UNBOUNDED FOLLOWING") return FrameBound{FrameBound::Kind::UnboundedFollowing, 0};
  std::vector<std::string_view> words = splitBlankWords(upper);
  if (words.size() == 2 && (words[1] == "PRECEDING" || words[1] == "FOLLOWING")) {
    std::optional<int64_t> offset = parseInt64Text(words[0]);
    if (!offset || *offset < 0) return fail(errorf("invalid frame offset {}", formatQ(text)));
    return FrameBound{words[1] == "PRECEDING" ? FrameBound::Kind::Preceding : FrameBound::Kind::Following, *offset};
  }
  return fail(errorf("unsupported frame bound {}", formatQ(text)));
}

}  // namespace korvex
