// Table-level schema changes of the catalog: create, drop, add/drop/rename columns, rename
// tables, column defaults, listings.
//
// Every change edits the in-memory catalog under the catalog write lock and then persists the
// whole catalog. Changes to an existing table first take that table's write lock (then the
// catalog lock), so no reader or writer of the table is working on pages or a schema that the
// change frees or edits.
#include <algorithm>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/unicode_case.h"
#include "engine/index_key.h"
#include "engine/catalog.h"
#include "engine/row_codec.h"

namespace korvex {

Status Catalog::CreateTable(std::string_view name, std::vector<Column> columns, std::vector<CheckDef> checks,
                             std::vector<FKDef> foreignKeys) {
  std::unique_lock catalog(mu_);
  KVX_TRY(checkNotClosed());
  std::string lower = toLowerUnicode(name);
  if (tables_.contains(lower)) return fail(engineError(Code::TableExists));

  bool hasKey = std::any_of(columns.begin(), columns.end(), [](const Column& c) { return c.PrimaryKey || c.AutoInc; });
  // A key over several columns cannot be the row tree's key text, which is made from one column:
  // rows differing only after the first key column would collide. Such a table is keyed by the
  // hidden row id instead, and a unique index over the key columns keeps them unique.
  std::vector<std::string> compositeKey;
  for (const Column& c : columns) {
    if (c.PrimaryKey) compositeKey.push_back(c.Name);
  }
  if (compositeKey.size() < 2) compositeKey.clear();
  if (!hasKey || !compositeKey.empty()) {
    Column rowid;
    rowid.Name = std::string(kHiddenRowIdColumn);
    rowid.Type = std::string(kTypeInt);
    rowid.PrimaryKey = rowid.NotNull = rowid.AutoInc = true;
    columns.insert(columns.begin(), std::move(rowid));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (sameColumnName(columns[j].Name, columns[i].Name)) {
        return fail(errorf("column {} specified more than once", formatQ(columns[i].Name)));
      }
    }
  }

  return runSchemaChange([&]() -> Result<UndoFn> {
  auto table = std::make_shared<Table>();
  KVX_ASSIGN(table->btree, NewBTree(pager_));
  table->btree->SetName(lower);
  table->Schema.Name = lower;
  table->Schema.Columns = std::move(columns);
  table->Schema.Checks = std::move(checks);
  table->Schema.ForeignKeys = std::move(foreignKeys);
  for (const Column& column : table->Schema.Columns) {
    if (!column.Indexed || column.PrimaryKey) continue;
    auto handle = std::make_unique<IndexHandle>();
    KVX_ASSIGN(handle->Tree, NewBTree(pager_));
    handle->Tree->SetName(lower + "." + column.Name);
    handle->Meta.Name = fmt::format("idx_{}_{}", lower, column.Name);
    handle->Meta.Table = lower;
    handle->Meta.Column = column.Name;
    handle->Meta.RootID = handle->Tree->RootID();
    handle->Meta.KeyVersion = kIndexKeyVersion;
    table->indexes[column.Name] = std::move(handle);
  }
  if (!compositeKey.empty()) {
    auto handle = std::make_unique<IndexHandle>();
    KVX_ASSIGN(handle->Tree, NewBTree(pager_));
    handle->Meta.Table = lower;
    handle->Meta.Columns = compositeKey;
    handle->Meta.RootID = handle->Tree->RootID();
    handle->Meta.Unique = true;
    handle->Meta.KeyVersion = kIndexKeyVersion;
    std::string key = indexRegistryKey(handle->Meta);
    handle->Meta.Name = fmt::format("idx_{}_{}", lower, key);
    handle->Tree->SetName(lower + "." + key);
    table->indexes[key] = std::move(handle);
  }
  tables_[lower] = std::move(table);
  rebuildReferencedParentsLocked();
  return UndoFn([this, lower] {
    tables_.erase(lower);
    rebuildReferencedParentsLocked();
  });
  });
}

std::vector<std::string> Catalog::referencingTablesLocked(const std::string& lowerName) const {
  std::vector<std::string> entries;
  for (const auto& [name, table] : tables_) {
    if (toLowerUnicode(table->Schema.Name) == lowerName) continue;  // a self-reference never blocks
    for (const FKDef& fk : table->Schema.ForeignKeys) {
      if (toLowerUnicode(fk.RefTable) != lowerName) continue;
      std::string entry = table->Schema.Name + ".";
      std::vector<std::string> cols = fk.ChildColumns();
      for (size_t i = 0; i < cols.size(); ++i) entry += (i ? "," : "") + cols[i];
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

Status Catalog::DropTable(std::string_view name) {
  std::string lower = toLowerUnicode(name);
  KVX_ASSIGN(TableChangeLock lock, lockTableForChange(lower));
  std::vector<std::string> refs = referencingTablesLocked(lower);
  if (!refs.empty()) {
    std::string joined;
    for (size_t i = 0; i < refs.size(); ++i) joined += (i ? ", " : "") + refs[i];
    return fail(errorf("cannot drop table {}: referenced by FOREIGN KEY from {} — drop or repoint those constraints first",
                       lower, joined));
  }
  return runSchemaChange([&]() -> Result<UndoFn> {
    KVX_TRY(lock.table->btree->FreeAll());
    for (auto& [key, index] : lock.table->indexes) KVX_TRY(index->Tree->FreeAll());
    lock.table->dropped = true;
    tables_.erase(lower);
    rebuildReferencedParentsLocked();
    return UndoFn([this, lower, table = lock.table] {
      table->dropped = false;
      table->btree->InvalidateCount();
      tables_[lower] = table;
      rebuildReferencedParentsLocked();
    });
  });
}

Status Catalog::AddColumn(std::string_view tableName, Column column) {
  KVX_ASSIGN(TableChangeLock lock, lockTableForChange(toLowerUnicode(tableName)));
  if (findColumnByName(lock.table->Schema, column.Name) != nullptr) {
    return fail(errorf("column {} already exists", formatQ(column.Name)));
  }
  return runSchemaChange([&]() -> Result<UndoFn> {
    // An index naming the new column can only be left over from a column of that name dropped
    // by an older version, and lists that column's values: it must not come back to life.
    KVX_ASSIGN(UndoFn restoreIndexes, dropIndexesOnColumnLocked(*lock.table, column.Name));
    lock.table->Schema.Columns.push_back(std::move(column));
    return UndoFn([table = lock.table, restoreIndexes] {
      table->Schema.Columns.pop_back();
      restoreIndexes();
    });
  });
}

Status Catalog::rewriteRows(Table& table, const std::vector<std::pair<std::string, std::string>>& rows) {
  for (const auto& [key, image] : rows) {
    if (auto put = table.btree->InsertLarge(key, image); !put) return fail(wrap("commit", put.error()));
  }
  return {};
}

Status Catalog::DropColumn(std::string_view tableName, std::string_view columnName) {
  KVX_ASSIGN(TableChangeLock lock, lockTableForChange(toLowerUnicode(tableName)));
  Table& table = *lock.table;
  std::string lowerColumn = toLowerUnicode(columnName);
  std::vector<Column> kept;
  bool found = false;
  for (const Column& column : table.Schema.Columns) {
    if (column.Name == lowerColumn) {
      if (column.PrimaryKey) return fail(Error("cannot drop primary key column"));
      found = true;
    } else {
      kept.push_back(column);
    }
  }
  if (!found) return fail(errorf("column {} not found", formatQ(lowerColumn)));

  std::vector<std::pair<std::string, std::string>> rewritten;
  Status failed;
  auto walked = table.btree->ScanLarge([&](std::string_view key, std::string_view image) {
    auto row = decodeRow(image, table.Schema);
    if (!row) return true;  // an image that does not decode is left as it is
    row->erase(lowerColumn);
    auto encoded = encodeRowCols(kept, *row);
    if (!encoded) {
      failed = fail(encoded.error());
      return false;
    }
    rewritten.emplace_back(std::string(key), std::move(*encoded));
    return true;
  });
  if (!walked) return fail(walked.error());
  KVX_TRY(failed);
  return runSchemaChange([&]() -> Result<UndoFn> {
    KVX_TRY(rewriteRows(table, rewritten));
    // The indexes over the column go with it: left behind, they would answer for a column of
    // the same name added later with the dropped column's values.
    KVX_ASSIGN(UndoFn restoreIndexes, dropIndexesOnColumnLocked(table, lowerColumn));
    std::vector<Column> before = std::exchange(table.Schema.Columns, std::move(kept));
    return UndoFn([&table, before = std::move(before), restoreIndexes] {
      table.Schema.Columns = before;
      restoreIndexes();
    });
  });
}

// Renaming also repoints the foreign keys of other tables at the new name, so every table's lock
// is taken (as a checkpoint takes them) before any schema is edited.
Status Catalog::RenameTable(std::string_view oldName, std::string_view newName) {
  std::string oldLower = toLowerUnicode(oldName);
  std::string newLower = toLowerUnicode(newName);
  AllLocks locks = lockEverything();
  KVX_TRY(checkNotClosed());
  std::shared_ptr<Table> renamed = findTableLocked(oldLower);
  if (!renamed) return fail(engineError(Code::TableNotFound));
  if (tables_.contains(newLower)) return fail(errorf("table {} already exists", formatQ(newLower)));
  return runSchemaChange([&]() -> Result<UndoFn> {
    auto rename = [this](Table& table, const std::string& from, const std::string& to) {
      table.Schema.Name = to;
      table.btree->SetName(to);
      for (auto& [key, index] : table.indexes) {
        index->Tree->SetName(to + "." + key);
        // An index named by the engine carries the table's name: it follows the table, so that
        // DROP INDEX finds it under the new name and a new table under the old name can have its own.
        IndexMeta& meta = index->Meta;
        meta.Table = to;
        if (meta.Name == fmt::format("idx_{}_{}", from, key)) meta.Name = fmt::format("idx_{}_{}", to, key);
      }
      tables_[to] = std::move(tables_[from]);
      tables_.erase(from);
      for (auto& [name, other] : tables_) {
        for (FKDef& fk : other->Schema.ForeignKeys) {
          if (toLowerUnicode(fk.RefTable) == from) fk.RefTable = to;
        }
      }
      rebuildReferencedParentsLocked();
    };
    rename(*renamed, oldLower, newLower);
    return UndoFn([rename, renamed, oldLower, newLower] { rename(*renamed, newLower, oldLower); });
  });
}

Status Catalog::RenameColumn(std::string_view tableName, std::string_view oldName, std::string_view newName) {
  KVX_TRY(checkNotClosed());
  std::string lowerTable = toLowerUnicode(tableName);
  std::string oldLower = toLowerUnicode(oldName);
  std::string newLower = toLowerUnicode(newName);
  if (oldLower == newLower) return {};
  KVX_ASSIGN(TableChangeLock lock, lockTableForChange(lowerTable));
  Table& table = *lock.table;
  auto column = std::find_if(table.Schema.Columns.begin(), table.Schema.Columns.end(),
                             [&](const Column& c) { return c.Name == oldLower; });
  if (column == table.Schema.Columns.end()) {
    return fail(errorf("column {} not found in table {}", formatQ(oldLower), formatQ(lowerTable)));
  }
  if (column->PrimaryKey) return fail(Error("cannot rename primary key column"));
  if (sameColumnName(oldLower, newLower)) return {};
  if (findColumnByName(table.Schema, newLower) != nullptr) {
    return fail(errorf("column {} already exists", formatQ(newLower)));
  }
  const TableSchema schemaBefore = table.Schema;
  column->Name = newLower;
  auto restore = [&table, schemaBefore] { table.Schema = schemaBefore; };

  // Only rows stored in the older name-keyed form carry the old name; positional images follow
  // the schema's column order and need no rewrite.
  std::vector<std::pair<std::string, std::string>> rewritten;
  Status failed;
  auto walked = table.btree->ScanLarge([&](std::string_view key, std::string_view image) {
    auto row = decodeRow(image, table.Schema);
    if (!row) return true;
    Value* value = row->get(oldLower);
    if (value == nullptr) return true;
    Value moved = std::move(*value);
    row->erase(oldLower);
    row->set(newLower, std::move(moved));
    auto encoded = encodeRowCols(table.Schema.Columns, *row);
    if (!encoded) {
      failed = fail(encoded.error());
      return false;
    }
    rewritten.emplace_back(std::string(key), std::move(*encoded));
    return true;
  });
  if (!walked || !failed) {
    restore();
    return walked ? failed : Status(fail(walked.error()));
  }
  Status changed = runSchemaChange([&]() -> Result<UndoFn> {
    KVX_TRY(rewriteRows(table, rewritten));
    // An index naming the new name is left over from a column of that name dropped by an older
    // version; it goes before the renamed column's indexes take the name.
    KVX_ASSIGN(UndoFn restoreLeftovers, dropIndexesOnColumnLocked(table, newLower));
    UndoFn renameBack = renameColumnInIndexesLocked(table, oldLower, newLower);
    return UndoFn([renameBack, restoreLeftovers] {
      renameBack();
      restoreLeftovers();
    });
  });
  // Whether the change failed or could not be committed, the column takes its old name back.
  if (!changed) restore();
  return changed;
}

Status Catalog::SetColumnDefault(std::string_view tableName, std::string_view column,
                                  std::optional<std::string> defaultText) {
  auto locked = lockTableForChange(toLowerUnicode(tableName));
  if (!locked) {
    if (locked.error().is(Code::TableNotFound)) return fail(errorf("table {} does not exist", formatQ(tableName)));
    return fail(locked.error());
  }
  Table& table = *locked->table;
  // Column names compare ignoring case here; checking both case mappings also equates letters
  // that have several lower-case forms (final and medial sigma).
  std::string lower = toLowerUnicode(column);
  std::string upper = toUpperUnicode(column);
  Column* target = nullptr;
  for (Column& c : table.Schema.Columns) {
    if (toLowerUnicode(c.Name) == lower || toUpperUnicode(c.Name) == upper) {
      target = &c;
      break;
    }
  }
  if (target == nullptr) {
    return fail(errorf("column {} does not exist in {}", formatQ(column), formatQ(tableName)));
  }
  return runSchemaChange([&]() -> Result<UndoFn> {
    std::optional<std::string> before = std::exchange(target->Default, std::move(defaultText));
    return UndoFn([target, before] { target->Default = before; });
  });
}

std::vector<TableSchema> Catalog::ListTables() const {
  std::shared_lock catalog(mu_);
  std::vector<TableSchema> schemas;
  schemas.reserve(tables_.size());
  for (const auto& [name, table] : tables_) schemas.push_back(table->Schema);
  return schemas;
}

std::vector<ColumnInfo> Catalog::GetColumns(std::string_view tableName) const {
  std::string lowered;
  const std::string_view lower = lowerUnicodeView(tableName, lowered);
  std::shared_lock catalog(mu_);
  std::vector<ColumnInfo> infos;
  // Read under the catalog lock: no reference is taken, whose count every reading thread shares.
  const auto found = tables_.find(lower);
  if (found == tables_.end()) return infos;
  const Table* table = found->second.get();
  for (size_t i = 0; i < table->Schema.Columns.size(); ++i) {
    const Column& c = table->Schema.Columns[i];
    if (c.Name == kHiddenRowIdColumn) continue;
    ColumnInfo info;
    info.CID = static_cast<int64_t>(i);
    info.Name = c.Name;
    info.Type = c.Type;
    info.NotNull = c.NotNull ? 1 : 0;
    info.PK = c.PrimaryKey ? 1 : 0;
    info.AutoInc = c.AutoInc;
    info.Indexed = c.Indexed || table->indexes.contains(c.Name);
    info.DisplayName = c.DisplayName;
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace korvex
