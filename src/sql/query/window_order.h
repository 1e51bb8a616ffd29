// The order of values inside a window: how a partition's rows are sorted, which rows are peers,
// and which value MIN and MAX pick.
//
// Two values compare as numbers when both read as numbers (integers exactly), else by their text
// forms, NULL reading as the empty text: NULL sorts first ascending and ties with ''; 1, 1.0 and
// the text 1 are equal. This is compareCatalogVals (where_eval.h), with each value's number read
// once instead of at every comparison. The order is not transitive over mixed numbers and texts,
// so sorting uses the bounds-safe merge sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/exact_number.h"
#include "engine/value.h"
#include "sql/query/select_parser.h"

namespace korvex {

// One value with its number read once, in three words: rows are sorted by millions of these.
struct WindowCell {
  enum class Kind : uint8_t { None, Int, Float };
  const Value* value = nullptr;
  union {
    int64_t i;
    double f = 0;
  };
  Kind kind = Kind::None;

  bool numeric() const { return kind != Kind::None; }
  bool isNaN() const { return kind == Kind::Float && f != f; }
  ExactNumber number() const { return kind == Kind::Int ? ExactNumber::ofInt(i) : ExactNumber::ofFloat(f); }
};
WindowCell windowCellOf(const Value& v);

// -1, 0 or 1, as compareCatalogVals of the two values.
int compareWindowCells(const WindowCell& a, const WindowCell& b);

// The ORDER BY cells of one partition: row p, item j at p * items + j.
class WindowSortKeys {
 public:
  explicit WindowSortKeys(std::span<const OrderClause> order) : order_(order) {}

  // Adds the next row's cells, one per ORDER BY item, in item order. The values must stay where
  // they are until the keys are dropped.
  void add(std::span<const Value* const> values);
  void reserve(size_t rows) { cells_.reserve(rows * order_.size()); }
  void clear() { cells_.clear(); }

  // Whether rows a and b (positions in adding order) sort strictly before one another: the first
  // item on which they differ decides, descending when asked; NULLS FIRST / LAST when written.
  bool before(size_t a, size_t b) const;
  // Whether a and b are peers: equal on every ORDER BY item.
  bool peers(size_t a, size_t b) const;

  // The positions 0 .. n-1 in ORDER BY order, stable: peers keep their adding order.
  std::vector<size_t> sortedPositions() const;

 private:
  int compareItem(size_t a, size_t b, size_t item) const;

  std::span<const OrderClause> order_;
  std::vector<WindowCell> cells_;
};

}  // namespace korvex
