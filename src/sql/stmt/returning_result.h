// The rows a writing statement answers with RETURNING, built one way for every writer (UPDATE and
// DELETE now; INSERT … RETURNING answers in the same shape).
//
// The list reads like a select list over the table: *, t.*, columns, expressions and aliases. A
// column item without alias is named by its bare column name in lower case (t.ID gives id); an
// expression without alias by its text; a name the table lacks gives a column of NULLs, as in a
// select list. The answer is the query form of a statement result: "type" "select", "columns",
// "rows" (one per changed row, in the order given) and "count"; it has no "affected".
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

// `rows` carry their values under the table's column names (as the engine's reads give them).
Result<StatementResult> buildReturningResult(const selectpipe::TableInfo& table, std::vector<Row> rows,
                                             std::string_view list);

}  // namespace korvex
