#include "sql/query/aggregate.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/query/agg_calls.h"
#include "sql/query/agg_groups.h"
#include "sql/query/agg_plan.h"
#include "sql/query/select_access.h"
#include "sql/query/subquery.h"
#include "sql/query/where.h"
#include "sql/query/where_eval.h"
#include "sql/query/window.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

void aggregateTook(const AggregateOptions& options, AggregatePath path) {
  if (options.taken != nullptr) *options.taken = path;
}

bool aggregateHasWindows(std::string_view selectList) {
  return selectList != "*" && findTopLevelOver(selectList) >= 0;
}

AggSource aggregateTableSource(const selectpipe::TableInfo& table) {
  AggSource source;
  for (size_t i = 0; i < table.visibleCount; ++i) source.starColumns.push_back({table.rowKeys[i], table.outputNames[i]});
  source.hasColumn = [&table](std::string_view name) {
    return table.find(name) != nullptr || table.find(toLowerUnicode(stripColQualifier(name))) != nullptr;
  };
  return source;
}

// Whether an equality of the WHERE clause names the key or an indexed column, or the clause lists
// keys: the engine's lookups then read a few rows, which beats scanning the table.
bool aggregateLookupServes(Database& db, const std::vector<WhereCondition>& conds, const selectpipe::TableInfo& table) {
  if (conditionsHaveOr(conds)) return false;
  if (selectpipe::readsListedKeys(db, conds, table)) return true;
  std::vector<IndexMeta> indexes;
  bool listed = false;
  for (const WhereCondition& c : conds) {
    if (!isPlainEquality(c)) continue;
    const std::string column = toLowerUnicode(stripColQualifier(c.Col));
    if (column == table.keyColumn) return true;
    if (!listed) {
      indexes = db.ListIndexes(table.name);
      listed = true;
    }
    for (const IndexMeta& index : indexes) {
      if (index.Column == column || (!index.Columns.empty() && index.Columns[0] == column)) return true;
    }
  }
  return false;
}

// Every row entry grouping the rows may read (under each spelling its lookups try); none when a
// group key or an aggregate argument is an expression, whose columns are not listed.
std::optional<std::vector<std::string>> entriesGroupingReads(const AggPlan& plan) {
  std::vector<std::string> names = plan.firstRowNames;
  auto add = [&names](const RowValueReader& reader) {
    const std::vector<std::string>* spellings = reader.columnSpellings();
    if (spellings != nullptr) names.insert(names.end(), spellings->begin(), spellings->end());
    return spellings != nullptr;
  };
  for (const RowValueReader& key : plan.groupKeys) {
    if (!add(key)) return std::nullopt;
  }
  for (const AggCall& call : plan.calls) {
    if (call.arg && !add(*call.arg)) return std::nullopt;
  }
  return names;
}

// Groups the table's rows as one scan delivers them. None when the scan cannot serve the reader
// (an open transaction's changes apply to it) or fails: the caller then reads the rows.
Result<std::optional<StatementResult>> aggregateStreaming(Database& db, const ParsedSelect& sel,
                                                          const selectpipe::TableInfo& table,
                                                          const std::vector<WhereCondition>& conds) {
  KVX_ASSIGN(AggPlan plan, planAggregate(sel, aggregateTableSource(table)));
  GroupTable groups(plan);
  const bool hasOr = conditionsHaveOr(conds);
  const ReadView* view = sel.view ? &*sel.view : nullptr;
  // Where the conditions read some of the columns, a row is decoded whole only once it passed;
  // where grouping reads some of them too, only those and the conditions' are decoded at all.
  std::optional<Database::RowProbe> probe = selectpipe::conditionProbe(conds, table);
  if (std::optional<std::vector<std::string>> grouped = entriesGroupingReads(plan); grouped && (probe || conds.empty())) {
    if (!probe) {
      probe.emplace();
      probe->accept = [](const Row&) { return true; };
    }
    probe->columns.insert(probe->columns.end(), grouped->begin(), grouped->end());
    probe->probedSuffices = true;
  }
  auto scanned = db.ScanViewRows(
      view, table.name, Row(),
      [&](Row& row) {
        if (probe || conds.empty() || matchConditionsAll(conds, hasOr, WhereRowLookup(row))) groups.add(row);
        return true;
      },
      probe ? &*probe : nullptr);
  if (!scanned || !*scanned) return std::optional<StatementResult>();
  KVX_ASSIGN(StatementResult result, groups.finish());
  return std::optional<StatementResult>(std::move(result));
}

}  // namespace

bool needsAggregation(const ParsedSelect& sel) {
  if (!sel.groupBy.empty() || !trimWhiteSpace(sel.having).empty()) return true;
  return sel.selectClause != "*" && hasAggregateCall(sel.selectClause);
}

Result<std::optional<StatementResult>> tryCountStarFast(Database& db, const ParsedSelect& sel,
                                                        const selectpipe::TableInfo& table) {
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

  const ReadView* view = sel.view ? &*sel.view : nullptr;
  KVX_ASSIGN(Database::SelectResult counted, db.SelectAllView(view, table.name, "", "", 1, "", 0));
  std::vector<std::string> columns{std::string(stripQuotes(name))};
  // One row, which an OFFSET of 1 or more skips; a LIMIT of 1 or more keeps it.
  if (sel.offset > 0) return std::optional<StatementResult>(StatementResult::select(columns, RowList::nullList()));
  RowList rows;
  rows.rows.push_back(ResultRow{Value(counted.Total)});
  return std::optional<StatementResult>(StatementResult::select(std::move(columns), std::move(rows)));
}

Result<StatementResult> execAggregate(Database& db, const ParsedSelect& sel, const selectpipe::TableInfo& table,
                                      const AggregateOptions& options) {
  KVX_ASSIGN(std::optional<StatementResult> counted, tryCountStarFast(db, sel, table));
  if (counted) {
    aggregateTook(options, AggregatePath::RowCount);
    return std::move(*counted);
  }
  KVX_ASSIGN(std::vector<WhereCondition> conds, parseWhereConditions(sel.where));
  KVX_TRY(bindWhereColumns(conds, table.rowKeys));

  if (options.allowStreaming && !aggregateHasWindows(sel.selectClause) && !hasSubquery(sel.selectClause) &&
      !aggregateLookupServes(db, conds, table)) {
    KVX_ASSIGN(std::optional<StatementResult> streamed, aggregateStreaming(db, sel, table, conds));
    if (streamed) {
      aggregateTook(options, AggregatePath::Streaming);
      return std::move(*streamed);
    }
  }

  selectpipe::ReadRequest request;
  request.table = &table;
  request.view = sel.view ? &*sel.view : nullptr;
  request.conds = &conds;
  KVX_ASSIGN(selectpipe::ReadOutcome read, selectpipe::readTableRows(db, request));
  aggregateTook(options, AggregatePath::InMemory);
  if (aggregateHasWindows(sel.selectClause)) return execAggregateWithWindows(sel, std::move(read.rows));
  KVX_ASSIGN(AggPlan plan, planAggregate(sel, aggregateTableSource(table)));
  GroupTable groups(plan);
  for (Row& row : read.rows) groups.add(row);
  read.rows.clear();
  return groups.finish();
}

Result<StatementResult> execAggregateOnRows(const ParsedSelect& sel, std::vector<Row> rows) {
  if (aggregateHasWindows(sel.selectClause)) return execAggregateWithWindows(sel, std::move(rows));
  AggSource source;
  if (!rows.empty()) {
    for (const Row::Entry& e : rows[0]) source.starColumns.push_back({e.name(), e.name()});
  }
  source.hasColumn = [&rows](std::string_view name) {
    // Without rows nothing is read, so any name may stand for a column.
    if (rows.empty()) return true;
    Value scratch;
    return RowValueReader::column(name).read(rows[0], scratch) != nullptr;
  };
  KVX_ASSIGN(AggPlan plan, planAggregate(sel, source));
  GroupTable groups(plan);
  for (Row& row : rows) groups.add(row);
  rows.clear();
  return groups.finish();
}

}  // namespace korvex
