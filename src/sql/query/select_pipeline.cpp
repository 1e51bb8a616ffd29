// The stages of one SELECT in their order: the refusals of what is not built yet, SELECT without
// FROM, parsing, the COUNT(*) answer, the WHERE check, the read, and sorting, projection,
// DISTINCT, OFFSET and LIMIT.
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/query/select_pipeline.h"

#include <limits>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/query/const_select.h"
#include "sql/query/sequence_calls.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

Error pipelineNotSupported(std::string_view what) { return errorf("{} not supported yet", what); }

// The aggregate calls the aggregation recognises: a plain substring test of the capitalised text.
bool pipelineHasAggregate(std::string_view text) {
  std::string up = toAsciiUpper(text);
  for (std::string_view call : {"COUNT(", "SUM(", "AVG(", "MIN(", "MAX("}) {
    if (up.find(call) != std::string::npos) return true;
  }
  return false;
}

// Whether a subquery stands anywhere in the text: a parenthesis opening a SELECT.
bool pipelineHasSubquery(std::string_view text) { return stripSubqueries(text) != text; }

// The table names the emulated system catalog will answer for.
bool pipelineIsCatalogName(std::string_view lowerTable) {
  return lowerTable.starts_with("pg_") || lowerTable.starts_with("information_schema.");
}

// Whether a window call stands in the select list: OVER at parenthesis depth 0 right after the
// closing parenthesis of a call (a column named over is no window).
bool pipelineHasWindowCall(std::string_view list) {
  size_t base = 0;
  for (;;) {
    ptrdiff_t at = findTopLevelKeyword(list.substr(base), "OVER");
    if (at < 0) return false;
    size_t pos = base + static_cast<size_t>(at);
    std::string_view before = trimWhiteSpace(list.substr(0, pos));
    if (before.ends_with(")")) return true;
    base = pos + 4;
  }
}

// Stages that refuse a statement with a FROM before it is parsed: UNION and a FROM that opens with
// a subquery.
Status pipelineRefuseBeforeParse(std::string_view sql, ptrdiff_t from) {
  if (findTopLevelKeyword(sql, "UNION") >= 0) return fail(pipelineNotSupported("UNION is"));
  std::string_view afterFrom = trimWhiteSpace(sql.substr(static_cast<size_t>(from) + 4));
  if (afterFrom.starts_with("(")) return fail(pipelineNotSupported("derived tables are"));
  return {};
}

// Stages that refuse a parsed statement: joins (written with JOIN or with a comma), subqueries and
// window functions. Aggregation is decided apart, since a bare COUNT(*) is answered here.
Status pipelineRefuseParsed(const ParsedSelect& sel) {
  if (!sel.joinType.empty() || sel.table.find(',') != std::string::npos) {
    return fail(pipelineNotSupported("joins are"));
  }
  if (pipelineHasSubquery(sel.selectClause) || pipelineHasSubquery(sel.where) ||
      pipelineHasSubquery(sel.having)) {
    return fail(pipelineNotSupported("subqueries are"));
  }
  if (sel.selectClause != "*" && pipelineHasWindowCall(sel.selectClause)) {
    return fail(pipelineNotSupported("window functions are"));
  }
  return {};
}

bool pipelineNeedsAggregation(const ParsedSelect& sel) {
  // HAVING belongs to aggregation: a HAVING without aggregates is refused with it rather than
  // ignored.
  return !sel.groupBy.empty() || !sel.having.empty() || pipelineHasAggregate(sel.selectClause);
}

// SELECT COUNT(*) FROM t with nothing else that could change the count: answered from the number
// of rows the reader's view holds, which the engine keeps for a table without pending changes.
// None when the query is not of that form.
Result<std::optional<StatementResult>> pipelineTryCountStar(Database& db, const ParsedSelect& sel,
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

// The statement's outline: it begins with the word SELECT or WITH (the dispatcher routes on a
// prefix, so SELECTX arrives here too), and it closes every quoted run and parenthesis it opens. A
// text that fails this is refused before any part of it could be read as something else.
Status pipelineCheckOutline(std::string_view sql, std::string_view upper) {
  size_t wordEnd = 0;
  while (wordEnd < upper.size() && isSqlWordByte(upper[wordEnd])) ++wordEnd;
  const std::string_view first = upper.substr(0, wordEnd);
  if (first != "SELECT" && first != "WITH") {
    std::vector<std::string_view> words = splitBlankWords(sql);
    return fail(errorf("syntax error at or near \"{}\"", words.empty() ? sql : words[0]));
  }
  switch (checkSQLBalance(sql)) {
    case SqlBalance::Balanced: return {};
    case SqlBalance::OpenQuote: return fail(Error("syntax error: unterminated quoted string"));
    case SqlBalance::OpenParen: return fail(Error("syntax error: unclosed parenthesis"));
    case SqlBalance::StrayCloseParen: return fail(Error("syntax error at or near \")\""));
  }
  return {};
}

void pipelineSetAccess(SelectTrace* trace, SelectAccess access) {
  if (trace != nullptr) trace->access = access;
}

}  // namespace

std::string_view selectAccessName(SelectAccess access) {
  switch (access) {
    case SelectAccess::None: return "none";
    case SelectAccess::RowCount: return "row count";
    case SelectAccess::PrefixOrdered: return "prefix-ordered index";
    case SelectAccess::IndexOrdered: return "index-ordered";
    case SelectAccess::IndexRange: return "index range";
    case SelectAccess::Lookup: return "lookup";
    case SelectAccess::TopK: return "top-K scan";
    case SelectAccess::Scan: return "scan";
  }
  return "";
}

Result<StatementResult> execSelectView(Database& db, std::string_view sql, const ReadView* view,
                                       SelectTrace* trace) {
  pipelineSetAccess(trace, SelectAccess::None);
  // Empty statements after this one ("SELECT 1;;") end it; they add nothing to run.
  while (sql.ends_with(';')) sql = trimWhiteSpace(sql.substr(0, sql.size() - 1));
  const std::string upper = toAsciiUpper(sql);
  KVX_TRY(pipelineCheckOutline(sql, upper));
  ptrdiff_t from = findKeywordOutsideParens(upper, "FROM");
  if (upper.starts_with("WITH")) return fail(pipelineNotSupported("WITH queries are"));
  if (from < 0) {
    if (findTopLevelKeyword(sql, "UNION") >= 0) return fail(pipelineNotSupported("UNION is"));
    DatabaseSequenceCalls sequences(db);
    return execConstSelect(sql, sequences);
  }
  KVX_TRY(pipelineRefuseBeforeParse(sql, from));

  KVX_ASSIGN(ParsedSelect sel, parseSelectSQL(sql));
  if (view != nullptr) sel.view = *view;
  KVX_TRY(pipelineRefuseParsed(sel));

  auto described = selectpipe::describeTable(db, sel.table, view);
  if (!described) {
    if (described.error().is(Code::TableNotFound) && pipelineIsCatalogName(toLowerUnicode(sel.table))) {
      return fail(pipelineNotSupported("system catalog queries are"));
    }
    return fail(described.error());
  }
  const selectpipe::TableInfo& table = *described;

  if (pipelineNeedsAggregation(sel)) {
    KVX_ASSIGN(std::optional<StatementResult> counted, pipelineTryCountStar(db, sel, table, view));
    if (!counted) return fail(pipelineNotSupported("aggregate queries (GROUP BY, HAVING, aggregate functions) are"));
    pipelineSetAccess(trace, SelectAccess::RowCount);
    return std::move(*counted);
  }

  KVX_ASSIGN(std::vector<WhereCondition> conds, parseWhereConditions(sel.where));
  KVX_TRY(bindWhereColumns(conds, table.rowKeys));

  std::string selectList = sel.selectClause;
  if (selectList != "*" && selectList.find('*') != std::string::npos) {
    selectList = selectpipe::expandQualifiedStar(selectList, table);
  }
  KVX_ASSIGN(std::vector<selectpipe::OutputColumn> outputs, selectpipe::planProjection(selectList, table));
  KVX_ASSIGN(std::vector<RowSortKey> order, selectpipe::resolveOrderKeys(sel.orderBy, outputs, table));

  selectpipe::ReadRequest request;
  request.table = &table;
  request.view = view;
  request.conds = &conds;
  request.order = order;
  request.distinct = sel.distinct;
  request.limit = sel.limit;
  request.offset = sel.offset;
  KVX_ASSIGN(selectpipe::ReadOutcome read, selectpipe::readTableRows(db, request));
  pipelineSetAccess(trace, read.access);

  if (!order.empty() && !read.sorted) KVX_TRY(sortMapRows(read.rows, order));
  std::vector<ResultRow> rows = selectpipe::projectRows(read.rows, outputs);
  read.rows.clear();
  if (sel.distinct) rows = deduplicateRows(std::move(rows));
  if (!read.paged) {
    if (sel.offset > 0) {
      if (static_cast<uint64_t>(sel.offset) >= rows.size()) {
        rows.clear();
      } else {
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(sel.offset));
      }
    }
    if (sel.limit > 0 && static_cast<uint64_t>(sel.limit) < rows.size()) rows.resize(static_cast<size_t>(sel.limit));
  }

  std::vector<std::string> columns;
  columns.reserve(outputs.size());
  for (selectpipe::OutputColumn& out : outputs) columns.push_back(std::move(out.name));
  return StatementResult::select(std::move(columns), RowList{std::move(rows), false});
}

namespace selectpipe {

int64_t rowsNeeded(int64_t limit, int64_t offset) {
  if (limit <= 0) return 0;
  offset = std::max<int64_t>(offset, 0);
  if (limit > std::numeric_limits<int64_t>::max() - offset) return std::numeric_limits<int64_t>::max();
  return limit + offset;
}

const ColumnInfo* TableInfo::find(std::string_view name) const {
  for (const ColumnInfo& c : columns) {
    if (c.Name == name) return &c;
  }
  return nullptr;
}

Result<TableInfo> describeTable(Database& db, std::string_view tableName, const ReadView* view) {
  TableInfo table;
  table.name = std::string(tableName);
  table.lowerName = toLowerUnicode(tableName);
  table.columns = db.GetColumns(tableName);
  if (table.columns.empty()) {
    // No columns: a missing table, which the engine's read names in its own words.
    KVX_TRY(db.SelectView(view, tableName, Row(), 1, 0));
  }
  table.visibleCount = table.columns.size();
  bool hidden = false;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    const ColumnInfo& c = table.columns[i];
    if (c.CID != static_cast<int64_t>(i)) hidden = true;  // a position taken by the hidden key
    table.outputNames.push_back(c.DisplayName.empty() ? c.Name : c.DisplayName);
    table.rowKeys.push_back(c.Name);
    if (table.keyColumn.empty() && c.PK == 1) table.keyColumn = c.Name;
  }
  if (hidden) {
    ColumnInfo key;
    key.Name = std::string(kHiddenRowIdColumn);
    key.Type = "INT";
    key.NotNull = 1;
    key.PK = 1;
    key.AutoInc = true;
    table.columns.push_back(key);
    table.rowKeys.push_back(key.Name);
    if (table.keyColumn.empty()) table.keyColumn = key.Name;
  }
  if (table.keyColumn.empty()) table.keyColumn = table.columns.empty() ? "id" : table.columns[0].Name;
  return table;
}

}  // namespace selectpipe
}  // namespace korvex
