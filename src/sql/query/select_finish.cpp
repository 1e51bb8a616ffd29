/*
 * Turns rows already in memory into a SELECT result. finishSelectInMemory evaluates the select
 * list's scalar subqueries, then either aggregates or evaluates window items, expands stars, and
 * passes the rows to finishSelectRows. That function plans the output columns and ORDER BY keys
 * against the relation and calls finishPlannedRows, which sorts, projects, deduplicates and pages
 * the rows.
 */
#include "sql/query/select_finish.h"

#include "sql/query/aggregate.h"
#include "sql/query/subquery.h"
#include "sql/query/window.h"

namespace korvex::selectpipe {

TableInfo relationOfColumns(std::vector<std::string> names) {
  TableInfo relation;
  relation.columns.reserve(names.size());
  for (const std::string& name : names) {
    ColumnInfo c;
    c.Name = name;
    relation.columns.push_back(std::move(c));
  }
  relation.visibleCount = names.size();
  relation.outputNames = names;
  // The vector is moved only here, after visibleCount and outputNames have read or copied it.
  relation.rowKeys = std::move(names);
  return relation;
}

Result<StatementResult> finishSelectRows(const FinishRequest& request, std::vector<Row> rows,
                                         const TableInfo& relation) {
  std::string expanded;
  std::string_view list = request.selectList;
  // Only qualified stars such as t.* are expanded here; a bare "*" goes to planProjection as is.
  // `expanded` owns the text that `list` then views.
  if (list != "*" && list.find('*') != std::string_view::npos) {
    expanded = expandQualifiedStar(list, relation);
    list = expanded;
  }
  PlannedRows planned;
  KVX_ASSIGN(planned.outputs, planProjection(list, relation));
  KVX_ASSIGN(planned.order, resolveOrderKeys(request.orderBy, planned.outputs, relation));
  planned.rows = std::move(rows);
  return finishPlannedRows(std::move(planned), request.distinct, request.limit, request.offset);
}

Result<StatementResult> finishSelectInMemory(Database& db, const ParsedSelect& sel, std::vector<Row> rows,
                                             const TableInfo& relation, const StarExpander& expandStars) {
  ParsedSelect current = sel;
  if (current.selectClause != "*" && hasSubquery(current.selectClause)) {
    KVX_ASSIGN(current.selectClause, evalScalarSubqueriesInProjection(db, current, rows));
  }
  // Windows are detected before aggregation because the aggregate path evaluates window items over
  // the groups itself.
  const bool windows = current.selectClause != "*" && findTopLevelOver(current.selectClause) >= 0;
  if (needsAggregation(current)) {
    if (windows) return execAggregateWithWindows(current, std::move(rows));
    return execAggregateOnRows(current, std::move(rows));
  }
  if (windows) {
    KVX_ASSIGN(current.selectClause, evalWindowFunctionsInProjection(current, rows));
  }
  FinishRequest finish;
  // `list` must outlive the finishSelectRows call, since finish.selectList only views it.
  const std::string list = expandStars ? expandStars(current.selectClause) : current.selectClause;
  finish.selectList = list;
  finish.orderBy = current.orderBy;
  finish.distinct = current.distinct;
  finish.limit = current.limit;
  finish.offset = current.offset;
  return finishSelectRows(finish, std::move(rows), relation);
}

Result<StatementResult> finishPlannedRows(PlannedRows planned, bool distinct, int64_t limit, int64_t offset) {
  // Sorting happens before projection, so the keys can read source columns that are not in the
  // output.
  if (!planned.order.empty() && !planned.sorted) KVX_TRY(sortMapRows(planned.rows, planned.order));
  std::vector<ResultRow> rows = projectRows(planned.rows, planned.outputs);
  planned.rows.clear();
  if (distinct) rows = deduplicateRows(std::move(rows));
  if (!planned.paged) {
    // Paging comes after DISTINCT. With 5 rows, offset 1 and limit 2, rows 2 and 3 remain; an
    // offset of 5 or more empties the result.
    if (offset > 0) {
      if (static_cast<uint64_t>(offset) >= rows.size()) {
        rows.clear();
      } else {
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(offset));
      }
    }
    if (limit > 0 && static_cast<uint64_t>(limit) < rows.size()) rows.resize(static_cast<size_t>(limit));
  }
  std::vector<std::string> columns;
  columns.reserve(planned.outputs.size());
  for (OutputColumn& out : planned.outputs) columns.push_back(std::move(out.name));
  return StatementResult::select(std::move(columns), RowList{std::move(rows), false});
}

}  // namespace korvex::selectpipe
