// Window functions: select-list items such as ROW_NUMBER() OVER (PARTITION BY g ORDER BY x),
// computed over rows already in memory and stored in each row under the item's output name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

// The position of the first OVER at parenthesis depth 0 outside quoted runs that follows the
// closing parenthesis of a call (a column named over is no window), or -1.
ptrdiff_t findTopLevelOver(std::string_view text);

// The select list with every item that is a window call (alias included) replaced by
// __window_placeholder__, so that an aggregate written as a window call (SUM(x) OVER ()) does not
// make the query an aggregation. Items that are no window call, or fail to parse as one, stay as
// they are; without any window call the list comes back unchanged.
std::string stripWindowCalls(std::string_view selectList);

// For a SELECT without aggregation: computes the window items over the rows (after WHERE and
// joins, before ORDER BY, DISTINCT, OFFSET and LIMIT; their order is kept) in select-list order,
// storing each item's results in the rows under its output name (its alias, else __win<position>
// in the select list), and returns the select list with each window item replaced by an item that
// reads its results. A later item may read an earlier one's results by that name. Fails with the
// first item's parse or evaluation error.
Result<std::string> evalWindowFunctionsInProjection(const ParsedSelect& sel, std::vector<Row>& rows);

// For a grouped SELECT with window items: groups the rows by the statement without its window
// items (execAggregateOnRows, HAVING included; without other items, by the GROUP BY expressions),
// computes the windows over the grouped rows, where a PARTITION BY or ORDER BY item that is a
// grouped expression (ORDER BY SUM(x)) reads that expression's result, and returns the output in
// select-list order, after the statement's ORDER BY, DISTINCT, OFFSET and LIMIT. Fails with "SELECT
// list has no non-window column to group by" when there is nothing to group by.
Result<StatementResult> execAggregateWithWindows(const ParsedSelect& sel, std::vector<Row> rows);

}  // namespace korvex
