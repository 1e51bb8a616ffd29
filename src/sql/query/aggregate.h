// Aggregation: GROUP BY, HAVING and the aggregate functions COUNT, SUM, AVG, MIN and MAX, over a
// stored table (streaming where the query allows) or over rows already in memory (joins, derived
// tables, WITH queries).
//
// A grouped query's rows are grouped by the GROUP BY items (a column, an expression, a position in
// the select list or an output alias); without GROUP BY, the plain columns of the select list
// group the rows, and with none of those every row is one group, which yields one row even when no
// row is read. Aggregate calls may stand anywhere in an expression of the select list, HAVING and
// ORDER BY; whatever else those expressions read comes from the group's first row.
//
// Memory: a group holds its key, its first row and one accumulator per aggregate call (plus the
// values seen by a DISTINCT aggregate), so grouping a table holds what its groups need, never its
// rows; only a query the stored-table scan cannot serve reads its rows into memory first.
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

// Whether the query groups: a GROUP BY list, HAVING, or an aggregate call in the select list
// (aggregates computed by window calls and inside subqueries aside).
bool needsAggregation(const ParsedSelect& sel);

// SELECT COUNT(*) FROM t with nothing else that could change the count: answered from the number
// of rows the reader's view holds. None when the query is not of that form.
Result<std::optional<StatementResult>> tryCountStarFast(Database& db, const ParsedSelect& sel,
                                                        const selectpipe::TableInfo& table);

// How execAggregate answered.
enum class AggregatePath : uint8_t {
  RowCount,   // the table's row count
  Streaming,  // grouped during one scan of the stored table
  InMemory,   // over the rows read first (an open transaction's changes, index lookups, windows)
};

struct AggregateOptions {
  bool allowStreaming = true;  // false: always read the rows first (tests compare the two)
  AggregatePath* taken = nullptr;
};

// A grouped query over the main table of `sel` (sel.view is the read view); `table` as the
// pipeline described it.
Result<StatementResult> execAggregate(Database& db, const ParsedSelect& sel, const selectpipe::TableInfo& table,
                                      const AggregateOptions& options = {});

// A grouped query over rows already read and filtered by the WHERE clause. A select list with a
// window call goes to execAggregateWithWindows (window.h).
Result<StatementResult> execAggregateOnRows(const ParsedSelect& sel, std::vector<Row> rows);

}  // namespace korvex
