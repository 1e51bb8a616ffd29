// Index DDL of the catalog: create, drop, list, and the conversion of indexes in the older entry
// layout.
//
// Index DDL runs as one schema change: the tree is built (or freed), the registry and the catalog
// pages are updated, and all of it commits through the log as one page transaction. A crash or a
// failed commit therefore never leaves a half-built tree, or a catalog naming freed pages, in the
// page file, and a failure takes the in-memory registry back to where it was.
#include <algorithm>

#include <fmt/ranges.h>

#include "base/gofmt.h"
#include "base/unicode_case.h"
#include "engine/catalog.h"
#include "engine/index.h"
#include "engine/index_key.h"
#include "engine/row_codec.h"

namespace korvex {

Status Catalog::CreateIndex(std::string_view table, std::string_view column, bool unique) {
  return CreateIndexCols(table, {std::string(column)}, unique);
}

Status Catalog::CreateIndexCols(std::string_view tableName, const std::vector<std::string>& columns, bool unique,
                                std::string_view name) {
  if (columns.empty()) return fail(Error("CreateIndex: at least one column required"));
  KVX_ASSIGN(TableChangeLock lock, lockTableForChange(toLowerUnicode(tableName)));
  Table& table = *lock.table;
  std::string regKey = fmt::format("{}", fmt::join(columns, "__"));
  if (table.indexes.contains(regKey)) {
    return fail(Error(fmt::format("index on {} already exists", formatQ(regKey)), Code::IndexExists));
  }
  for (const std::string& name : columns) {
    bool known = std::any_of(table.Schema.Columns.begin(), table.Schema.Columns.end(),
                             [&](const Column& c) { return c.Name == name; });
    if (!known) return fail(Error(fmt::format("column {} not found", formatQ(name)), Code::ColumnNotFound));
  }

  const std::string& lowerTable = table.Schema.Name;
  return runSchemaChange([&]() -> Result<UndoFn> {
    auto handle = std::make_unique<IndexHandle>();
    KVX_ASSIGN(handle->Tree, NewBTree(pager_));
    handle->Tree->SetName(lowerTable + "." + regKey);
    BTree& tree = *handle->Tree;
    // Every decodable row gets an entry, a column it lacks counting as null.
    auto built = buildIndex(table, columns, unique, tree);
    if (!built) {
      // Inside an explicit transaction nothing is taken back until it ends: return the pages now.
      if (pager_.InEngineTx()) (void)tree.FreeAll();
      return fail(built.error());
    }
    handle->Meta.Name = name.empty() ? fmt::format("idx_{}_{}", lowerTable, regKey) : std::string(name);
    handle->Meta.Table = lowerTable;
    handle->Meta.Column = columns.size() == 1 ? columns[0] : std::string();
    handle->Meta.Columns = columns;
    handle->Meta.RootID = tree.RootID();
    handle->Meta.Unique = unique;
    handle->Meta.KeyVersion = kIndexKeyVersion;
    table.indexes[regKey] = std::move(handle);
    return UndoFn([&table, regKey] { table.indexes.erase(regKey); });
  });
}

Status Catalog::DropIndex(std::string_view name) {
  KVX_TRY(checkNotClosed());
  std::string wanted = toLowerUnicode(name);
  std::string tableKey;
  std::string regKey;
  std::shared_ptr<Table> found;
  const IndexHandle* handle = nullptr;
  {
    std::shared_lock catalog(mu_);
    for (const auto& [tname, table] : tables_) {
      for (const auto& [key, index] : table->indexes) {
        if (toLowerUnicode(index->Meta.Name) == wanted) {
          tableKey = tname;
          regKey = key;
          found = table;
          handle = index.get();
          break;
        }
      }
      if (found) break;
    }
  }
  if (!found) return fail(engineError(Code::IndexNotFound));

  auto locked = lockTableForChange(tableKey);
  if (!locked) {
    return locked.error().is(Code::TableNotFound) ? Status(fail(engineError(Code::IndexNotFound)))
                                                  : Status(fail(locked.error()));
  }
  Table& table = *locked->table;
  auto it = table.indexes.find(regKey);
  if (locked->table != found || it == table.indexes.end() || it->second.get() != handle) {
    return fail(engineError(Code::IndexNotFound));
  }

  return runSchemaChange([&]() -> Result<UndoFn> {
    KVX_TRY(table.indexes.at(regKey)->Tree->FreeAll());
    std::unique_ptr<IndexHandle> dropped = std::move(table.indexes.at(regKey));
    table.indexes.erase(regKey);
    // Only a one-column index carries its column's flag; a key joined from several names
    // matches no column.
    std::vector<size_t> cleared;
    for (size_t i = 0; i < table.Schema.Columns.size(); ++i) {
      Column& column = table.Schema.Columns[i];
      if (column.Name == regKey && column.Indexed) {
        column.Indexed = false;
        cleared.push_back(i);
      }
    }
    auto shared = std::make_shared<std::unique_ptr<IndexHandle>>(std::move(dropped));
    return UndoFn([&table, regKey, cleared, shared] {
      for (size_t i : cleared) table.Schema.Columns[i].Indexed = true;
      table.indexes[regKey] = std::move(*shared);
    });
  });
}

std::vector<IndexMeta> Catalog::ListIndexes(std::string_view tableName) const {
  std::string lower = toLowerUnicode(tableName);
  std::shared_ptr<Table> table;
  {
    std::shared_lock catalog(mu_);
    table = findTableLocked(lower);
  }
  std::vector<IndexMeta> metas;
  if (table == nullptr) return metas;
  // The table's read lock keeps its writers, which move index roots, out while the roots are
  // read; taken before the catalog lock, as the lock order requires.
  std::shared_lock tableLock(table->mu);
  std::shared_lock catalog(mu_);
  if (findTableLocked(lower) != table) return metas;
  for (const auto& [key, index] : table->indexes) {
    IndexMeta meta;
    meta.Name = index->Meta.Name;
    meta.Table = index->Meta.Table;
    meta.Column = index->Meta.Column;
    meta.Columns = index->Meta.Columns;
    meta.RootID = index->Tree->RootID();
    meta.Unique = index->Meta.Unique;
    meta.KeyVersion = index->Meta.KeyVersion;
    metas.push_back(std::move(meta));
  }
  return metas;
}

Result<Catalog::UndoFn> Catalog::dropIndexesOnColumnLocked(Table& table, std::string_view column) {
  std::vector<std::string> covering;
  for (const auto& [regKey, index] : table.indexes) {
    std::vector<std::string> columns = indexEffectiveColumns(index->Meta);
    if (std::any_of(columns.begin(), columns.end(), [&](const std::string& c) { return sameColumnName(c, column); })) {
      covering.push_back(regKey);
    }
  }
  // Freed pages come back with the page transaction if the change fails; the handles are kept
  // aside so the undo can register them again.
  auto dropped = std::make_shared<std::vector<std::pair<std::string, std::unique_ptr<IndexHandle>>>>();
  UndoFn restore = [&table, dropped] {
    for (auto& [regKey, handle] : *dropped) {
      handle->Tree->InvalidateCount();
      table.indexes[regKey] = std::move(handle);
    }
    dropped->clear();
  };
  for (const std::string& regKey : covering) {
    if (auto freed = table.indexes.at(regKey)->Tree->FreeAll(); !freed) {
      restore();
      return fail(freed.error());
    }
    dropped->emplace_back(regKey, std::move(table.indexes.at(regKey)));
    table.indexes.erase(regKey);
  }
  return restore;
}

Catalog::UndoFn Catalog::renameColumnInIndexesLocked(Table& table, const std::string& from, const std::string& to) {
  std::map<std::string, std::unique_ptr<IndexHandle>> renamed;
  for (auto& [regKey, handle] : table.indexes) {
    IndexMeta& meta = handle->Meta;
    std::vector<std::string> columns = indexEffectiveColumns(meta);
    if (std::find(columns.begin(), columns.end(), from) != columns.end()) {
      const bool generatedName = meta.Name == fmt::format("idx_{}_{}", table.Schema.Name, regKey);
      if (meta.Column == from) meta.Column = to;
      std::replace(meta.Columns.begin(), meta.Columns.end(), from, to);
      std::string newKey = indexRegistryKey(meta);
      if (generatedName) meta.Name = fmt::format("idx_{}_{}", table.Schema.Name, newKey);
      handle->Tree->SetName(table.Schema.Name + "." + newKey);
      renamed[newKey] = std::move(handle);
    } else {
      renamed[regKey] = std::move(handle);
    }
  }
  table.indexes = std::move(renamed);
  return [this, &table, from, to] { renameColumnInIndexesLocked(table, to, from); };
}

// Converts one index to the current entry layout and persists the catalog with it, all in one
// page transaction: the old tree is freed and the new one written together with the catalog that
// names it, so no crash or failure can leave a catalog naming freed pages.
Status Catalog::rebuildIndex(Table& table, IndexHandle& index) {
  bool built = false;
  auto changed = runSchemaChange([&]() -> Result<UndoFn> {
    KVX_TRY(index.Tree->FreeAll());
    KVX_ASSIGN(std::unique_ptr<BTree> tree, NewBTree(pager_));
    tree->SetName(index.Tree->Name());
    std::vector<std::string> columns = indexEffectiveColumns(index.Meta);
    KVX_TRY(buildIndex(table, columns, false, *tree));
    auto old = std::make_shared<std::unique_ptr<BTree>>(std::exchange(index.Tree, std::move(tree)));
    IndexMeta before = index.Meta;
    index.Meta.RootID = index.Tree->RootID();
    index.Meta.KeyVersion = kIndexKeyVersion;
    built = true;
    return UndoFn([&index, old, before] {
      index.Tree = std::move(*old);
      index.Tree->InvalidateCount();
      index.Meta = before;
    });
  });
  if (!changed && built) return fail(wrap("rebuild index commit", changed.error()));
  return changed;
}

}  // namespace korvex
