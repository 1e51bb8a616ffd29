#include "sql/query/aggregate.h"

#include "base/text/ascii.h"
#include "sql/query/window.h"
#include "sql/text/sql_text.h"

namespace korvex {

bool needsAggregation(const ParsedSelect& sel) {
  if (!sel.groupBy.empty() || !sel.having.empty()) return true;
  // Aggregate calls inside subqueries or written as window calls do not group this query.
  std::string list = stripSubqueries(sel.selectClause);
  if (findTopLevelOver(list) >= 0) return false;
  std::string up = toAsciiUpper(list);
  for (std::string_view call : {"COUNT(", "SUM(", "AVG(", "MIN(", "MAX("}) {
    if (up.find(call) != std::string::npos) return true;
  }
  return false;
}

Result<StatementResult> execAggregate(Database&, const ParsedSelect&) {
  return fail(Error("aggregate queries (GROUP BY, HAVING, aggregate functions) are not supported yet"));
}

Result<StatementResult> execAggregateOnRows(const ParsedSelect&, std::vector<Row>) {
  return fail(Error("aggregate queries (GROUP BY, HAVING, aggregate functions) are not supported yet"));
}

}  // namespace korvex
