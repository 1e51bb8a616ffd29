// Row insert: one row, or a batch of rows of one table in a single page transaction.
#include "base/gofmt.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/row_codec.h"
#include "engine/row_ops.h"
#include "engine/row_write.h"

namespace korvex {

namespace {

void assignAutoIncrement(Table& table, Row& row) {
  for (const Column& column : table.Schema.Columns) {
    if (!column.AutoInc) continue;
    uint64_t& counter = autoIncCounterOf(table, column);
    if (const Value* given = row.get(column.Name)) {
      int64_t n = toInt64(*given);
      if (n > 0 && static_cast<uint64_t>(n) > counter) counter = static_cast<uint64_t>(n);
    } else {
      counter += 1;
      row.set(column.Name, Value(counter));
    }
  }
}

// The table's auto-increment counters, to be put back when nothing was written.
struct SavedCounters {
  explicit SavedCounters(const Table& table) : autoInc(table.autoInc), rowIdInc(table.rowIdInc) {}
  void restore(Table& table) const {
    table.autoInc = autoInc;
    table.rowIdInc = rowIdInc;
  }
  uint64_t autoInc;
  uint64_t rowIdInc;
};

}  // namespace

// Checks a completed row against the stored rows: duplicate key, unique indexes, constraints.
Status Database::checkInsert(Table& table, const Row& row, const std::string& keyText, std::string_view movingFrom) {
  // A key is never null: a null key would be stored under the key text "<nil>", which is also the
  // text '<nil>'s, and a null in a key over several columns would escape its unique index. The
  // key column of a table without a primary-key flag is its key all the same.
  const std::string_view keyColumn = findPK(table.Schema);
  for (const Column& column : table.Schema.Columns) {
    if (!column.PrimaryKey && column.Name != keyColumn) continue;
    const Value* v = row.get(column.Name);
    if (v == nullptr || v->isNull()) return fail(errorf("primary key column {} cannot be null", formatQ(column.Name)));
  }
  KVX_ASSIGN(bool existing, table.btree->ProbeKey(keyText));
  if (existing) {
    Error dup = engineError(Code::DuplicateKey);
    return fail(dup.wrappedAs(fmt::format("{}: {}={}", dup.message(), findPK(table.Schema), keyText)));
  }
  for (const auto& [name, index] : table.indexes) {
    if (!index->Meta.Unique) continue;
    // A row moving to a new key may keep its own values.
    std::optional<std::string_view> self;
    if (!movingFrom.empty()) self = movingFrom;
    KVX_ASSIGN(bool taken, uniqueValueTaken(table, *index, row, self));
    if (taken) return fail(uniqueViolation(index->Meta));
  }
  return constraints_.runConstraintHook(ConstraintOp::Insert, table, nullptr, &row);
}

// Stores a checked row and its index entries; remembers the entries for compensation.
Status Database::storeInsertedRow(Table& table, const Row& row, const std::string& keyText,
                                  std::vector<std::pair<BTree*, std::string>>& appended) {
  embeddings_.noteRowWrite(table);
  KVX_ASSIGN(std::string image, encodeRowCols(table.Schema.Columns, row));
  KVX_TRY(table.btree->InsertLarge(keyText, image));
  transactions_.recordPre(table.Schema.Name, keyText, false, nullptr);
  for (const auto& [name, index] : table.indexes) {
    std::optional<std::string> key = rowIndexKey(table, *index, row);
    if (!key) continue;
    KVX_TRY(appendToIndex(*index->Tree, *key, keyText));
    appended.emplace_back(index->Tree.get(), std::move(*key));
  }
  return {};
}

// Takes inserted rows back out (inside an explicit transaction, whose pages cannot be dropped).
// Best effort: the write being taken back fails with its own error either way.
void Database::removeInsertedRows(Table& table, const std::vector<InsertedRow>& rows) {
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    (void)table.btree->DeleteLarge(it->keyText);
    for (const auto& [tree, key] : it->indexEntries) (void)removeFromIndex(*tree, key, it->keyText);
  }
  table.btree->InvalidateCount();
  for (auto& [name, index] : table.indexes) index->Tree->InvalidateCount();
}

Result<Row> Database::Insert(std::string_view tableName, Row row) {
  KVX_ASSIGN(WritableTable held, catalog_.lockTableForWrite(tableName));
  Table& table = *held.table;

  moveKeysToColumnNames(row, table.Schema);
  const SavedCounters countersBefore(table);
  assignAutoIncrement(table, row);
  applyColumnDefaults(table, row);
  Status prepared = validateRowAgainstSchema(row, true, table.Schema.Name, table.Schema);
  if (!prepared) {
    countersBefore.restore(table);  // nothing was written: no number is used up
    return fail(prepared.error());
  }
  std::string keyText = rowKeyText(table.Schema, row);
  if (auto checked = checkInsert(table, row, keyText); !checked) {
    countersBefore.restore(table);
    return fail(checked.error());
  }

  RowWriteTx tx(*this, table);
  tx.noteCounters(countersBefore.autoInc, countersBefore.rowIdInc);
  InsertedRow inserted{keyText, {}};
  Status stored = storeInsertedRow(table, row, keyText, inserted.indexEntries);
  if (stored) stored = tx.commit();
  if (!stored) {
    if (tx.inEngineTx()) {
      removeInsertedRows(table, {inserted});
      countersBefore.restore(table);
    }
    return fail(stored.error());
  }
  return row;
}

Result<std::vector<Row>> Database::InsertBatch(std::string_view tableName, const std::vector<Row>& rows) {
  std::vector<Row> done(rows);
  KVX_TRY(InsertRows(tableName, done));
  return done;
}

Result<size_t> Database::InsertRows(std::string_view tableName, std::span<Row> rows) {
  if (rows.empty()) return size_t{0};
  KVX_ASSIGN(WritableTable held, catalog_.lockTableForWrite(tableName));
  Table& table = *held.table;

  RowWriteTx tx(*this, table);
  const SavedCounters countersBefore(table);
  // Inside an explicit transaction the pages cannot be dropped, so a failed batch takes its rows
  // back one by one and must remember them; outside one the pager drops the pages, and a large
  // load keeps nothing per row beyond the pages themselves.
  const bool compensate = tx.inEngineTx();
  std::vector<InsertedRow> inserted;
  if (compensate) inserted.reserve(rows.size());
  auto failBatch = [&](size_t n, const Error& err) -> Result<size_t> {
    if (compensate) removeInsertedRows(table, inserted);
    tx.abort();
    countersBefore.restore(table);
    return fail(err.wrappedAs(fmt::format("row {}: {}", n, err.message())));
  };
  std::vector<std::pair<BTree*, std::string>> indexEntries;
  for (size_t i = 0; i < rows.size(); ++i) {
    Row& row = rows[i];
    moveKeysToColumnNames(row, table.Schema);
    assignAutoIncrement(table, row);
    applyColumnDefaults(table, row);
    if (auto valid = validateRowAgainstSchema(row, true, table.Schema.Name, table.Schema); !valid) {
      return failBatch(i + 1, valid.error());
    }
    std::string keyText = rowKeyText(table.Schema, row);
    if (auto checked = checkInsert(table, row, keyText); !checked) return failBatch(i + 1, checked.error());
    indexEntries.clear();
    Status stored = storeInsertedRow(table, row, keyText, indexEntries);
    // A row that failed half-way is remembered too, so that whatever of it was written goes back.
    if (compensate) inserted.push_back(InsertedRow{std::move(keyText), std::move(indexEntries)});
    if (!stored) return failBatch(i + 1, stored.error());
  }
  if (auto committed = tx.commit("catalog persist"); !committed) {
    if (compensate) removeInsertedRows(table, inserted);
    countersBefore.restore(table);
    return fail(committed.error());
  }
  return rows.size();
}

}  // namespace korvex
