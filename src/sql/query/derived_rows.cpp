// The outer query of a derived table, run over the derived table's rows in memory: WHERE (with its
// own subqueries), aggregation, select-list subqueries and windows, then the finishing stages every
// SELECT shares.
#include "base/text/trim.h"
#include "sql/expr/expr_parser.h"
#include "sql/query/aggregate.h"
#include "sql/query/derived_table.h"
#include "sql/query/select_finish.h"
#include "sql/query/select_parser.h"
#include "sql/query/subquery.h"
#include "sql/query/where.h"
#include "sql/query/where_eval.h"
#include "sql/query/window.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// A column item of the outer query is named by its bare column, so that SELECT s.a FROM (…) s
// answers a column a; the other items keep their names.
std::string derivedNameColumnItems(std::string_view selectList) {
  if (selectList == "*") return std::string(selectList);
  std::string out;
  for (std::string_view piece : splitTopLevelLiteral(selectList, ',')) {
    if (!out.empty()) out += ", ";
    piece = trimWhiteSpace(piece);
    out += piece;
    const SelectItem item = splitSelectItem(piece);
    const std::string_view bare = stripEnclosingParens(item.expr);
    if (item.alias || hasExprMarkers(bare) || isBareLiteral(bare) || !looksLikeColumnRef(bare)) continue;
    const std::string_view name = stripColQualifier(stripQuotes(bare));
    if (name == stripQuotes(bare) || name.empty() || bare.ends_with(".*")) continue;
    out += " AS ";
    out += name;
  }
  return out;
}

}  // namespace

Result<StatementResult> execParsedOverRows(Database& db, ParsedSelect sel, std::vector<Row> rows,
                                           const ReadView* view, const selectpipe::TableInfo& relation) {
  if (view != nullptr) sel.view = *view;
  if (!sel.joinType.empty() || !sel.joins.empty() || sel.table.find(',') != std::string::npos) {
    return fail(Error("derived table joined with other tables is not supported for this query shape yet"));
  }
  // Values the WHERE clause needs row by row are stored in the rows under names of their own.
  std::vector<std::string> names = relation.rowKeys;
  KVX_TRY(computeCorrelatedWhere(db, sel, rows, view, names));
  KVX_TRY(resolveConditionSubqueries(db, sel, view));
  KVX_ASSIGN(std::vector<WhereCondition> conds, parseWhereConditions(sel.where));
  KVX_TRY(bindWhereColumns(conds, names));
  filterRowsByConditionsForced(rows, conds);

  return selectpipe::finishSelectInMemory(db, sel, std::move(rows), relation);
}

Result<StatementResult> execOverMaterializedRows(Database& db, std::string_view outerSql, std::vector<Row> rows,
                                                 const ReadView* view, std::span<const std::string> columns) {
  auto parsed = parseSelectSQL(outerSql);
  if (!parsed) return fail(wrap("outer query", parsed.error()));
  return execParsedOverMaterializedRows(db, std::move(*parsed), std::move(rows), view, columns);
}

Result<StatementResult> execParsedOverMaterializedRows(Database& db, ParsedSelect outer, std::vector<Row> rows,
                                                       const ReadView* view, std::span<const std::string> columns) {
  outer.selectClause = derivedNameColumnItems(outer.selectClause);
  return execParsedOverRows(db, std::move(outer), std::move(rows), view,
                            selectpipe::relationOfColumns(std::vector<std::string>(columns.begin(), columns.end())));
}

}  // namespace korvex
