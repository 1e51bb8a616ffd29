// Row delete: by key, through an index, or by predicate. The constraint hook passes every row
// before the first removal; the removals form one page transaction.
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/row_codec.h"
#include "engine/row_ops.h"
#include "engine/row_write.h"

namespace korvex {

// Removes the rows in one page transaction. Inside an explicit transaction, whose pages cannot
// be dropped, a failure puts the rows removed so far back.
Result<int64_t> Database::applyRowRemovals(Table& table, const std::vector<RowRemoval>& removals) {
  // Every removal below runs inside this one page transaction, which is committed once after the
  // loop or aborted on the first failure.
  RowWriteTx tx(*this, table);
  embeddings_.noteRowWrite(table);
  std::vector<const RowRemoval*> removed;
  Status status;
  for (const RowRemoval& removal : removals) {
    // Only a removal with a decoded old row records its prior image, and it does so before its
    // tree entry goes.
    if (removal.oldRow) transactions_.recordPre(table.Schema.Name, removal.keyText, true, &*removal.oldRow);
    // A failed delete is not added to `removed`, so the putting back below never reinserts a row
    // that stayed in place.
    if (status = table.btree->DeleteLarge(removal.keyText); !status) break;
    removed.push_back(&removal);
    // Without an old row there are no values to derive index keys from, so that row's index
    // entries are left untouched.
    if (!removal.oldRow) continue;
    for (auto& [name, index] : table.indexes) {
      if (std::optional<std::string> key = rowIndexKey(table, *index, *removal.oldRow)) {
        if (status = removeFromIndex(*index->Tree, *key, removal.keyText); !status) break;
      }
    }
    if (!status) break;
  }
  if (status) status = tx.commit();
  if (!status) {
    // Inside an explicit transaction each removed row with a decoded image is stored again with
    // its index entries, in removal order, and failures are ignored.
    if (tx.inEngineTx()) {
      for (const RowRemoval* removal : removed) {
        if (!removal->oldRow) continue;
        std::vector<std::pair<BTree*, std::string>> entries;
        (void)storeInsertedRow(table, *removal->oldRow, removal->keyText, entries);  // best effort, as above
      }
    }
    tx.abort();
    return fail(status.error());
  }
  return static_cast<int64_t>(removals.size());
}

// A `where` naming the key column reads that one row, and one covering an index reads only that
// index's candidates. Anything else, or an unknown table, falls to a full scan.
Result<int64_t> Database::Delete(std::string_view tableName, const Row& where) {
  std::shared_ptr<Table> table = catalog_.getTable(tableName);
  if (table) {
    std::string keyColumn(findPK(table->Schema));
    if (const Value* key = where.get(keyColumn)) {
      std::string text = keyText(key);
      {
        std::shared_lock lock(table->mu);
        if (table->dropped) return 0;
        KVX_ASSIGN(std::optional<std::string> image, table->btree->FindLarge(text));
        if (!image) return 0;
        auto row = decodeRow(*image, table->Schema);
        // The row must match all of `where`, not just its key: where {id: 5, name: "x"} against a
        // stored name "y" deletes nothing and returns 0.
        if (!row || !matchesWhere(*row, where)) return 0;
      }
      // The shared lock was released at the end of the block above, before DeleteByRowID takes the
      // write lock itself.
      KVX_TRY(DeleteByRowID(tableName, text));
      return 1;
    }
    std::pair<std::vector<std::string>, bool> candidates;
    {
      std::shared_lock lock(table->mu);
      if (!table->dropped) {
        KVX_ASSIGN(candidates, candidatePKsByIndex(*table, where));
      }
    }
    if (candidates.second) return deleteByPKs(*table, candidates.first, where);
  }
  return DeleteWhere(tableName, [&where](const Row& row) { return matchesWhere(row, where); });
}

Status Database::DeleteByRowID(std::string_view tableName, std::string_view keyTextValue) {
  KVX_ASSIGN(WritableTable held, catalog_.lockTableForWrite(tableName));
  Table& table = *held.table;
  // When the key is absent or its image does not decode, oldRow stays empty: the hook is skipped
  // and only the tree entry is removed.
  RowRemoval removal{std::string(keyTextValue), std::nullopt};
  KVX_ASSIGN(std::optional<std::string> image, table.btree->FindLarge(keyTextValue));
  if (image) {
    if (auto row = decodeRow(*image, table.Schema)) removal.oldRow = std::move(*row);
  }
  if (removal.oldRow) KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Delete, table, &*removal.oldRow, nullptr));
  KVX_TRY(applyRowRemovals(table, {removal}));
  return {};
}

// Index candidates are re-read and re-matched under the write lock. The hook passes each row
// before any is removed, so a refusal removes nothing.
Result<int64_t> Database::deleteByPKs(Table& table, const std::vector<std::string>& keys, const Row& where) {
  KVX_ASSIGN(TableWriteLock lock, catalog_.lockForWrite(table));
  std::vector<RowRemoval> removals;
  for (const std::string& key : keys) {
    KVX_ASSIGN(std::optional<std::string> image, table.btree->FindLarge(key));
    if (!image) continue;
    auto row = decodeRow(*image, table.Schema);
    if (!row || !matchesWhere(*row, where)) continue;
    KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Delete, table, &*row, nullptr));
    removals.push_back(RowRemoval{key, std::move(*row)});
  }
  return applyRowRemovals(table, removals);
}

Result<int64_t> Database::DeleteWhere(std::string_view tableName, const std::function<bool(const Row&)>& predicate) {
  KVX_ASSIGN(WritableTable held, catalog_.lockTableForWrite(tableName));
  Table& table = *held.table;
  std::vector<RowRemoval> removals;
  // Matching rows are collected during the scan and removed only after it. An image that does not
  // decode reaches the predicate as an empty row.
  KVX_TRY(table.btree->ScanLarge([&](std::string_view key, std::string_view image) {
    auto row = decodeRow(image, table.Schema);
    Row decoded = row ? std::move(*row) : Row();
    if (predicate(decoded)) removals.push_back(RowRemoval{std::string(key), std::move(decoded)});
    return true;
  }));
  for (const RowRemoval& removal : removals) {
    KVX_TRY(constraints_.runConstraintHook(ConstraintOp::Delete, table, &*removal.oldRow, nullptr));
  }
  return applyRowRemovals(table, removals);
}

}  // namespace korvex
