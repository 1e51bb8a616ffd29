/*
 * Builds the comparison cells of ORDER BY and sorts partition positions with them. windowCellOf
 * reads a value's number once, compareWindowCells compares two cells, and WindowSortKeys stores
 * one cell per row and item, comparing rows item by item both for sorting and for the peer test.
 */
#include "sql/query/window_order.h"

#include <compare>
#include <numeric>
#include <string>

#include "base/stable_sort.h"
#include "sql/expr/expr.h"

namespace korvex {
namespace {

// The text a value compares by: NULL is the empty text.
std::string_view windowTextOf(const Value& v, std::string& buf) {
  // Text is returned in place; other non-NULL values are printed into buf, so the result lives as
  // long as buf.
  if (v.isText()) return v.text();
  if (v.isNull()) return {};
  buf = exprToString(v);
  return buf;
}

}  // namespace

WindowCell windowCellOf(const Value& v) {
  WindowCell cell;
  cell.value = &v;
  // A value that reads as no number keeps kind None and compares by its text.
  if (std::optional<ExactNumber> n = toExactNumberExpr(v)) {
    cell.kind = n->isInt ? WindowCell::Kind::Int : WindowCell::Kind::Float;
    if (n->isInt) {
      cell.i = n->i;
    } else {
      cell.f = n->f;
    }
  }
  return cell;
}

int compareWindowCells(const WindowCell& a, const WindowCell& b) {
  if (a.numeric() && b.numeric()) {
    std::partial_ordering c = compareExactNumbers(a.number(), b.number());
    if (c < 0) return -1;
    if (c > 0) return 1;
    return 0;  // equal, or a NaN, which equals everything
  }
  std::string aBuf, bBuf;
  int c = windowTextOf(*a.value, aBuf).compare(windowTextOf(*b.value, bBuf));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void WindowSortKeys::add(std::span<const Value* const> values) {
  for (const Value* v : values) cells_.push_back(windowCellOf(*v));
}

int WindowSortKeys::compareItem(size_t a, size_t b, size_t item) const {
  const size_t n = order_.size();
  const WindowCell& x = cells_[a * n + item];
  const WindowCell& y = cells_[b * n + item];
  const OrderClause& clause = order_[item];
  // NULLS FIRST / LAST decides only when written and only for a NULL against a non-NULL; it
  // returns before Desc, so DESC never flips it.
  if (clause.NullsFirst && x.value->isNull() != y.value->isNull()) {
    return x.value->isNull() == *clause.NullsFirst ? -1 : 1;
  }
  const int c = compareWindowCells(x, y);
  // Desc flips every other comparison, including two NULLs tying at 0.
  return clause.Desc ? -c : c;
}

bool WindowSortKeys::before(size_t a, size_t b) const {
  for (size_t j = 0; j < order_.size(); ++j) {
    if (int c = compareItem(a, b, j); c != 0) return c < 0;
  }
  return false;
}

bool WindowSortKeys::peers(size_t a, size_t b) const {
  for (size_t j = 0; j < order_.size(); ++j) {
    if (compareItem(a, b, j) != 0) return false;
  }
  return true;
}

std::vector<size_t> WindowSortKeys::sortedPositions() const {
  // Cells hold rows × items entries, so dividing by the item count gives the row count.
  std::vector<size_t> positions(order_.empty() ? 0 : cells_.size() / order_.size());
  std::iota(positions.begin(), positions.end(), size_t{0});
  // The merge sort tolerates the non-transitive order of mixed numbers and texts.
  if (!order_.empty()) stableSortUnsafeCmp(positions, [this](size_t a, size_t b) { return before(a, b); });
  return positions;
}

}  // namespace korvex
