#include "sql/query/aggregate.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "sql/query/window.h"
#include "sql/text/sql_scan.h"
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

Result<std::optional<StatementResult>> tryCountStarFast(Database& db, const ParsedSelect& sel,
                                                        const selectpipe::TableInfo& table, const ReadView* view) {
  if (!sel.groupBy.empty() || !trimWhiteSpace(sel.where).empty() || !trimWhiteSpace(sel.having).empty() ||
      sel.distinct) {
    return std::optional<StatementResult>();
  }
  std::vector<std::string_view> items = splitTrimLiteral(sel.selectClause, ",");
  if (items.size() != 1) return std::optional<StatementResult>();
  std::string_view item = trimWhiteSpace(items[0]);
  std::string_view call = item;
  std::string_view name = item;
  size_t as = findFoldAscii(item, " AS ");
  if (as != std::string::npos) {
    call = item.substr(0, as);
    name = trimWhiteSpace(item.substr(as + 4));
  }
  std::string compact;
  for (char c : toAsciiLower(call)) {
    if (c != ' ') compact.push_back(c);
  }
  if (compact != "count(*)" || table.visibleCount == 0) return std::optional<StatementResult>();

  KVX_ASSIGN(Database::SelectResult counted, db.SelectAllView(view, table.name, "", "", 1, "", 0));
  std::vector<std::string> columns{std::string(stripQuotes(name))};
  // One row, which an OFFSET of 1 or more skips; a LIMIT of 1 or more keeps it.
  if (sel.offset > 0) return std::optional<StatementResult>(StatementResult::select(columns, RowList::nullList()));
  RowList rows;
  rows.rows.push_back(ResultRow{Value(counted.Total)});
  return std::optional<StatementResult>(StatementResult::select(std::move(columns), std::move(rows)));
}

Result<StatementResult> execAggregate(Database&, const ParsedSelect&) {
  return fail(Error("aggregate queries (GROUP BY, HAVING, aggregate functions) are not supported yet"));
}

Result<StatementResult> execAggregateOnRows(const ParsedSelect&, std::vector<Row>) {
  return fail(Error("aggregate queries (GROUP BY, HAVING, aggregate functions) are not supported yet"));
}

}  // namespace korvex
