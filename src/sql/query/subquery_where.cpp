// Correlated subqueries of a single-table WHERE that cannot be rewritten into a condition that runs
// once: their values are computed row by row over the table read whole, then the clause filters.
#include "sql/query/derived_table.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/subquery.h"

namespace korvex {
namespace {

bool subqueryWhereHasCorrelated(std::string_view where, const TableNames& outer) {
  size_t from = 0;
  while (std::optional<SubquerySpan> sq = findNextSubquery(where, from)) {
    const std::string_view inner = sq->inner(where);
    if (refersToNames(inner, outerNamesFor(inner, outer))) return true;
    from = sq->close + 1;
  }
  return false;
}

}  // namespace

Result<std::optional<StatementResult>> execCorrelatedWhere(Database& db, const ParsedSelect& sel, const ReadView* view) {
  if (!sel.joinType.empty() || !sel.joins.empty() || sel.table.find(',') != std::string::npos) {
    return std::optional<StatementResult>();
  }
  // Most conditions hold no subquery at all: that is told before the names are gathered.
  if (!findNextSubquery(sel.where, 0)) return std::optional<StatementResult>();
  const TableNames outer = queryTableNames(sel);
  if (!subqueryWhereHasCorrelated(sel.where, outer)) return std::optional<StatementResult>();
  // What the EXISTS rewrite can run once is left to it and the usual read.
  if (auto rewritten = rewriteCorrelatedExists(sel.table, sel.tableAlias, sel.where); rewritten && *rewritten) {
    if (!subqueryWhereHasCorrelated(**rewritten, outer)) return std::optional<StatementResult>();
  }
  KVX_ASSIGN(selectpipe::TableInfo table, selectpipe::describeTable(db, sel.table, view));
  const std::vector<WhereCondition> none;
  selectpipe::ReadRequest request;
  request.table = &table;
  request.view = view;
  request.conds = &none;
  KVX_ASSIGN(selectpipe::ReadOutcome read, selectpipe::readTableRows(db, request));
  KVX_ASSIGN(StatementResult result, execParsedOverRows(db, sel, std::move(read.rows), view, table));
  return std::optional<StatementResult>(std::move(result));
}

Status computeCorrelatedWhere(Database& db, ParsedSelect& sel, std::vector<Row>& rows, const ReadView* view,
                              std::vector<std::string>& names) {
  const TableNames outer = queryTableNames(sel);
  if (!subqueryWhereHasCorrelated(sel.where, outer)) return {};
  if (auto rewritten = rewriteCorrelatedExists(sel.table, sel.tableAlias, sel.where); rewritten && *rewritten) {
    sel.where = std::move(**rewritten);
    if (!subqueryWhereHasCorrelated(sel.where, outer)) return {};
  }
  KVX_ASSIGN(sel.where, replaceCorrelatedSubqueries(db, sel.where, outer, view, rows, "__wsubq", &names));
  return {};
}

}  // namespace korvex
