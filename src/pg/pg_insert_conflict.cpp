// A single-row INSERT that met a key conflict with a conflict clause: skip it (DO NOTHING) or update
// the conflicting row (DO UPDATE SET, ON DUPLICATE KEY UPDATE).
//
// The SET values and the WHERE condition are expressions over two rows, as in PostgreSQL: a column
// name reads the existing row (also qualified by the table's name), EXCLUDED.column the row the
// INSERT proposed. So SET n = n + 1 increments, and the WHERE condition is evaluated whole. MySQL's
// VALUES(column) reads the proposed row like EXCLUDED.column. The conflicting row is addressed by
// the table's key (the hidden row key for a table without a primary key), so exactly that row
// changes.
#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "pg/pg_insert.h"
#include "sql/expr/expr_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/subquery.h"
#include "sql/query/where_eval.h"
#include "sql/stmt/insert.h"
#include "sql/stmt/returning_result.h"
#include "sql/stmt/update_assignments.h"
#include "sql/stmt/update_atomic.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

constexpr std::string_view kExcluded = "excluded.";

// The table's column of a name in any letter case, or nullptr.
const ColumnInfo* tableColumn(const selectpipe::TableInfo& table, std::string_view name) {
  if (const ColumnInfo* c = table.find(name)) return c;
  return table.find(toLowerUnicode(name));
}

// Answers column names for the SET values and the WHERE condition: EXCLUDED.x from the proposed
// row, any other name from the existing row. Names that reach no column of the table are kept, so
// that the caller refuses the expression instead of reading NULL for a misspelt name.
class ConflictRows final : public ColumnResolver {
 public:
  ConflictRows(const selectpipe::TableInfo& table, const Row& existing, const Row& proposed)
      : table_(table), existing_(existing), proposed_(proposed) {}

  const Value* find(std::string_view name) const override {
    if (startsWithFoldAscii(name, kExcluded)) {
      std::string_view bare = stripQuotes(name.substr(kExcluded.size()));
      const ColumnInfo* col = tableColumn(table_, bare);
      if (col == nullptr) return unknown(name);
      for (const Row::Entry& e : proposed_) {
        if (tableColumn(table_, e.name()) == col) return &e.value;
      }
      missingExcluded.emplace_back(col->Name);
      return &null_;
    }
    const ColumnInfo* col = tableColumn(table_, name);
    if (col == nullptr) col = tableColumn(table_, stripColQualifier(name));
    if (col == nullptr) return unknown(name);
    const Value* value = existing_.get(col->Name);
    return value != nullptr ? value : &null_;
  }

  // The first problem an evaluation met, or empty.
  std::string problem() const {
    if (!unknownNames.empty()) return fmt::format("column \"{}\" does not exist", unknownNames.front());
    if (!missingExcluded.empty()) {
      return fmt::format("EXCLUDED.{}: the INSERT gives this column no value", missingExcluded.front());
    }
    return {};
  }

  mutable std::vector<std::string> unknownNames;
  mutable std::vector<std::string> missingExcluded;

 private:
  const Value* unknown(std::string_view name) const {
    unknownNames.emplace_back(name);
    return &null_;
  }
  const selectpipe::TableInfo& table_;
  const Row& existing_;
  const Row& proposed_;
  Value null_;
};

// MySQL's VALUES(col) in an ON DUPLICATE KEY UPDATE list, written as EXCLUDED.col (outside quoted
// runs), so that one evaluator serves both clauses.
std::string valuesCallsAsExcluded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (isSqlQuoteByte(text[i])) {
      size_t end = skipQuotedRun(text, i);
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const bool wordStart = i == 0 || !isSqlWordByte(text[i - 1]);
    if (wordStart && startsWithFoldAscii(text.substr(i), "VALUES(")) {
      ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i + 6));
      if (close > 0) {
        out.append("EXCLUDED.");
        out.append(trimWhiteSpace(text.substr(i + 7, static_cast<size_t>(close) - i - 7)));
        i = static_cast<size_t>(close) + 1;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// The value of one SET or WHERE text over the two rows.
Result<Value> evalOverRows(Database& db, std::string_view text, const ConflictRows& rows, const ReadView* view) {
  std::string resolved;
  if (hasSubquery(text)) {
    KVX_ASSIGN(resolved, resolveSubqueries(db, text, view));
    text = trimWhiteSpace(resolved);
  }
  if (isInsertLiteralText(text)) return parseInsertLiteral(text);
  Result<ExprPtr> expr = parseExpression(text);
  if (!expr) return fail(errorf("ON CONFLICT: cannot read {}: {}", formatQ(text), expr.error().message()));
  Value value = (*expr)->eval(rows);
  if (std::string problem = rows.problem(); !problem.empty()) return fail(Error(problem));
  return value;
}

// The row whose `cols` hold the proposed values, or the error of the read ("row not found").
Result<Row> findRowBy(Database& db, const PgInsertStatement& st, const selectpipe::TableInfo& table,
                      const std::vector<std::string>& cols, const Row& proposed, const ReadView* view) {
  Row filter;
  for (const std::string& name : cols) {
    const ColumnInfo* col = tableColumn(table, name);
    if (col == nullptr) return fail(errorf("column \"{}\" does not exist", name));
    const Value* value = nullptr;
    for (const Row::Entry& e : proposed) {
      if (tableColumn(table, e.name()) == col) value = &e.value;
    }
    if (value == nullptr) return fail(errorf("the INSERT gives column {} no value", col->Name));
    filter.set(col->Name, *value);
  }
  KVX_ASSIGN(Database::SelectResult found, db.SelectView(view, st.table, filter, 1, 0));
  if (found.Rows.empty()) return fail(Error("row not found"));
  return std::move(found.Rows.front());
}

// ON DUPLICATE KEY UPDATE: the first listed column that is the primary key or the only column of
// a unique index and whose proposed value finds a row.
Result<Row> findDuplicateRow(Database& db, const PgInsertStatement& st, const selectpipe::TableInfo& table,
                             const Row& proposed, const Error& conflict, const ReadView* view) {
  std::vector<IndexMeta> indexes = db.ListIndexes(table.lowerName);
  for (const std::string& name : st.cols) {
    const ColumnInfo* col = tableColumn(table, name);
    if (col == nullptr) continue;
    bool key = col->PK == 1;
    for (const IndexMeta& index : indexes) {
      const bool single = index.Columns.size() <= 1 && equalFoldAscii(index.Column, col->Name);
      key = key || (index.Unique && single);
    }
    if (!key) continue;
    if (Result<Row> row = findRowBy(db, st, table, {name}, proposed, view)) return row;
  }
  return fail(conflict.wrappedAs("ON DUPLICATE KEY UPDATE: cannot find conflicting row: " + conflict.message()));
}

// Writes `set` over the existing row, addressed by the table's key, and reads the row back.
Result<std::optional<Row>> updateExisting(Database& db, const selectpipe::TableInfo& table, const Row& existing,
                                          Row set, const ReadView* view) {
  const Value* key = existing.get(table.keyColumn);
  if (key == nullptr || key->isNull()) return fail(errorf("ON CONFLICT: row missing key column {}", table.keyColumn));
  const ColumnInfo* keyInfo = table.find(table.keyColumn);
  RowWriteTarget target{table.name, table.keyColumn, keyInfo != nullptr ? keyInfo->Type : std::string(),
                        RowWriteKind::Update, "INSERT ON CONFLICT"};
  PlannedRowWrite write;
  write.key = rowAddressKey(*key, target.keyType);
  for (const Row::Entry& e : set) {
    const Value* old = existing.get(e.name());
    write.restore.set(e.name(), old != nullptr ? *old : Value());
  }
  // The key may change: the row is read back under its new key when SET gave one.
  Value readKey = write.key;
  if (const Value* newKey = set.get(table.keyColumn)) readKey = *newKey;
  write.set = std::move(set);
  std::vector<PlannedRowWrite> writes;
  writes.push_back(std::move(write));
  KVX_TRY(applyRowWrites(db, target, writes));
  Row filter;
  filter.set(table.keyColumn, readKey);
  KVX_ASSIGN(Database::SelectResult back, db.SelectView(view, table.name, filter, 1, 0));
  if (back.Rows.empty()) return std::optional<Row>();
  return std::optional<Row>(std::move(back.Rows.front()));
}

Result<Row> assignmentsOverRows(Database& db, const selectpipe::TableInfo& table, std::string_view setText,
                                const ConflictRows& rows, const ReadView* view) {
  KVX_ASSIGN(std::vector<AssignmentText> pieces, splitSetList(setText));
  Row set;
  for (const AssignmentText& piece : pieces) {
    std::string_view name = stripColQualifier(piece.column);
    const ColumnInfo* col = tableColumn(table, name);
    if (col == nullptr) return fail(errorf("column \"{}\" does not exist", piece.column));
    KVX_ASSIGN(Value value, evalOverRows(db, piece.value, rows, view));
    set.set(col->Name, std::move(value));
  }
  return set;
}

}  // namespace

Result<PgConflictOutcome> resolvePgInsertConflict(Database& db, const PgInsertStatement& st, const Row& proposed,
                                                  const Error& conflict) {
  if (st.mode == PgConflictMode::Nothing) return PgConflictOutcome{StatementResult::exec(0), std::nullopt};

  ReadView ownView;
  ownView.OwnTx = true;
  KVX_ASSIGN(selectpipe::TableInfo table, selectpipe::describeTable(db, st.table, &ownView));

  Row existing;
  std::string setText = st.setText;
  if (st.mode == PgConflictMode::DuplicateKey) {
    KVX_ASSIGN(existing, findDuplicateRow(db, st, table, proposed, conflict, &ownView));
    setText = valuesCallsAsExcluded(setText);
  } else {
    if (st.conflictTarget.empty()) {
      return fail(Error("ON CONFLICT ... DO UPDATE requires a conflict target, e.g. ON CONFLICT (id) DO UPDATE SET ..."));
    }
    Result<Row> found = findRowBy(db, st, table, st.conflictTarget, proposed, &ownView);
    if (!found) return fail(found.error().wrappedAs("ON CONFLICT: cannot find existing row: " + found.error().message()));
    existing = std::move(*found);
  }

  ConflictRows rows(table, existing, proposed);
  if (!st.whereText.empty()) {
    KVX_ASSIGN(Value verdict, evalOverRows(db, st.whereText, rows, &ownView));
    if (!isTruthyVal(verdict)) {
      StatementResult skipped = StatementResult::exec(0);
      if (!st.firstReturningName.empty()) {
        const ColumnInfo* col = tableColumn(table, st.firstReturningName);
        const Value* v = col != nullptr ? existing.get(col->Name) : nullptr;
        skipped.set("returning", v != nullptr ? *v : Value());
      }
      existing.erase(kHiddenRowIdColumn);
      skipped.set("row", std::move(existing));
      return PgConflictOutcome{std::move(skipped), std::nullopt};
    }
  }
  KVX_ASSIGN(Row set, assignmentsOverRows(db, table, setText, rows, &ownView));
  if (set.empty()) return PgConflictOutcome{std::nullopt, std::move(existing)};
  KVX_ASSIGN(std::optional<Row> updated, updateExisting(db, table, existing, std::move(set), &ownView));
  return PgConflictOutcome{std::nullopt, std::move(updated)};
}

}  // namespace korvex
