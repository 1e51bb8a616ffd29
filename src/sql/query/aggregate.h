// Aggregation: GROUP BY, HAVING and the aggregate functions COUNT, SUM, AVG, MIN and MAX, over a
// stored table (streaming where the query allows) or over rows already in memory (joins, derived
// tables, WITH queries).
#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// Whether the query groups: a GROUP BY list, or an aggregate call in the select list (window calls
// and subqueries aside) or in HAVING.
bool needsAggregation(const ParsedSelect& sel);

// SELECT COUNT(*) FROM t with nothing else that could change the count: answered from the number
// of rows the reader's view holds, which the engine keeps for a table without pending changes.
// None when the query is not of that form.
Result<std::optional<StatementResult>> tryCountStarFast(Database& db, const ParsedSelect& sel,
                                                        const selectpipe::TableInfo& table, const ReadView* view);

// A grouped query over the stored table of `sel` (sel.view is the read view).
Result<StatementResult> execAggregate(Database& db, const ParsedSelect& sel);

// A grouped query over rows already read and filtered by the WHERE clause.
Result<StatementResult> execAggregateOnRows(const ParsedSelect& sel, std::vector<Row> rows);

}  // namespace korvex
