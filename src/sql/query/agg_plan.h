// The plan of a grouped query: what its rows are grouped by, the aggregate calls computed per
// group, and the output columns, HAVING and ORDER BY as expressions over a group.
//
// Every aggregate call of the select list, HAVING and ORDER BY is computed once per group (equal
// calls share one result) and stands in the expression that held it as a placeholder column, so
// that SUM(a) + SUM(b), ROUND(AVG(x), 2) or CAST(COUNT(*) AS TEXT) are ordinary expressions over
// the group. Whatever else such an expression names is read from the group's first row.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/expr/expr.h"
#include "sql/query/agg_calls.h"
#include "sql/query/select_parser.h"

namespace korvex {

// A value read from a row: a column, tried under its name as written, in lower case, without
// qualifier and cast, and that in lower case (an absent column is NULL); or an expression over
// the row. A reader remembers where it last found its column, so reading rows of one shape finds
// it at the first probe; it is therefore not shared between threads.
class RowValueReader {
 public:
  static RowValueReader column(std::string_view name);
  static RowValueReader expression(std::shared_ptr<const ExprNode> expr);

  // The value, or nullptr for an absent column. An expression's value is left in `scratch`.
  const Value* read(const Row& row, Value& scratch) const;
  // The spellings a column reader tries; null for an expression.
  const std::vector<std::string>* columnSpellings() const { return expr_ ? nullptr : &names_; }

 private:
  std::vector<std::string> names_;
  std::shared_ptr<const ExprNode> expr_;
  mutable size_t hint_ = 0;
};

// One aggregate computation.
struct AggCall {
  AggFn fn = AggFn::Count;
  bool distinct = false;
  bool star = false;  // COUNT(*): counts rows, reads nothing
  std::optional<RowValueReader> arg;
};

// One output column: a column of the group's first row, or an expression over the group.
struct AggOutput {
  std::string name;
  std::shared_ptr<const ExprNode> expr;  // null for a column
  std::optional<RowValueReader> column;
};

struct AggOrderKey {
  size_t output = 0;  // position in AggPlan::outputs
  bool desc = false;
  std::optional<bool> nullsFirst;
};

struct AggPlan {
  // Placeholder columns are named this prefix and the call's position; the prefix occurs nowhere
  // in the statement.
  std::string placeholderPrefix;
  std::vector<AggCall> calls;
  // What a row's group is; none: all rows are one group (which exists even without rows).
  std::vector<RowValueReader> groupKeys;
  // The select list's columns, then columns only ORDER BY reads.
  std::vector<AggOutput> outputs;
  size_t visibleOutputs = 0;
  std::shared_ptr<const ExprNode> having;  // null: none
  std::vector<AggOrderKey> order;
  bool distinct = false;
  int64_t limit = 0;
  int64_t offset = 0;
  // The row entries the outputs, HAVING and ORDER BY may read from a group's first row (under
  // every spelling their lookups try): a group keeps only these.
  std::vector<std::string> firstRowNames;
};

// What the plan needs to know of the rows: the columns * stands for (the name rows carry each
// under, and its output name), and whether a name is a column of the rows (GROUP BY takes a
// column before an output alias of the same name).
struct AggSource {
  struct StarColumn {
    std::string rowKey;
    std::string outputName;
  };
  std::vector<StarColumn> starColumns;
  std::function<bool(std::string_view)> hasColumn;
};

// The plan of a grouped SELECT. Fails on an item, HAVING, GROUP BY or ORDER BY text that is not an
// expression, on a position outside the select list, on an aggregate inside another or in GROUP BY,
// and on * given to anything but COUNT.
Result<AggPlan> planAggregate(const ParsedSelect& sel, const AggSource& source);

}  // namespace korvex
