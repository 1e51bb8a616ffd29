// Reading what a subquery answered, by the rules SQL sets for where it stands: a value must come
// from one column and at most one row, a list from one column, and EXISTS only asks for a row.
#pragma once

#include <vector>

#include "base/error.h"
#include "engine/value.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

// Whether the result holds a row.
Result<bool> subqueryHasRows(const StatementResult& result);

// The values of the one column of the result, in row order ("subquery has too many columns"
// otherwise).
Result<std::vector<Value>> subqueryColumnValues(const StatementResult& result);

// The one value of the result: NULL without rows; "subquery must return only one column" and
// "more than one row returned by a subquery used as an expression" otherwise.
Result<Value> subqueryScalarValue(const StatementResult& result);

// The error of a subquery used as a value that answers more than one row.
Error subqueryTooManyRows();

}  // namespace korvex
