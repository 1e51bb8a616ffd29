// What a window call reads from a row: its arguments and its PARTITION BY and ORDER BY items.
//
// An operand is a column name unless it holds an operator, a call, CASE, CURRENT_ or NULL and
// parses as an expression; a bare number or a quoted text is a column name too (SUM(1) reads a
// column named 1), never a constant. The text is read once per call, not once per row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/row.h"
#include "sql/expr/expr.h"

namespace korvex {

// A row's value under a column name: as written, in lower case, without table qualifier and
// cast, then that in lower case; nullptr when the row has none of them.
const Value* resolveRowCol(const Row& row, std::string_view name);

// Expressions over one row, their column names read by resolveRowCol.
class WindowRowLookup final : public ColumnResolver {
 public:
  explicit WindowRowLookup(const Row& row) : row_(row) {}
  const Value* find(std::string_view name) const override { return resolveRowCol(row_, name); }

 private:
  const Row& row_;
};

class WindowOperand {
 public:
  // An empty text and * read as NULL.
  explicit WindowOperand(std::string_view text);

  // The operand's value for the row. A column's value is returned in place; a computed value is
  // kept in `scratch`, which must outlive the use of the result.
  const Value& read(const Row& row, Value& scratch) const;
  // Whether the operand is an expression, computed per row (rather than a column read in place).
  bool computes() const { return expr_ != nullptr; }
  Value value(const Row& row) const {
    Value scratch;
    return read(row, scratch);
  }

 private:
  std::vector<std::string> names_;  // the column's names in lookup order; empty for NULL
  ExprPtr expr_;
};

}  // namespace korvex
