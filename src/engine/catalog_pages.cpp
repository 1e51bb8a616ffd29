// The catalog's page chain: one JSON text stored from page 1 on.
//
// Catalog page: [0] type 1  [1..4] u32 length of the whole text (page 1 only, else 0)
//               [5..8] u32 next page of the chain (0 on the last)  [9..] 4087 bytes of text.
#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/assert.h"
#include "base/unicode_case.h"
#include "engine/index_key.h"
#include "engine/catalog.h"
#include "engine/catalog_text.h"
#include "engine/row_codec.h"
#include "engine/value.h"

namespace korvex {
namespace {

constexpr size_t kCatalogHeaderSize = 9;
constexpr size_t kCatalogPiece = kPageSize - kCatalogHeaderSize;  // 4087
constexpr uint32_t kCatalogRoot = 1;

}  // namespace

Status Catalog::writeCatalogPages() {
  CatalogData catalog;
  catalog.entries.reserve(tables_.size());
  for (auto& [name, table] : tables_) {  // ascending byte order of the names
    CatalogEntryData entry{table->Schema, table->btree->RootID(), table->autoInc, {}};
    if (hasHiddenKeyColumn(table->Schema)) entry.rowIdInc = table->rowIdInc;
    for (auto& [key, index] : table->indexes) {
      index->Meta.RootID = index->Tree->RootID();
      entry.indexes.push_back(index->Meta);
    }
    catalog.entries.push_back(std::move(entry));
  }
  for (auto& [name, seq] : sequences_) catalog.sequences.push_back(*seq);
  std::string text = serializeCatalog(catalog);

  // Free the old continuation pages; page 1 itself is rewritten in place.
  KVX_ASSIGN(PageRef first, pager_.ReadPage(kCatalogRoot));
  if ((*first)[0] == uint8_t(PageKind::Catalog)) {
    std::unordered_set<uint32_t> seen;
    uint32_t next = getU32(first->data() + 5);
    while (next != 0) {
      // A damaged chain that loops or leaves the file must not free live pages forever.
      if (next > pager_.TotalPages() || !seen.insert(next).second) {
        return fail(engineError(Code::Corrupted).wrappedAs(
            fmt::format("{}: catalog chain is damaged at page {}", engineErrorText(Code::Corrupted), next)));
      }
      KVX_ASSIGN(PageRef page, pager_.ReadPage(next));
      uint32_t after = getU32(page->data() + 5);
      KVX_TRY(pager_.FreePage(next));
      next = after;
    }
  }

  uint32_t pageId = kCatalogRoot;
  size_t offset = 0;
  bool firstPiece = true;
  do {
    PageBuf page = newPageBuf();
    (*page)[0] = uint8_t(PageKind::Catalog);
    if (firstPiece) putU32(page->data() + 1, static_cast<uint32_t>(text.size()));
    size_t n = std::min(kCatalogPiece, text.size() - offset);
    std::memcpy(page->data() + kCatalogHeaderSize, text.data() + offset, n);
    offset += n;
    uint32_t next = 0;
    if (offset < text.size()) {
      KVX_ASSIGN(auto allocated, pager_.AllocPage());
      next = allocated.first;
      putU32(page->data() + 5, next);
    }
    KVX_TRY(pager_.WritePage(pageId, std::move(page)));
    pageId = next;
    firstPiece = false;
  } while (offset < text.size());
  return {};
}

// Persists the catalog. Inside a page transaction the catalog pages simply join it and reach the
// log with its commit. Outside one, the pages are committed through the log in a transaction of
// their own before the page file is flushed and the log emptied, as a checkpoint does: writing
// catalog pages straight into the page file could leave a torn chain after a crash, with no log
// record to repair it.
Status Catalog::saveCatalog() {
  if (pager_.InTx()) return writeCatalogPages();
  return runSchemaChange([]() -> Result<UndoFn> { return UndoFn([] {}); });
}

Status Catalog::runSchemaChange(const std::function<Result<UndoFn>()>& change, ChangeKind kind) {
  KORVEX_ASSERT(mu_.heldForWritingByThisThread(), "schema change without the catalog write lock");
  bool inEngineTx = pager_.InEngineTx();
  // Only the engine transaction's pages can take such a change back: a dropped table's pages go
  // to the free list at once, where the transaction's later writes may take them.
  if (inEngineTx && kind == ChangeKind::Definition) definitionChangedInTx_.store(true);
  uint64_t tx = pager_.BeginTx();
  auto undo = change();
  if (!undo) {
    pager_.AbortTx(tx);
    return fail(undo.error());
  }
  if (auto written = writeCatalogPages(); !written) {
    pager_.AbortTx(tx);
    (*undo)();
    return written;
  }
  if (inEngineTx) return {};  // the engine transaction commits or rolls back the whole
  // A schema change cannot be split into smaller transactions (dropping or indexing a large table
  // writes every page of it), so the log's per-transaction size limit does not refuse it.
  if (auto committed = pager_.CommitTx(tx, /*force=*/true); !committed) {
    (*undo)();  // the pager has already taken the pages back
    return committed;
  }
  KVX_TRY(pager_.Flush());
  if (wal_) KVX_TRY(wal_->Reset());
  return {};
}

Status Catalog::loadCatalogFrom(bool full) {
  KORVEX_ASSERT(mu_.heldForWritingByThisThread(), "catalog load without the catalog write lock");
  KVX_ASSIGN(PageRef first, pager_.ReadPage(kCatalogRoot));
  if ((*first)[0] != uint8_t(PageKind::Catalog)) return fail(Error("page 1 is not catalog"));
  size_t length = getU32(first->data() + 1);
  if (length == 0) return {};

  std::string text;
  text.reserve(length);
  PageRef page = first;
  std::unordered_set<uint32_t> seen{kCatalogRoot};
  for (;;) {
    size_t n = std::min(kCatalogPiece, length - text.size());
    text.append(reinterpret_cast<const char*>(page->data() + kCatalogHeaderSize), n);
    if (text.size() >= length) break;
    uint32_t next = getU32(page->data() + 5);
    if (next == 0 || !seen.insert(next).second || next > pager_.TotalPages()) {
      return fail(engineError(Code::Corrupted).wrappedAs(fmt::format(
          "{}: catalog chain ends after {} of {} bytes", engineErrorText(Code::Corrupted), text.size(), length)));
    }
    KVX_ASSIGN(page, pager_.ReadPage(next));
  }

  KVX_ASSIGN(CatalogData catalog, parseCatalog(text));
  for (SequenceMeta& seq : catalog.sequences) {
    std::string key = toLowerUnicode(seq.Name);
    sequences_[key] = std::make_unique<SequenceMeta>(std::move(seq));
  }
  for (CatalogEntryData& entry : catalog.entries) {
    auto table = std::make_shared<Table>();
    table->btree = LoadBTree(pager_, entry.rootId);
    table->btree->SetName(entry.schema.Name);
    table->autoInc = entry.autoInc;
    // Before the hidden key had a counter of its own it drew from the shared one, which is
    // therefore above every hidden key given so far.
    table->rowIdInc = entry.rowIdInc.value_or(entry.autoInc);
    for (IndexMeta& meta : entry.indexes) {
      std::string key = indexRegistryKey(meta);
      auto handle = std::make_unique<IndexHandle>();
      handle->Tree = LoadBTree(pager_, meta.RootID);
      handle->Tree->SetName(entry.schema.Name + "." + key);
      handle->Meta = std::move(meta);
      table->indexes[key] = std::move(handle);
    }
    table->Schema = std::move(entry.schema);
    std::string name = toLowerUnicode(table->Schema.Name);
    tables_[name] = std::move(table);
  }
  if (!full) return {};

  for (auto& [name, table] : tables_) ensureAutoIncFromData(*table);
  return rebuildOldIndexes();
}

Status Catalog::reloadAfterAbort() {
  // Every table lock as well: a table is marked gone under its own lock, as a drop does.
  AllLocks locks = lockEverything();
  return reloadRegistryLocked();
}

Status Catalog::reloadRegistryLocked() {
  // Tables dropped from the registry stay alive for readers that hold them; mark them gone.
  for (auto& [name, table] : tables_) table->dropped = true;
  tables_.clear();
  sequences_.clear();
  Status loaded = loadCatalogFrom(false);
  // Foreign keys added or dropped by the aborted transaction go with it.
  rebuildReferencedParentsLocked();
  if (!loaded) return fail(wrap("restoring catalog after aborted transaction", loaded.error()));
  return {};
}

namespace {

// Whether `drawn` has handed out values beyond `restored`, in the direction the sequence moves.
bool drawnFurther(const SequenceMeta& restored, const SequenceMeta& drawn) {
  if (drawn.LastValue == restored.LastValue) return drawn.IsCalled && !restored.IsCalled;
  return restored.Increment >= 0 ? drawn.LastValue > restored.LastValue : drawn.LastValue < restored.LastValue;
}

}  // namespace

Status Catalog::takeBackEngineTx() {
  AllLocks locks = lockEverything();
  // Keys and sequence values given out by the transaction may have been seen by its client;
  // they are not given out again. Tables and sequences are matched by name.
  std::map<std::string, std::pair<uint64_t, uint64_t>, std::less<>> counters;
  for (const auto& [name, table] : tables_) counters.emplace(name, std::pair{table->autoInc, table->rowIdInc});
  std::map<std::string, SequenceMeta, std::less<>> drawn;
  for (const auto& [name, seq] : sequences_) drawn.emplace(name, *seq);

  pager_.AbortEngineTx();
  if (Status reloaded = reloadRegistryLocked(); !reloaded) return reloaded;

  bool moved = false;
  for (auto& [name, table] : tables_) {
    auto it = counters.find(name);
    if (it == counters.end()) continue;
    auto [autoInc, rowIdInc] = it->second;
    if (autoInc > table->autoInc || rowIdInc > table->rowIdInc) {
      table->autoInc = std::max(table->autoInc, autoInc);
      table->rowIdInc = std::max(table->rowIdInc, rowIdInc);
      moved = true;
    }
  }
  for (auto& [name, seq] : sequences_) {
    auto it = drawn.find(name);
    if (it == drawn.end() || !drawnFurther(*seq, it->second)) continue;
    seq->LastValue = it->second.LastValue;
    seq->IsCalled = it->second.IsCalled;
    moved = true;
  }
  if (!moved) return {};
  // The transaction is over, so this commits a transaction of its own. Should it fail, the
  // values stay ahead in memory and reach the file with the next catalog save.
  if (Status saved = saveCatalog(); !saved) {
    return fail(wrap("keeping the keys and sequence values the transaction handed out", saved.error()));
  }
  return {};
}

// Whether an index was written in an entry layout that differs from today's for its columns:
// before version 2 every layout did, before version 3 the text form of whole floats did.
static bool indexNeedsRebuild(const Table& table, const IndexMeta& meta) {
  if (meta.KeyVersion < 2) return true;
  if (meta.KeyVersion >= 3) return false;
  std::vector<std::string> columns = meta.Columns;
  if (columns.empty()) columns.push_back(meta.Column);
  for (const std::string& name : columns) {
    for (const Column& c : table.Schema.Columns) {
      if (c.Name == name && indexFieldIsTextForm(c.Type)) return true;
    }
  }
  return false;
}

// Indexes written in an older entry layout are converted once at open. Each conversion commits
// its new tree together with a catalog that names it, so a failure on a later index leaves the
// page file with every earlier conversion complete and no catalog naming freed pages.
Status Catalog::rebuildOldIndexes() {
  for (auto& [name, table] : tables_) {
    for (auto& [key, index] : table->indexes) {
      if (!indexNeedsRebuild(*table, index->Meta)) continue;
      if (auto rebuilt = rebuildIndex(*table, *index); !rebuilt) {
        return fail(wrap(fmt::format("rebuild index {}", index->Meta.Name), rebuilt.error()));
      }
    }
  }
  return {};
}

void Catalog::ensureAutoIncFromData(Table& table) {
  for (size_t col = 0; col < table.Schema.Columns.size(); ++col) {
    const Column& column = table.Schema.Columns[col];
    if (!column.AutoInc) continue;
    int64_t highest = 0;
    // A tree that cannot be read keeps the counter from the catalog; inserts still refuse a key
    // that is taken.
    if (column.PrimaryKey) {
      // Keys are the decimal texts of the values; the greatest number wins whatever its byte order.
      (void)table.btree->Scan([&](std::string_view key, std::string_view) {
        if (auto n = parseInt64Text(key); n && *n > highest) highest = *n;
        return true;
      });
    } else {
      (void)table.btree->ScanLarge([&](std::string_view, std::string_view image) {
        Row row;
        if (!decodeRowInto(image, table.Schema.Columns, row)) return true;
        if (const Value* v = row.get(column.Name, col)) highest = std::max(highest, toInt64(*v));
        return true;
      });
    }
    uint64_t& counter = autoIncCounterOf(table, column);
    if (highest > 0 && static_cast<uint64_t>(highest) > counter) counter = static_cast<uint64_t>(highest);
  }
}

}  // namespace korvex
