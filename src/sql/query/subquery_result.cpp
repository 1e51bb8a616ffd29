/*
 * Checks a finished statement result and reads it as the subquery's place demands: whether it has
 * rows, one column's values, or one scalar. subqueryRows guards the result shape for all three
 * readers and gives an empty list when there is none.
 */
#include "sql/query/subquery_result.h"

namespace korvex {
namespace {

Result<const RowList*> subqueryRows(const StatementResult& result) {
  const RowList* rows = result.rows();
  if (!result.isSelect() || result.columns() == nullptr) return fail(Error("subquery: unexpected result shape"));
  // The static empty list outlives the call, so a select with no row list reads as zero rows.
  static const RowList kNone;
  return rows != nullptr ? rows : &kNone;
}

}  // namespace

Error subqueryTooManyRows() { return Error("more than one row returned by a subquery used as an expression"); }

Result<bool> subqueryHasRows(const StatementResult& result) {
  KVX_ASSIGN(const RowList* rows, subqueryRows(result));
  return !rows->rows.empty();
}

Result<std::vector<Value>> subqueryColumnValues(const StatementResult& result) {
  KVX_ASSIGN(const RowList* rows, subqueryRows(result));
  if (result.columns()->size() != 1) return fail(Error("subquery has too many columns"));
  std::vector<Value> values;
  values.reserve(rows->rows.size());
  // A row with no cells gives NULL instead of indexing past its end.
  for (const ResultRow& row : rows->rows) values.push_back(row.empty() ? Value() : row[0]);
  return values;
}

Result<Value> subqueryScalarValue(const StatementResult& result) {
  KVX_ASSIGN(const RowList* rows, subqueryRows(result));
  if (result.columns()->size() != 1) return fail(Error("subquery must return only one column"));
  if (rows->rows.empty()) return Value();
  if (rows->rows.size() > 1) return fail(subqueryTooManyRows());
  const ResultRow& row = rows->rows[0];
  return row.empty() ? Value() : row[0];
}

}  // namespace korvex
