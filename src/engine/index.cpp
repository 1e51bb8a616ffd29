// Secondary indexes: entry-level operations (index.h) and the index DDL of Database.
//
// Index DDL runs as one schema change: the tree is built (or freed), the registry and the catalog
// pages are updated, and all of it commits through the log as one page transaction. A crash or a
// failed commit therefore never leaves a half-built tree, or a catalog naming freed pages, in the
// page file, and a failure takes the in-memory registry back to where it was.
#include "engine/index.h"

#include <algorithm>

#include "base/gofmt.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/index_key.h"
#include "engine/row_codec.h"

namespace korvex {
namespace {

std::string indexJoin(std::span<const std::string> parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string indexEntryKey(std::string_view key, std::string_view keyText) {
  std::string entry;
  entry.reserve(key.size() + keyText.size());
  entry.append(key);
  entry.append(keyText);
  return entry;
}

bool indexIsTrueWord(std::string_view t) {
  t = trimWhiteSpace(t);
  if (t.size() == 1) return t[0] == '1' || t[0] == 't' || t[0] == 'T';
  if (t.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "true"[i]) return false;
  }
  return true;
}

// Feeds the index entry of every decodable row of the table to `add`. Rows whose image does not
// decode are skipped: they cannot be read through any index either.
Status indexForEachRow(Table& table, const std::function<Status(const Row&, std::string_view keyText)>& add) {
  Status failed;
  Row row;
  auto walked = table.btree->ScanLarge([&](std::string_view keyText, std::string_view image) {
    if (!decodeRowInto(image, table.Schema.Columns, row)) return true;
    if (auto added = add(row, keyText); !added) {
      failed = fail(added.error());
      return false;
    }
    return true;
  });
  if (!walked) return fail(walked.error());
  return failed;
}

}  // namespace

std::vector<std::string> indexEffectiveColumns(const IndexMeta& meta) {
  if (!meta.Columns.empty()) return meta.Columns;
  if (!meta.Column.empty()) return {meta.Column};
  return {};
}

std::string indexKey(const Table& table, std::span<const std::string> columns, const Row& row) {
  std::string key;
  const std::vector<Column>& schema = table.Schema.Columns;
  for (const std::string& name : columns) {
    auto it = std::find_if(schema.begin(), schema.end(), [&](const Column& c) { return c.Name == name; });
    size_t pos = it == schema.end() ? 0 : static_cast<size_t>(it - schema.begin());
    appendIndexField(key, row.get(name, pos), it == schema.end() ? std::string_view() : std::string_view(it->Type));
  }
  return key;
}

std::optional<std::string> indexKeyForRow(const Table& table, std::span<const std::string> columns,
                                          const Row& row) {
  for (const std::string& name : columns) {
    if (!row.has(name)) return std::nullopt;
  }
  return indexKey(table, columns, row);
}

Status appendToIndex(BTree& tree, std::string_view key, std::string_view keyText) {
  size_t length = key.size() + keyText.size();
  if (length > kMaxKeyLen) {
    Error base = engineError(Code::KeyTooLong);
    return fail(base.wrappedAs(fmt::format(
        "{}: the entry of index {} takes {} bytes (indexed values {}, row key {}), over the limit of {}",
        base.message(), formatQ(tree.Name()), length, key.size(), keyText.size(), kMaxKeyLen)));
  }
  return tree.Insert(indexEntryKey(key, keyText), "");
}

Status removeFromIndex(BTree& tree, std::string_view key, std::string_view keyText) {
  auto removed = tree.Delete(indexEntryKey(key, keyText));
  if (removed) return {};
  if (!removed.error().is(Code::KeyNotFound)) return removed;

  // The older layout: one entry per index key listing its rows' key texts.
  auto old = tree.Get(key);
  if (!old) return old.error().is(Code::KeyNotFound) ? Status() : Status(fail(old.error()));
  std::string kept;
  std::string_view rest = *old;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view part = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (part.empty() || part == keyText) continue;
    if (!kept.empty()) kept += '\n';
    kept.append(part);
  }
  if (kept.empty()) return tree.Delete(key);
  return tree.Insert(key, kept);
}

std::optional<std::string> prefixSuccessor(std::string_view key) {
  size_t i = key.find_last_not_of('\xFF');
  if (i == std::string_view::npos) return std::nullopt;
  std::string next(key.substr(0, i + 1));
  next[i] = static_cast<char>(static_cast<unsigned char>(next[i]) + 1);
  return next;
}

Result<std::vector<std::string>> lookupIndexPKs(BTree& tree, std::string_view key) {
  std::vector<std::string> keyTexts;
  // An entry equal to the bare key is the row whose key text is empty.
  if (auto exact = tree.Get(key); exact) {
    keyTexts.emplace_back();
  } else if (!exact.error().is(Code::KeyNotFound)) {
    return fail(exact.error());
  }
  std::optional<std::string> upper = prefixSuccessor(key);
  KVX_TRY(tree.scanNodeAfter(tree.RootID(), key, [&](std::string_view k, std::string_view) {
    if (upper && k >= *upper) return false;
    keyTexts.emplace_back(k.substr(key.size()));
    return true;
  }));
  return keyTexts;
}

Result<bool> indexHasValue(BTree& tree, std::string_view key) {
  if (auto exact = tree.Get(key); exact) {
    return true;
  } else if (!exact.error().is(Code::KeyNotFound)) {
    return fail(exact.error());
  }
  std::optional<std::string> upper = prefixSuccessor(key);
  bool found = false;
  KVX_TRY(tree.scanNodeAfter(tree.RootID(), key, [&](std::string_view k, std::string_view) {
    found = !upper || k < *upper;
    return false;  // only the first key above matters
  }));
  return found;
}

Value coerceToType(std::string_view text, std::string_view typeWord) {
  if (typeWord == kTypeInt) return Value(toInt64(Value(text)));
  if (typeWord == kTypeFloat) return Value(parseFloat64Text(trimWhiteSpace(text)).value_or(0.0));
  if (typeWord == kTypeBool) return Value(indexIsTrueWord(text));
  return Value(text);
}

// ---- index DDL ----

Status Database::CreateIndex(std::string_view table, std::string_view column, bool unique) {
  return CreateIndexCols(table, {std::string(column)}, unique);
}

Status Database::CreateIndexCols(std::string_view tableName, const std::vector<std::string>& columns, bool unique) {
  if (columns.empty()) return fail(Error("CreateIndex: at least one column required"));
  KVX_ASSIGN(TableChangeLock lock, lockTableForChange(toLowerUnicode(tableName)));
  Table& table = *lock.table;
  std::string regKey = indexJoin(columns, "__");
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
    KVX_ASSIGN(handle->Tree, NewBTree(*pager_));
    handle->Tree->SetName(lowerTable + "." + regKey);
    BTree& tree = *handle->Tree;
    // Every decodable row gets an entry, a column it lacks counting as null. A unique index is
    // refused over rows that already share a value, rather than built holding them.
    auto built = indexForEachRow(table, [&](const Row& row, std::string_view keyText) -> Status {
      std::string key = indexKey(table, columns, row);
      if (unique) {
        KVX_ASSIGN(bool taken, indexHasValue(tree, key));
        if (taken) {
          Error base = engineError(Code::UniqueViolation);
          return fail(base.wrappedAs(fmt::format("{} on ({})", base.message(), indexJoin(columns, ", "))));
        }
      }
      return appendToIndex(tree, key, keyText);
    });
    if (!built) {
      // Inside an explicit transaction nothing is taken back until it ends: return the pages now.
      if (pager_->InEngineTx()) (void)tree.FreeAll();
      return fail(built.error());
    }
    handle->Meta.Name = fmt::format("idx_{}_{}", lowerTable, regKey);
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

Status Database::DropIndex(std::string_view name) {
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

std::vector<IndexMeta> Database::ListIndexes(std::string_view tableName) const {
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

// Converts one index to the current entry layout and persists the catalog with it, all in one
// page transaction: the old tree is freed and the new one written together with the catalog that
// names it, so no crash or failure can leave a catalog naming freed pages.
Status Database::rebuildIndex(Table& table, IndexHandle& index) {
  bool built = false;
  auto changed = runSchemaChange([&]() -> Result<UndoFn> {
    KVX_TRY(index.Tree->FreeAll());
    KVX_ASSIGN(std::unique_ptr<BTree> tree, NewBTree(*pager_));
    tree->SetName(index.Tree->Name());
    std::vector<std::string> columns = indexEffectiveColumns(index.Meta);
    KVX_TRY(indexForEachRow(table, [&](const Row& row, std::string_view keyText) -> Status {
      std::optional<std::string> key = indexKeyForRow(table, columns, row);
      if (!key) return {};
      return appendToIndex(*tree, *key, keyText);
    }));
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
