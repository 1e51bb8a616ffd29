// The constraint hook and the look-ups it uses to read other tables safely while the written
// table is locked for writing.
#include "engine/constraints.h"

#include "base/unicode_case.h"
#include "engine/catalog.h"
#include "engine/index.h"
#include "engine/row_codec.h"
#include "engine/transactions.h"

namespace korvex {

Constraints::Constraints(Database& db, Catalog& catalog, Transactions& transactions)
    : db_(db), catalog_(catalog), transactions_(transactions) {}

// Replaces the installed hook under the hook lock; installing an empty hook turns the checks off,
// since runConstraintHook returns success when it finds no hook.
void Constraints::SetConstraintHook(ConstraintHook hook) {
  std::lock_guard lock(hookMu_);
  hook_ = std::move(hook);
}

Status Constraints::runConstraintHook(ConstraintOp op, const Table& table, const Row* oldRow, const Row* newRow) {
  // The hook is copied under the lock and called after the lock is released. A running check
  // therefore never blocks SetConstraintHook, and it keeps using the hook it copied.
  ConstraintHook hook;
  {
    std::lock_guard lock(hookMu_);
    hook = hook_;
  }
  if (!hook || transactions_.suppressHooks()) return {};
  // A table counts as constrained when it has its own CHECKs or foreign keys, or when another
  // table's foreign key names it as the parent. Any other table skips the hook call.
  bool constrained = !table.Schema.Checks.empty() || !table.Schema.ForeignKeys.empty() ||
                     catalog_.isReferencedParent(table.Schema.Name);
  if (!constrained) return {};
  return hook(db_, op, table.Schema.Name, oldRow, newRow);
}

Result<Constraints::ConstraintLock> Constraints::lockTableForConstraint(std::string_view tableName,
                                                                        std::string_view callerTable) {
  // The table is looked up under a short catalog read lock, which is released before the table
  // lock is taken. This keeps the rule that no operation waits for a table lock while holding the
  // catalog lock.
  std::string lower = toLowerUnicode(tableName);
  ConstraintLock lock;
  {
    std::shared_lock catalog(catalog_.mutex());
    lock.table = catalog_.findTableLocked(lower);
  }
  if (!lock.table) return fail(engineError(Code::TableNotFound));
  // The caller already holds its own table's write lock (a self-referencing key).
  if (lower == toLowerUnicode(callerTable)) return lock;
  lock.lock = std::shared_lock(lock.table->mu);
  // The table may have been dropped between the look-up and getting its lock, so the dropped flag
  // is checked again once the lock is held.
  if (lock.table->dropped) return fail(engineError(Code::TableNotFound));
  return lock;
}

Result<bool> Constraints::ConstraintExistsPK(std::string_view tableName, const Value& value,
                                             std::string_view callerTable) {
  KVX_ASSIGN(ConstraintLock lock, lockTableForConstraint(tableName, callerTable));
  // The probe uses the value's key text, so the key exists exactly when the tree returns an image
  // for it.
  KVX_ASSIGN(std::optional<std::string> image, lock.table->btree->FindLarge(keyText(&value)));
  return image.has_value();
}

Result<bool> Constraints::ConstraintExistsIndexed(std::string_view tableName, std::string_view column,
                                                  const Value& value, std::string_view callerTable) {
  KVX_ASSIGN(ConstraintLock lock, lockTableForConstraint(tableName, callerTable));
  Table& table = *lock.table;
  std::string lowerColumn = toLowerUnicode(column);
  for (auto& [name, index] : table.indexes) {
    std::vector<std::string> columns = indexEffectiveColumns(index->Meta);
    // Only the first index whose single effective column matches ignoring case is used. The
    // look-up asks for at most one key, because only existence matters.
    if (columns.size() != 1 || toLowerUnicode(columns[0]) != lowerColumn) continue;
    Row probe;
    probe.set(columns[0], value);
    KVX_ASSIGN(std::vector<std::string> keys, lookupLiveIndexPKs(table, *index, indexKey(table, columns, probe), 1));
    return !keys.empty();
  }
  return fail(errorf("no single-column index on {}.{} (required by a foreign-key constraint — recreate it with CREATE INDEX)",
                     tableName, column));
}

Result<bool> Constraints::ConstraintExistsIndexedMulti(std::string_view tableName,
                                                       const std::vector<std::string>& columns,
                                                       const std::vector<Value>& values, std::string_view callerTable) {
  KVX_ASSIGN(ConstraintLock lock, lockTableForConstraint(tableName, callerTable));
  Table& table = *lock.table;
  std::map<std::string, const Value*> wanted;
  // Columns and values are paired up to the shorter list. A column named twice, ignoring case,
  // keeps its last value.
  for (size_t i = 0; i < columns.size() && i < values.size(); ++i) wanted[toLowerUnicode(columns[i])] = &values[i];
  for (auto& [name, index] : table.indexes) {
    std::vector<std::string> indexCols = indexEffectiveColumns(index->Meta);
    // An index qualifies when it has the same number of columns and all of them are wanted. The
    // order of the columns does not matter: columns (b, a) match an index on (a, b), because the
    // probe is built in the index's own order.
    if (indexCols.size() != columns.size()) continue;
    bool covered = true;
    for (const std::string& c : indexCols) covered = covered && wanted.contains(toLowerUnicode(c));
    if (!covered) continue;
    Row probe;
    for (const std::string& c : indexCols) probe.set(c, *wanted[toLowerUnicode(c)]);
    KVX_ASSIGN(std::vector<std::string> keys,
               lookupLiveIndexPKs(table, *index, indexKey(table, indexCols, probe), 1));
    return !keys.empty();
  }
  std::string joined;
  for (const std::string& c : columns) joined += (joined.empty() ? "" : ", ") + c;
  return fail(errorf(
      "no index on {}({}) (required by a composite foreign-key constraint — recreate it with CREATE INDEX)",
      tableName, joined));
}

// Takes only the catalog read lock and no table lock. It returns an empty name for a missing
// table.
std::string Constraints::ConstraintPKColumn(std::string_view tableName) {
  std::shared_lock catalog(catalog_.mutex());
  std::shared_ptr<Table> table = catalog_.findTableLocked(toLowerUnicode(tableName));
  return table ? std::string(findPK(table->Schema)) : std::string();
}

}  // namespace korvex
