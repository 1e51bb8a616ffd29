#include "sql/stmt/update.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "engine/index.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/insert.h"
#include "sql/stmt/returning_result.h"
#include "sql/stmt/update_assignments.h"
#include "sql/stmt/update_atomic.h"
#include "sql/stmt/update_clauses.h"
#include "sql/stmt/update_where.h"
#include "sql/text/sql_scan.h"

namespace korvex {
namespace {

struct UpdateText {
  std::string table;
  std::vector<AssignmentText> assignments;
  WriteClauses clauses;
};

Result<UpdateText> updateReadText(std::string_view stmt) {
  std::string_view text = trimWhiteSpace(stmt);
  constexpr std::string_view kVerb = "UPDATE";
  if (!startsWithFoldAscii(text, kVerb) || (text.size() > kVerb.size() && isSqlWordByte(text[kVerb.size()]))) {
    return fail(Error("UPDATE: missing keyword"));
  }
  std::string_view rest = trimWhiteSpace(text.substr(kVerb.size()));
  const ptrdiff_t set = findTopLevelKeyword(rest, "SET");
  if (set < 0) return fail(Error("UPDATE: missing SET"));
  UpdateText out;
  out.table = std::string(bareTableName(rest.substr(0, static_cast<size_t>(set))));
  KVX_ASSIGN(out.clauses, splitWriteClauses(rest.substr(static_cast<size_t>(set) + 3), "UPDATE"));
  KVX_ASSIGN(out.assignments, splitSetList(out.clauses.head));
  return out;
}

// One statement's plan: the table, its new values, the rows they go to.
struct UpdatePlan {
  selectpipe::TableInfo table;
  Assignments assignments;
  WriteFilter filter;
};

// Whether the statement sets a column of a unique index. Values computed from each row are then
// written row by row, each checked against the rows written before it (SET n = n + 1 over the
// values 2 and 1, in that order, passes), where one operation would check every new value
// against the rows as they stood.
bool assignsUniqueColumn(Database& db, const UpdatePlan& plan) {
  for (const IndexMeta& index : db.ListIndexes(plan.table.name)) {
    if (!index.Unique) continue;
    for (const std::string& column : indexEffectiveColumns(index)) {
      if (plan.assignments.assigns(column)) return true;
    }
  }
  return false;
}

// Every matched row written by one engine operation, the engine finding the rows itself while it
// scans: what a statement without RETURNING, ORDER BY or LIMIT does when its rows are not found
// by lookups anyway. Values computed from the row are computed there, from the row as the scan
// read it (the statement's subqueries have already run). The key column is never set this way
// (the engine's scanning update leaves a row's key as it is).
bool updateInOneOperation(Database& db, const UpdatePlan& plan, const WriteClauses& clauses) {
  return !clauses.returning && clauses.orderBy.empty() && !clauses.limit &&
         !plan.assignments.assigns(plan.table.keyColumn) && !writeFilterUsesLookup(db, plan.table, plan.filter) &&
         (!plan.assignments.rowDependent() || !assignsUniqueColumn(db, plan));
}

}  // namespace

Result<StatementResult> execUpdate(Database& db, std::string_view stmt) {
  KVX_ASSIGN(UpdateText text, updateReadText(stmt));
  const WriteClauses& clauses = text.clauses;
  ReadView ownView;
  ownView.OwnTx = true;

  UpdatePlan plan;
  KVX_ASSIGN(plan.table, selectpipe::describeTable(db, text.table, &ownView));
  KVX_ASSIGN(plan.assignments, parseAssignments(db, text.assignments, plan.table, &ownView));
  // The rows are read before any is written when RETURNING needs them, and then a WHERE error
  // belongs to that read.
  const bool readsForReturning = clauses.returning && !plan.assignments.rowDependent();
  KVX_ASSIGN(plan.filter, prepareWriteFilter(db, plan.table, clauses.where, &ownView,
                                             readsForReturning ? "UPDATE RETURNING" : "UPDATE"));

  if (updateInOneOperation(db, plan, clauses)) {
    const WriteFilter& filter = plan.filter;
    const auto accepts = [&filter](const Row& row) { return filter.accepts(row); };
    if (!plan.assignments.rowDependent()) {
      Row set = plan.assignments.constants();
      KVX_ASSIGN(int64_t changed, db.UpdateWhere(plan.table.name, accepts, set));
      return StatementResult::exec(changed);
    }
    const Assignments& assignments = plan.assignments;
    KVX_ASSIGN(int64_t changed, db.UpdateWhereEach(plan.table.name, accepts,
                                                   [&assignments](const Row& row) { return assignments.valuesFor(row); }));
    return StatementResult::exec(changed);
  }

  KVX_ASSIGN(std::vector<Row> rows,
             readRowsToWrite(db, plan.table, plan.filter, clauses.orderBy, clauses.limit, &ownView));
  const selectpipe::TableInfo& table = plan.table;
  const ColumnInfo* keyInfo = table.find(table.keyColumn);
  RowWriteTarget target{table.name, table.keyColumn, keyInfo != nullptr ? keyInfo->Type : std::string(),
                        RowWriteKind::Update, "UPDATE"};
  std::vector<PlannedRowWrite> writes;
  writes.reserve(rows.size());
  for (Row& row : rows) {
    const Value* key = row.get(table.keyColumn);
    if (key == nullptr || key->isNull()) return fail(errorf("UPDATE: row missing key column {}", table.keyColumn));
    PlannedRowWrite write;
    write.key = rowAddressKey(*key, target.keyType);
    write.set = plan.assignments.valuesFor(row);
    for (const Row::Entry& e : write.set) {
      const Value* old = row.get(e.name());
      write.restore.append(e.name(), old != nullptr ? *old : Value());
    }
    if (clauses.returning) {
      // The row as RETURNING shows it: as read, with the new values over it.
      for (const Row::Entry& e : write.set) row.set(e.name(), e.value);
    }
    writes.push_back(std::move(write));
  }
  if (!clauses.returning) rows = {};  // the writes hold what is left to do
  KVX_ASSIGN(int64_t changed, applyRowWrites(db, target, writes));
  if (!clauses.returning) return StatementResult::exec(changed);
  return buildReturningResult(table, std::move(rows), *clauses.returning);
}

}  // namespace korvex
