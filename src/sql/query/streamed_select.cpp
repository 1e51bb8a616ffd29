#include "sql/query/streamed_select.h"

#include <algorithm>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "engine/reads.h"
#include "engine/row_codec.h"
#include "sql/query/aggregate.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/subquery.h"
#include "sql/query/union.h"
#include "sql/query/view_refs.h"
#include "sql/query/where_eval.h"
#include "sql/query/window.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

// A batch ends after this many kept rows or this many rows looked at, whichever comes first: the
// table's read lock is held for one batch at a time, and a selective WHERE must not hold it for a
// whole scan either.
constexpr size_t kBatchRows = 512;
constexpr int64_t kBatchVisits = 4096;

bool startsWithSelectWord(std::string_view sql) {
  const std::string head = toAsciiUpper(sql.substr(0, std::min<size_t>(sql.size(), 7)));
  return head.starts_with("SELECT") && (head.size() == 6 || !isSqlWordByte(head[6]));
}

}  // namespace

struct StreamedSelect::Plan {
  Database* db = nullptr;
  selectpipe::TableInfo table;
  std::vector<selectpipe::OutputColumn> outputs;
  selectpipe::AccessFilter split;
  bool residualHasOr = false;
  int64_t limit = 0;
  int64_t offset = 0;

  bool accepts(const Row& row, const RowFilter& matcher) const {
    return matcher.matches(row) &&
           (split.residual.empty() || matchConditionsAll(split.residual, residualHasOr, WhereRowLookup(row)));
  }

  // Reads the rows after `after` (all rows when none) into `batch` under the table's read lock;
  // true when the table's end was reached, else `after` moves to the last key looked at.
  Result<bool> readBatch(const ReadView& view, std::optional<std::string>& after, std::vector<Row>& batch) const {
    KVX_ASSIGN(ReadableTable held, db->catalog().lockTableForRead(table.name));
    Table& stored = *held.table;
    // Rows changed since the snapshot (or by a transaction still open) show as they were: their
    // recorded images replace the stored ones, and rows since deleted come back in key order.
    KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, db->overlayFor(stored.Schema.Name, &view));
    std::vector<std::pair<std::string_view, const UndoRow*>> recorded;
    if (overlay) {
      for (const auto& [key, undo] : *overlay) {
        if (!after || key > *after) recorded.emplace_back(key, &undo);
      }
      std::sort(recorded.begin(), recorded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    const RowFilter matcher(split.filter);
    size_t nextRecorded = 0;
    auto keepRecorded = [&](const UndoRow& undo) {
      if (!undo.existed || !undo.pre) return;
      if (accepts(*undo.pre, matcher)) batch.push_back(*undo.pre);
    };
    auto recordedBelow = [&](std::optional<std::string_view> key) {
      while (nextRecorded < recorded.size() && (!key || recorded[nextRecorded].first < *key)) {
        keepRecorded(*recorded[nextRecorded++].second);
      }
    };

    const std::span<const Column> columns = stored.Schema.Columns;
    Row row;
    int64_t visits = 0;
    std::string last;
    bool stopped = false;
    auto visit = [&](std::string_view key, std::string_view image) {
      recordedBelow(key);
      if (nextRecorded < recorded.size() && recorded[nextRecorded].first == key) {
        keepRecorded(*recorded[nextRecorded++].second);
      } else if (matcher.mayMatchImage(image) && decodeRowInto(image, columns, row) && accepts(row, matcher)) {
        batch.push_back(std::move(row));
      }
      if (++visits < kBatchVisits && batch.size() < kBatchRows) return true;
      last.assign(key);
      stopped = true;
      return false;
    };
    KVX_TRY(stored.btree->ScanLargeAfter(after ? std::optional<std::string_view>(*after) : std::nullopt, visit));
    if (stopped) {
      after = std::move(last);
      return false;
    }
    recordedBelow(std::nullopt);
    return true;
  }
};

StreamedSelect::StreamedSelect(std::unique_ptr<Plan> plan) : plan_(std::move(plan)) {
  for (const selectpipe::OutputColumn& out : plan_->outputs) columns_.push_back(out.name);
}
StreamedSelect::StreamedSelect(StreamedSelect&&) noexcept = default;
StreamedSelect& StreamedSelect::operator=(StreamedSelect&&) noexcept = default;
StreamedSelect::~StreamedSelect() = default;

std::optional<StreamedSelect> StreamedSelect::plan(Database& db, std::string_view sql) {
  while (sql.ends_with(';')) sql = trimWhiteSpace(sql.substr(0, sql.size() - 1));
  // WITH, subqueries anywhere (derived tables included), UNION and views take the pipeline.
  if (!startsWithSelectWord(sql) || hasSubquery(sql)) return std::nullopt;
  Result<std::optional<UnionSplit>> branches = splitTopLevelUnion(sql);
  if (!branches || *branches) return std::nullopt;
  Result<std::optional<std::string>> viewless = substituteViewRefs(db, sql);
  if (!viewless || *viewless) return std::nullopt;

  Result<ParsedSelect> parsed = parseSelectSQL(sql);
  if (!parsed) return std::nullopt;
  const ParsedSelect& sel = *parsed;
  if (!sel.joinType.empty() || !sel.joins.empty() || sel.distinct || !sel.orderBy.empty() || !sel.groupBy.empty() ||
      !sel.having.empty() || needsAggregation(sel)) {
    return std::nullopt;
  }
  if (sel.selectClause != "*" && findTopLevelOver(sel.selectClause) >= 0) return std::nullopt;

  auto plan = std::make_unique<Plan>();
  plan->db = &db;
  Result<selectpipe::TableInfo> table = selectpipe::describeTable(db, sel.table, nullptr);
  if (!table) return std::nullopt;
  plan->table = std::move(*table);

  Result<std::vector<WhereCondition>> conds = parseWhereConditions(sel.where);
  if (!conds || !bindWhereColumns(*conds, plan->table.rowKeys)) return std::nullopt;
  // An index read may answer a WHERE in index order rather than key order.
  if (!conds->empty() && !db.ListIndexes(plan->table.name).empty()) return std::nullopt;
  plan->split = selectpipe::splitAccessConditions(*conds, plan->table);
  plan->residualHasOr = conditionsHaveOr(plan->split.residual);

  std::string selectList = sel.selectClause;
  if (selectList != "*" && selectList.find('*') != std::string::npos) {
    selectList = selectpipe::expandQualifiedStar(selectList, plan->table);
  }
  Result<std::vector<selectpipe::OutputColumn>> outputs = selectpipe::planProjection(selectList, plan->table);
  if (!outputs) return std::nullopt;
  plan->outputs = std::move(*outputs);
  plan->limit = sel.limit;
  plan->offset = sel.offset;
  return StreamedSelect(std::move(plan));
}

Status StreamedSelect::run(const std::function<bool(ResultRow&)>& emit) {
  const Plan& p = *plan_;
  auto [snapshotId, view] = p.db->OpenSnapshot();
  struct SnapshotClose {
    Database& db;
    uint64_t id;
    ~SnapshotClose() { db.CloseSnapshot(id); }
  } close{*p.db, snapshotId};

  int64_t skip = std::max<int64_t>(p.offset, 0);
  int64_t left = p.limit > 0 ? p.limit : -1;
  std::optional<std::string> after;
  std::vector<Row> batch;
  for (bool end = false; !end && left != 0;) {
    batch.clear();
    KVX_ASSIGN(end, p.readBatch(view, after, batch));
    // The lock is gone: OFFSET and LIMIT, projection and the client's pace apply outside it.
    const auto skipped = std::min<int64_t>(skip, static_cast<int64_t>(batch.size()));
    batch.erase(batch.begin(), batch.begin() + skipped);
    skip -= skipped;
    if (left > 0 && static_cast<int64_t>(batch.size()) > left) batch.resize(static_cast<size_t>(left));
    std::vector<ResultRow> rows = selectpipe::projectRows(batch, p.outputs);
    for (ResultRow& row : rows) {
      if (!emit(row)) return {};
    }
    if (left > 0) left -= static_cast<int64_t>(rows.size());
  }
  return {};
}

}  // namespace korvex
