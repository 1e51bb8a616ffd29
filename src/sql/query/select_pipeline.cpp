// The stages of one SELECT in their order: WITH, views, UNION, SELECT without FROM, derived
// tables, parsing, subqueries, joins, aggregation, and for a single table the WHERE check, the
// read, and sorting, projection, DISTINCT, OFFSET and LIMIT.
#include "base/last_answer.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/query/select_pipeline.h"

#include <limits>

#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/query/aggregate.h"
#include "sql/query/catalog_query_hook.h"
#include "sql/query/const_select.h"
#include "sql/query/derived_table.h"
#include "sql/query/join.h"
#include "sql/query/select_finish.h"
#include "sql/query/sequence_calls.h"
#include "sql/query/subquery.h"
#include "sql/query/union.h"
#include "sql/query/view_refs.h"
#include "sql/query/window.h"
#include "sql/query/with_query.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/where_eval.h"

namespace korvex {
namespace {

// Subqueries, UNION branches, derived tables, views and WITH queries run the pipeline again from
// inside it; the nesting is bounded so that no statement can exhaust the stack.
constexpr int kMaxSelectNesting = 64;
thread_local int selectNesting = 0;

class SelectNestingGuard {
 public:
  SelectNestingGuard() { ++selectNesting; }
  ~SelectNestingGuard() { --selectNesting; }
  SelectNestingGuard(const SelectNestingGuard&) = delete;
  SelectNestingGuard& operator=(const SelectNestingGuard&) = delete;
  bool tooDeep() const { return selectNesting > kMaxSelectNesting; }
};

// Table names that belong to the system catalog: one the emulation does not answer is refused as
// such rather than reported as a missing user table.
bool pipelineIsCatalogName(std::string_view lowerTable) {
  return lowerTable.starts_with("pg_") || lowerTable.starts_with("information_schema.");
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

// Whether the select list holds a scalar subquery or a window call: both need the rows read whole
// and in memory before the select list can be projected.
bool pipelineHasScalarSubquery(std::string_view selectList) {
  return selectList != "*" && hasSubquery(selectList);
}
bool pipelineHasWindows(std::string_view selectList) {
  return selectList != "*" && findTopLevelOver(selectList) >= 0;
}

// The single-table SELECT once its WHERE and HAVING texts are final: conditions, the read along
// the cheapest path, and the output stages.
Result<StatementResult> pipelineSingleTable(Database& db, const ParsedSelect& sel, const selectpipe::TableInfo& table,
                                            const ReadView* view, SelectTrace* trace) {
  KVX_ASSIGN(std::vector<WhereCondition> conds, parseWhereConditions(sel.where));
  KVX_TRY(bindWhereColumns(conds, table.rowKeys));

  if (pipelineHasScalarSubquery(sel.selectClause) || pipelineHasWindows(sel.selectClause)) {
    // Every row that passes the WHERE clause, in read order; the select list is rewritten to read
    // what the subqueries and windows stored in the rows.
    selectpipe::ReadRequest request;
    request.table = &table;
    request.view = view;
    request.conds = &conds;
    KVX_ASSIGN(selectpipe::ReadOutcome read, selectpipe::readTableRows(db, request));
    pipelineSetAccess(trace, read.access);
    return selectpipe::finishSelectInMemory(db, sel, std::move(read.rows), table);
  }

  std::string selectList = sel.selectClause;
  if (selectList != "*" && selectList.find('*') != std::string::npos) {
    selectList = selectpipe::expandQualifiedStar(selectList, table);
  }
  selectpipe::PlannedRows planned;
  KVX_ASSIGN(planned.outputs, selectpipe::planProjection(selectList, table));
  KVX_ASSIGN(planned.order, selectpipe::resolveOrderKeys(sel.orderBy, planned.outputs, table));

  selectpipe::ReadRequest request;
  request.table = &table;
  request.view = view;
  request.conds = &conds;
  request.order = planned.order;
  request.distinct = sel.distinct;
  request.limit = sel.limit;
  request.offset = sel.offset;
  KVX_ASSIGN(selectpipe::ReadOutcome read, selectpipe::readTableRows(db, request));
  pipelineSetAccess(trace, read.access);
  planned.rows = std::move(read.rows);
  planned.sorted = read.sorted;
  planned.paged = read.paged;
  return selectpipe::finishPlannedRows(std::move(planned), sel.distinct, sel.limit, sel.offset);
}

// The stages from the parsed statement on: subqueries, joins, aggregation, the single table.
Result<StatementResult> pipelineParsed(Database& db, ParsedSelect sel, const ReadView* view, SelectTrace* trace) {
  if (view != nullptr) sel.view = *view;

  // A WHERE that needs values computed row by row reads the table whole; otherwise correlated
  // EXISTS is rewritten first, so that what is left of the WHERE clause holds only subqueries that
  // run once.
  KVX_ASSIGN(std::optional<StatementResult> correlated, execCorrelatedWhere(db, sel, view));
  if (correlated) return std::move(*correlated);
  KVX_TRY(resolveConditionSubqueries(db, sel, view));

  if (!sel.joinType.empty()) {
    if (sel.joins.size() < 2) return execJoin(db, sel, nullptr, nullptr);
    return execMultiJoin(db, sel, nullptr);
  }

  auto described = selectpipe::describeTableShared(db, sel.table, view);
  if (!described) {
    if (described.error().is(Code::TableNotFound) && pipelineIsCatalogName(toLowerUnicode(sel.table))) {
      return fail(errorf("system catalog table {} is not available", sel.table));
    }
    return fail(described.error());
  }
  const selectpipe::TableInfo& table = **described;

  if (needsAggregation(sel)) {
    AggregatePath taken = AggregatePath::InMemory;
    AggregateOptions options;
    options.taken = &taken;
    Result<StatementResult> result = execAggregate(db, sel, table, options);
    if (taken == AggregatePath::RowCount) pipelineSetAccess(trace, SelectAccess::RowCount);
    return result;
  }
  return pipelineSingleTable(db, sel, table, view, trace);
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
  SelectNestingGuard nesting;
  if (nesting.tooDeep()) {
    return fail(errorf("query nested too deeply (more than {} levels of subqueries, views or WITH)",
                       kMaxSelectNesting));
  }
  pipelineSetAccess(trace, SelectAccess::None);
  // Empty statements after this one ("SELECT 1;;") end it; they add nothing to run.
  while (sql.ends_with(';')) sql = trimWhiteSpace(sql.substr(0, sql.size() - 1));
  KVX_TRY(pipelineCheckOutline(sql, toAsciiUpper(sql.substr(0, std::min<size_t>(sql.size(), 16)))));

  // Each rewrite replaces the text the later stages read.
  std::string rewritten;
  auto replaceText = [&](std::string text) {
    rewritten = std::move(text);
    sql = rewritten;
  };
  KVX_ASSIGN(std::optional<StatementResult> recursive, execWithRecursive(db, sql, view));
  if (recursive) return std::move(*recursive);
  KVX_ASSIGN(std::optional<std::string> withless, desugarWithClause(sql));
  if (withless) replaceText(std::move(*withless));
  KVX_ASSIGN(std::optional<std::string> viewless, substituteViewRefs(db, sql));
  if (viewless) replaceText(std::move(*viewless));

  KVX_ASSIGN(std::optional<UnionSplit> branches, splitTopLevelUnion(sql));
  if (branches) return execUnion(db, *branches, view);

  const std::string upper = toAsciiUpper(sql);
  ptrdiff_t from = findKeywordOutsideParens(upper, "FROM");
  if (from < 0) {
    if (hasSubquery(sql)) {
      KVX_ASSIGN(std::string resolved, resolveConstSelectSubqueries(db, sql, view));
      replaceText(std::move(resolved));
    }
    DatabaseSequenceCalls sequences(db);
    return execConstSelect(sql, sequences);
  }
  KVX_ASSIGN(std::optional<StatementResult> catalog, runCatalogQueryHook(db, sql));
  if (catalog) return std::move(*catalog);
  KVX_ASSIGN(std::optional<StatementResult> derivedJoin, execDerivedJoin(db, sql, view));
  if (derivedJoin) return std::move(*derivedJoin);
  KVX_ASSIGN(std::optional<StatementResult> derived, execDerivedTable(db, sql, view));
  if (derived) return std::move(*derived);

  KVX_ASSIGN(ParsedSelect sel, parseSelectSQL(sql));
  return pipelineParsed(db, std::move(sel), view, trace);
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

Result<std::shared_ptr<const TableInfo>> describeTableShared(Database& db, std::string_view tableName,
                                                             const ReadView* view) {
  thread_local LastAnswer<std::shared_ptr<const TableInfo>> last;
  // Read before the description: a change that lands meanwhile moves the version on, and the
  // description kept under the old number is never used again.
  const uint64_t version = db.catalogVersion();
  if (const auto* known = last.find(version, tableName)) return *known;
  KVX_ASSIGN(TableInfo table, describeTable(db, tableName, view));
  return last.keep(version, tableName, std::make_shared<const TableInfo>(std::move(table)));
}

}  // namespace selectpipe
}  // namespace korvex
