// The catalog of one database: the registry of its tables and sequences, the catalog lock that
// guards the registry and every schema, the page chain that persists them (from page 1 on), and
// the schema changes of tables, columns and indexes.
//
// Locks (see database.h for the order of all of them): each table's own lock (Table::mu), then
// the catalog lock, then the referenced-tables lock. No operation here waits for a table lock
// while it holds the catalog lock. A schema change that rewrites one table looks it up under a
// short catalog read lock, takes the table's lock, then the catalog write lock, and checks that
// the name still maps to the same table (lockTableForChange).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "engine/schema.h"
#include "engine/table.h"
#include "storage/pager.h"
#include "storage/wal.h"

namespace korvex {

// A table held by its lock for one operation.
using TableWriteLock = std::unique_lock<WriterFirstMutex>;
using TableReadLock = std::shared_lock<WriterFirstMutex>;
struct WritableTable {
  std::shared_ptr<Table> table;
  TableWriteLock lock;
};
struct ReadableTable {
  std::shared_ptr<Table> table;
  TableReadLock lock;
};

// Sequences by lower-cased name.
using SequenceMap = std::map<std::string, std::unique_ptr<SequenceMeta>>;

// The catalog lock: a shared mutex that remembers which thread holds it for writing, so that a
// function requiring the write lock can check it is held (std::unique_lock and std::shared_lock
// take it as they take any shared mutex).
//
// It also numbers the catalog's states: every release of the write lock, which is when a change
// of tables, schemas, indexes or sequences becomes visible, moves the version to a number no
// catalog of this process has had. An answer read from the catalog while its version was N so
// holds while the version still reads N, and a reader may keep it without taking the lock.
class CatalogMutex {
 public:
  void lock() {
    mu_.lock();
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mu_.try_lock()) return false;
    writer_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    writer_.store(std::thread::id(), std::memory_order_relaxed);
    version_.store(nextVersion(), std::memory_order_release);
    mu_.unlock();
  }
  void lock_shared() { mu_.lock_shared(); }
  bool try_lock_shared() { return mu_.try_lock_shared(); }
  void unlock_shared() { mu_.unlock_shared(); }
  // Only the writer itself can see its own id here, so the answer is exact for the caller.
  bool heldForWritingByThisThread() const {
    return writer_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  // The state's number; never 0.
  uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  // One counter for every catalog, so that no two (one closed, another opened at its address)
  // ever share a version.
  static uint64_t nextVersion() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  std::shared_mutex mu_;
  std::atomic<std::thread::id> writer_{};
  std::atomic<uint64_t> version_{nextVersion()};
};

class Catalog {
 public:
  // `closed` is the database's closed flag: a closed database refuses changes.
  Catalog(Pager& pager, Wal* wal, const std::atomic<bool>& closed);
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // --- Look-ups and table locks (catalog.cpp) ---
  // The catalog lock: the table and sequence registries and every table's schema.
  CatalogMutex& mutex() { return mu_; }
  // The table registered under the lower-cased name, or null. Caller holds the catalog lock.
  std::shared_ptr<Table> findTableLocked(std::string_view lowerName) const;
  // The table registered under the name (any case), or null. Takes the catalog read lock.
  std::shared_ptr<Table> getTable(std::string_view name);
  // Whether a table is registered under the name (any case), without taking a reference to it:
  // every statement asks for a few names, and the reference count is shared by all threads.
  bool hasTable(std::string_view name) const;
  // The catalog's state number (see CatalogMutex): what was read of the tables and their
  // definitions while it read N still holds while it reads N.
  uint64_t version() const { return mu_.version(); }
  // The names of all tables, in ascending byte order, and their number. Take the catalog read lock.
  std::vector<std::string> tableNames() const;
  size_t tableCount() const;
  // A table looked up and held by its lock for one row operation. A table that is missing or was
  // dropped before the lock was obtained gives "table does not exist"; for writing, a closed
  // database gives "database is closed".
  Result<WritableTable> lockTableForWrite(std::string_view name);
  Result<ReadableTable> lockTableForRead(std::string_view name);
  Result<TableWriteLock> lockForWrite(Table& table);
  // "database is closed" once the database was closed.
  Status checkNotClosed() const;

  // Holds every table lock and then the catalog lock, all for writing; releases the catalog lock
  // first and then the table locks in the order they were taken.
  class AllLocks {
   public:
    AllLocks() = default;
    AllLocks(AllLocks&&) = default;
    AllLocks& operator=(AllLocks&&) = default;
    ~AllLocks() { release(); }
    void release() {
      if (catalog_.owns_lock()) catalog_.unlock();
      for (auto& lock : tables_) {
        if (lock.owns_lock()) lock.unlock();
      }
      tables_.clear();
    }

   private:
    friend class Catalog;
    std::vector<TableWriteLock> tables_;
    std::unique_lock<CatalogMutex> catalog_;
    std::vector<std::shared_ptr<Table>> keep_;  // keeps the locked mutexes alive
  };
  // Every table lock for writing and then the catalog lock for writing, taken without ever
  // waiting on a table lock while holding another (see the lock order). New readers are held back
  // on every table meanwhile, so the locks come free once the operations already inside end.
  AllLocks lockEverything();

  // The set of tables that some foreign key references (constraint checks skip the others).
  void RebuildReferencedParents();
  bool isReferencedParent(std::string_view lowerName) const;

  // --- Persistence (catalog_pages.cpp) ---
  // Callers hold the catalog lock (or, for row writers, the write slot and their table's lock).
  Status writeCatalogPages();
  Status saveCatalog();
  // Fills the registries from the catalog pages; the caller holds the catalog lock for writing.
  Status loadCatalogFrom(bool full);
  // Rebuilds the registry (tables, sequences, referenced tables) from page 1 after a
  // transaction's pages were taken back. Takes every table lock and the catalog lock.
  Status reloadAfterAbort();
  // Ends the open engine transaction by taking back every page it changed and rebuilding the
  // registry from page 1, under every table lock and the catalog lock, so that no reader descends
  // a tree whose pages are being taken back. What the transaction handed out stays handed out:
  // a table's key counters and a sequence's value that it moved further along are kept, and
  // committed on their own when they differ from the restored ones.
  Status takeBackEngineTx();
  // What a schema change alters: a definition (a table, its columns or indexes, a sequence made,
  // dropped or restarted), or only the value a sequence hands out next.
  enum class ChangeKind : uint8_t { Definition, SequenceValue };
  // Runs one schema change and persists the catalog, all inside one page transaction (or the open
  // engine transaction), so that every page the change writes reaches the log before the page
  // file. The caller holds the catalog lock for writing. `change` edits pages and the in-memory catalog; on success it returns how to undo its
  // in-memory part, which runs when the transaction cannot be committed. On failure it must
  // leave the in-memory catalog as it was.
  using UndoFn = std::function<void()>;
  Status runSchemaChange(const std::function<Result<UndoFn>()>& change, ChangeKind kind = ChangeKind::Definition);
  // Whether a definition change was attempted inside the engine transaction open since the last
  // forgetDefinitionChanges (successful or not: a failed one may have written pages too).
  bool definitionChangedInTx() const { return definitionChangedInTx_.load(); }
  void forgetDefinitionChanges() { definitionChangedInTx_.store(false); }

  // The sequence registry. Caller holds the catalog lock; the operations are in engine/sequence.h.
  SequenceMap& sequencesLocked() { return sequences_; }
  const SequenceMap& sequencesLocked() const { return sequences_; }

  // --- Table DDL (table_ddl.cpp). Table names are case-insensitive. ---
  Status CreateTable(std::string_view name, std::vector<Column> columns, std::vector<CheckDef> checks = {},
                     std::vector<FKDef> foreignKeys = {});
  Status DropTable(std::string_view name);
  Status AddColumn(std::string_view table, Column column);
  Status DropColumn(std::string_view table, std::string_view column);
  Status RenameTable(std::string_view oldName, std::string_view newName);
  Status RenameColumn(std::string_view table, std::string_view oldName, std::string_view newName);
  // Sets (or, with none, clears) a column's default text; the column name ignores case.
  Status SetColumnDefault(std::string_view table, std::string_view column, std::optional<std::string> defaultText);
  std::vector<TableSchema> ListTables() const;
  std::vector<ColumnInfo> GetColumns(std::string_view table) const;

  // --- Secondary indexes (index_ddl.cpp; entry-level operations in engine/index.h) ---
  // An index is registered under its column, or its columns joined by "__", and named
  // `name`, or "idx_<lower-case table>_<that key>" when none is given. Each change holds the table's write lock and then the
  // catalog write lock, and commits its pages with the catalog in one page transaction.
  // A unique index is refused over rows that already share a value ("unique constraint
  // violation on (<columns>)"), and any index over a row whose entry exceeds the key limit.
  Status CreateIndexCols(std::string_view table, const std::vector<std::string>& columns, bool unique,
                         std::string_view name = {});
  Status CreateIndex(std::string_view table, std::string_view column, bool unique);
  // Drops the first index (in table and key order) whose name equals `name` ignoring case.
  Status DropIndex(std::string_view name);
  // The indexes of a table (none when it does not exist), with their current root pages.
  std::vector<IndexMeta> ListIndexes(std::string_view table) const;

 private:
  // One table locked for a schema change: its write lock, then the catalog write lock, with the
  // check that the name still maps to the same table once both are held.
  struct TableChangeLock {
    std::shared_ptr<Table> table;
    TableWriteLock tableLock;
    std::unique_lock<CatalogMutex> catalogLock;
  };
  Result<TableChangeLock> lockTableForChange(const std::string& lowerName);
  // reloadAfterAbort's work; the caller holds every table lock and the catalog lock.
  Status reloadRegistryLocked();
  void rebuildReferencedParentsLocked();
  std::vector<std::string> referencingTablesLocked(const std::string& lowerName) const;
  // Writes rewritten row images back (inside the schema change's page transaction).
  Status rewriteRows(Table& table, const std::vector<std::pair<std::string, std::string>>& rows);
  void ensureAutoIncFromData(Table& table);
  Status rebuildOldIndexes();
  // Converts an index in the older entry layout, persisting the catalog with it.
  Status rebuildIndex(Table& table, IndexHandle& index);
  // Frees and unregisters every index of the table that covers a column named `column` (by
  // sameColumnName); the undo registers them again. Runs inside a schema change.
  Result<UndoFn> dropIndexesOnColumnLocked(Table& table, std::string_view column);
  // Points every index of the table at a renamed column: its column lists, registry key, tree
  // name and, when it carries the generated name, its name. Returns the undo.
  UndoFn renameColumnInIndexesLocked(Table& table, const std::string& from, const std::string& to);

  Pager& pager_;
  Wal* wal_;
  const std::atomic<bool>& closed_;

  mutable CatalogMutex mu_;  // the catalog lock: tables_, sequences_ and the schemas
  // Shared so that a reader who looked a table up keeps it alive while a drop removes it; the
  // reader sees `dropped` once it holds the table lock.
  std::map<std::string, std::shared_ptr<Table>, std::less<>> tables_;
  SequenceMap sequences_;
  mutable std::shared_mutex refMu_;  // the referenced-tables lock: guards referencedBy_
  std::unordered_set<std::string> referencedBy_;
  // Set by a definition change inside an engine transaction (see definitionChangedInTx).
  std::atomic<bool> definitionChangedInTx_{false};
};

}  // namespace korvex
