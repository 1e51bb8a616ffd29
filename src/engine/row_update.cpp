// Row update: by key, through an index, or by predicate. Every affected row is read, judged and
// passed by the constraint hook before the first write; the writes form one page transaction.
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/row_codec.h"
#include "engine/row_ops.h"
#include "engine/row_write.h"
#include "base/gofmt.h"
#include <set>

namespace korvex {
namespace {

// Copies the old row and sets each entry of `set` over it, except the one named skipColumn; an
// empty skipColumn skips nothing. With old {id: 1, a: 2}, set {id: 9, a: 3} and skipColumn "id",
// the result is {id: 1, a: 3}.
Row overlaid(const Row& oldRow, const Row& set, std::string_view skipColumn) {
  Row next = oldRow;
  for (const auto& entry : set) {
    if (!skipColumn.empty() && entry.name() == skipColumn) continue;
    next.set(entry.name(), entry.value);
  }
  return next;
}

}  // namespace

// Keeps every index in step with a row that changed from `oldRow` to `newRow`.
Status Database::updateIndexes(Table& table, const Row& oldRow, const Row& newRow, const std::string& keyText) {
  // Each index whose key differs between the two rows loses the old entry and gains the new one.
  // Calling it with the rows swapped undoes a change, as the putting back in applyRowChanges does.
  for (auto& [name, index] : table.indexes) {
    std::vector<std::string> columns = indexEffectiveColumns(index->Meta);
    if (columns.empty()) continue;
    std::string before = indexKey(table, columns, oldRow);
    std::string after = indexKey(table, columns, newRow);
    if (before == after) continue;
    KVX_TRY(removeFromIndex(*index->Tree, before, keyText));
    KVX_TRY(appendToIndex(*index->Tree, after, keyText));
  }
  return {};
}

// An update keeps NOT NULL and UNIQUE as an insert does: no change may null a NOT NULL column or
// give a unique index a value another row holds (or another row of the same call).
Status Database::checkNotNullChange(const Table& table, const RowChange& change) {
  auto isNull = [](const Row& row, const std::string& name) {
    const Value* v = row.get(name);
    return v == nullptr || v->isNull();
  };
  for (const Column& column : table.Schema.Columns) {
    // Only a change from a value to null is refused, with an absent value counting as null. A row
    // already null in a NOT NULL column may be updated and stay null.
    if (column.NotNull && isNull(change.newRow, column.Name) && !isNull(change.oldRow, column.Name)) {
      return fail(errorf("column {} cannot be null", formatQ(column.Name)));
    }
    // Key columns are never null (see checkInsert); the key over several columns can change.
    if (column.PrimaryKey && isNull(change.newRow, column.Name) && !isNull(change.oldRow, column.Name)) {
      return fail(errorf("primary key column {} cannot be null", formatQ(column.Name)));
    }
  }
  return {};
}

Status Database::checkUpdates(Table& table, const std::vector<RowChange>& changes) {
  for (const RowChange& change : changes) KVX_TRY(checkNotNullChange(table, change));
  for (auto& [name, index] : table.indexes) {
    if (!index->Meta.Unique) continue;
    const std::vector<std::string> columns = indexEffectiveColumns(index->Meta);
    // Values taken by earlier changes of this call. None of them is stored yet, so the index probe
    // alone would miss two changes claiming the same value.
    std::set<std::string> claimed;
    for (const RowChange& change : changes) {
      std::optional<std::string> before = rowIndexKey(table, *index, change.oldRow);
      std::optional<std::string> after = rowIndexKey(table, *index, change.newRow);
      // Skipped: an index without columns, a change that keeps its index key, and a new row with a
      // null in the index's columns, which never clashes.
      if (!after || before == after || rowHasNullIn(columns, change.newRow)) continue;
      // No row is excepted: the changing row's stored values differ from `after`, so its own entry
      // cannot count as a holder.
      KVX_ASSIGN(bool taken, uniqueValueTaken(table, *index, change.newRow));
      if (taken || !claimed.insert(*after).second) return fail(uniqueViolation(index->Meta));
    }
  }
  return {};
}

// Writes the planned changes in one page transaction. Inside an explicit transaction, whose
// pages cannot be dropped, a failure puts the rows written so far back as they were.
Result<int64_t> Database::applyRowChanges(Table& table, const std::vector<RowChange>& changes) {
  // The checks run before the transaction opens, so a refused change writes nothing.
  KVX_TRY(checkUpdates(table, changes));
  RowWriteTx tx(*this, table);
  embeddings_.noteRowWrite(table);
  size_t written = 0;
  Status status;
  for (const RowChange& change : changes) {
    transactions_.recordPre(table.Schema.Name, change.keyText, true, &change.oldRow);
    auto image = encodeRowCols(table.Schema.Columns, change.newRow);
    if (!image) {
      status = fail(image.error());
      break;
    }
    // `written` counts the changes whose new image got stored; only those are put back below.
    if (status = table.btree->InsertLarge(change.keyText, *image); !status) break;
    ++written;
    // A change that fails in its indexes is already counted in `written`, so both its image and
    // its indexes are put back.
    if (status = updateIndexes(table, change.oldRow, change.newRow, change.keyText); !status) break;
  }
  if (status) status = tx.commit();
  if (!status) {
    if (tx.inEngineTx()) {
      // Putting back is best effort: the change fails with its first error either way.
      for (size_t i = 0; i < written; ++i) {
        const RowChange& change = changes[i];
        // The old row is re-encoded and stored over the new image, then updateIndexes with the
        // rows swapped moves the index entries back; failures are ignored.
        if (auto image = encodeRowCols(table.Schema.Columns, change.oldRow)) {
          (void)table.btree->InsertLarge(change.keyText, *image);
        }
        (void)updateIndexes(table, change.newRow, change.oldRow, change.keyText);
      }
    }
    tx.abort();
    return fail(status.error());
  }
  return static_cast<int64_t>(changes.size());
}

// Takes the first index in table.indexes for which `where` gives every column a non-null value,
// and returns the keys it lists for those values with true; if no index qualifies, it returns an
// empty list and false. For an index on (a, b) and where {a: 1, b: 2, c: 3}, the probe is {a: 1,
// b: 2}.
Result<std::pair<std::vector<std::string>, bool>> Database::candidatePKsByIndex(Table& table, const Row& where) {
  for (auto& [name, index] : table.indexes) {
    std::vector<std::string> columns = indexEffectiveColumns(index->Meta);
    // A `where` with fewer entries than the index has columns cannot cover it.
    if (columns.empty() || where.size() < columns.size()) continue;
    // NULL equality is left to the scan, as the reads leave it (see SelectView).
    bool covered = true;
    for (const std::string& c : columns) covered = covered && where.has(c) && !where.get(c)->isNull();
    if (!covered) continue;
    Row probe;
    for (const std::string& c : columns) probe.set(c, *where.get(c));
    // Callers re-read each listed key and re-match it against all of `where`, so these keys are
    // only candidates.
    KVX_ASSIGN(std::vector<std::string> keys, lookupIndexPKs(*index->Tree, indexKey(table, columns, probe)));
    return std::pair{std::move(keys), true};
  }
  return std::pair{std::vector<std::string>{}, false};
}

// This follows the same three paths as Delete: by key, by covering index, or by full scan; a
// missing table goes to UpdateWhere.
Result<int64_t> Database::Update(std::string_view tableName, const Row& where, Row& set) {
  std::shared_ptr<Table> table = catalog_.getTable(tableName);
  if (table) {
    std::string keyColumn(findPK(table->Schema));
    if (const Value* key = where.get(keyColumn)) return updateByPK(*table, keyText(key), where, set);
    std::pair<std::vector<std::string>, bool> candidates;
    {
      std::shared_lock lock(table->mu);
      if (!table->dropped) {
        KVX_ASSIGN(candidates, candidatePKsByIndex(*table, where));
      }
    }
    if (candidates.second) return updateByPKs(*table, candidates.first, where, set);
  }
  return UpdateWhere(tableName, [&where](const Row& row) { return matchesWhere(row, where); }, set);
}

Result<int64_t> Database::updateByPK(Table& table, const std::string& keyText, const Row& where, Row& set) {
  KVX_ASSIGN(TableWriteLock lock, catalog_.lockForWrite(table));
  moveKeysToColumnNames(set, table.Schema);
  KVX_TRY(validateRowAgainstSchema(set, false, table.Schema.Name, table.Schema));
  KVX_ASSIGN(std::optional<std::string> image, table.btree->FindLarge(keyText));
  if (!image) return 0;
  // Here an image that does not decode fails the update, whereas the index path skips such a row.
  KVX_ASSIGN(Row oldRow, decodeRow(*image, table.Schema));
  if (!matchesWhere(oldRow, where)) return 0;
  std::string keyColumn(findPK(table.Schema));
  Row newRow = overlaid(oldRow, set, {});
  // Giving the key column its current value is allowed; only a different key text is refused.
  if (const Value* newKey = set.get(keyColumn); newKey && korvex::keyText(newKey) != keyText) {
    return fail(Error("updating the primary key is not supported"));
  }
  KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Update, table, &oldRow, &newRow));
  return applyRowChanges(table, {RowChange{keyText, std::move(oldRow), std::move(newRow)}});
}

Result<int64_t> Database::updateByPKs(Table& table, const std::vector<std::string>& keys, const Row& where, Row& set) {
  KVX_ASSIGN(TableWriteLock lock, catalog_.lockForWrite(table));
  moveKeysToColumnNames(set, table.Schema);
  KVX_TRY(validateRowAgainstSchema(set, false, table.Schema.Name, table.Schema));
  std::string keyColumn(findPK(table.Schema));
  std::vector<RowChange> changes;
  for (const std::string& key : keys) {
    KVX_ASSIGN(std::optional<std::string> image, table.btree->FindLarge(key));
    if (!image) continue;
    auto oldRow = decodeRow(*image, table.Schema);
    if (!oldRow || !matchesWhere(*oldRow, where)) continue;
    // The key column is skipped from `set` here, so a new key given through this path is dropped
    // rather than refused.
    Row newRow = overlaid(*oldRow, set, keyColumn);
    KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Update, table, &*oldRow, &newRow));
    changes.push_back(RowChange{key, std::move(*oldRow), std::move(newRow)});
  }
  return applyRowChanges(table, changes);
}

Result<int64_t> Database::UpdateWhere(std::string_view tableName, const std::function<bool(const Row&)>& predicate,
                                      Row& set) {
  KVX_ASSIGN(WritableTable held, catalog_.lockTableForWrite(tableName));
  Table& table = *held.table;
  moveKeysToColumnNames(set, table.Schema);
  KVX_TRY(validateRowAgainstSchema(set, false, table.Schema.Name, table.Schema));
  // The same validated `set` applies to every matching row, and its null changes are checked
  // later, for all rows together, in checkUpdates.
  return updateMatching(table, predicate, [&set](const Row&) -> Result<Row> { return set; }, false);
}

Result<int64_t> Database::UpdateWhereEach(std::string_view tableName, const std::function<bool(const Row&)>& predicate,
                                          const std::function<Row(const Row&)>& setFor) {
  KVX_ASSIGN(WritableTable held, catalog_.lockTableForWrite(tableName));
  Table& table = *held.table;
  // Each row's values are checked as a single-row update checks its own, row after row, so that a
  // failing statement reports the first row that fails.
  return updateMatching(
      table, predicate,
      [&](const Row& oldRow) -> Result<Row> {
        Row set = setFor(oldRow);
        moveKeysToColumnNames(set, table.Schema);
        KVX_TRY(validateRowAgainstSchema(set, false, table.Schema.Name, table.Schema));
        return set;
      },
      true);
}

Result<int64_t> Database::updateMatching(Table& table, const std::function<bool(const Row&)>& predicate,
                                         const std::function<Result<Row>(const Row&)>& setFor, bool checkEachRow) {
  std::string keyColumn(findPK(table.Schema));
  std::vector<RowChange> changes;
  // Matching rows are collected during the scan and changed only after it. An image that does not
  // decode reaches the predicate as an empty row.
  KVX_TRY(table.btree->ScanLarge([&](std::string_view key, std::string_view image) {
    auto row = decodeRow(image, table.Schema);
    Row oldRow = row ? std::move(*row) : Row();
    if (predicate(oldRow)) changes.push_back(RowChange{std::string(key), std::move(oldRow), Row()});
    return true;
  }));
  for (RowChange& change : changes) {
    // setFor runs per row after the scan. Any failure from setFor, the hook or the null check
    // stops before anything is written.
    KVX_ASSIGN(Row set, setFor(change.oldRow));
    change.newRow = overlaid(change.oldRow, set, keyColumn);
    KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Update, table, &change.oldRow, &change.newRow));
    // The null check runs row by row alongside the hook, so the first failing row is the one
    // reported; checkUpdates repeats it later.
    if (checkEachRow) KVX_TRY(checkNotNullChange(table, change));
  }
  return applyRowChanges(table, changes);
}

}  // namespace korvex
