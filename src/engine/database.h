// One open database: its page file, write-ahead log and lock file, and the components that work
// on them. The facade owns the files, the closed flag and the write-transaction slot, and does the
// row writes and reads itself (they own no state: they work on the tables under the tables'
// locks). The components own the rest, and code that needs only one of them can depend on it:
//   catalog()       the table and sequence registries, the catalog lock, the catalog pages, and
//                   the schema changes of tables, columns and indexes (engine/catalog.h);
//   sequences()     the sequence operations over the catalog's sequences (engine/sequence.h);
//   transactions()  explicit transactions, their undo, read snapshots (engine/transactions.h);
//   constraints()   the constraint hook and its look-ups (engine/constraints.h);
//   embeddings()    the embeddings table, its similarity search and vector cache
//                   (engine/embeddings.h);
//   checkpointer()  checkpoints on request, at the log threshold and periodically
//                   (engine/checkpointer.h).
// The forwarding members below keep the callers that predate the components working.
//
// Lock order of one database, outer first. Never take an earlier lock while holding a later one:
//   1. the write-transaction slot (txWrite), taken by callers before an engine call that writes,
//      never while an engine lock is held;
//   2. table locks (Table::mu); checkpoint and close take all of them, never waiting for one while
//      holding another (they hold back new readers everywhere, wait for one table, try the rest);
//   3. the catalog lock (Catalog);
//   4. the referenced-tables lock (Catalog);
//   5. the transaction-state lock (Transactions);
//   6. the pager lock, then the log lock.
// Leaf locks, held only to read or replace a field and never while taking another lock: the
// constraint hook lock (Constraints), the cache lock of Embeddings and the vector cache's own
// lock, and the periodic-checkpoint task lock (Checkpointer).
// No operation waits for a table lock while it holds the catalog lock. A schema change that
// rewrites one table looks it up under a short catalog read lock, takes the table's lock, then
// the catalog write lock, and checks that the name still maps to the same table.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/file_lock.h"
#include "engine/catalog.h"
#include "engine/checkpointer.h"
#include "engine/constraints.h"
#include "engine/embeddings.h"
#include "engine/mvcc.h"
#include "engine/number_prefilter.h"
#include "engine/schema.h"
#include "engine/sequence.h"
#include "engine/table.h"
#include "engine/transactions.h"
#include "engine/tx_lock.h"
#include "storage/pager.h"
#include "storage/wal.h"

namespace korvex {

struct IntegrityIssue;

// A summary of an open database for the administration pages.
struct DBStats {
  std::string Path;        // "path"
  std::string Filename;    // "filename"
  std::string Size;        // "size": for people ("512 байт", "1.5 КБ", "2.0 МБ"); empty when unknown
  uint32_t TotalPages = 0; // "total_pages"
  int64_t TableCount = 0;  // "table_count"
  std::string Version;     // "version"
};

// Log size at which a commit starts a background checkpoint.
inline constexpr int64_t kWalCheckpointThreshold = 67108864;  // 64 MiB

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (or creates) the database at `path`: page file, lock file, log, recovery, catalog.
  static Result<std::unique_ptr<Database>> OpenDatabase(const std::string& path, Vfs& vfs = Vfs::real());

  const std::string& Path() const { return path_; }
  void SetSyncMode(SyncMode mode);
  SyncMode GetSyncMode();
  // Saves the catalog, empties the log, closes the files and releases the lock file. A second
  // call does nothing.
  Status Close();
  bool closed() const { return closed_.load(); }

  TxLock& txWrite() { return txWrite_; }
  // The log commits go to (null without one), for a ThreadSyncMode (storage/wal.h) that sets how
  // one thread's own commits are synced.
  const Wal* wal() const { return wal_.get(); }
  Pager& pager() { return *pager_; }

  // --- Components ---
  Catalog& catalog() { return catalog_; }
  const Catalog& catalog() const { return catalog_; }
  Sequences& sequences() { return sequences_; }
  Transactions& transactions() { return transactions_; }
  Constraints& constraints() { return constraints_; }
  Embeddings& embeddings() { return embeddings_; }
  Checkpointer& checkpointer() { return checkpointer_; }

  // --- Forwards to the components, for the callers that predate them ---
  Status Checkpoint() { return checkpointer_.Checkpoint(); }
  std::function<void()> StartAutoCheckpoint(std::chrono::nanoseconds period) {
    return checkpointer_.StartAutoCheckpoint(period);
  }
  std::vector<std::string> tableNames() const { return catalog_.tableNames(); }
  std::shared_ptr<Table> getTable(std::string_view name) { return catalog_.getTable(name); }
  bool hasTable(std::string_view name) const { return catalog_.hasTable(name); }
  // The catalog's state number: what was read of tables and definitions at N holds while it is N.
  uint64_t catalogVersion() const { return catalog_.version(); }
  Status CreateTable(std::string_view name, std::vector<Column> columns, std::vector<CheckDef> checks = {},
                     std::vector<FKDef> foreignKeys = {}) {
    return catalog_.CreateTable(name, std::move(columns), std::move(checks), std::move(foreignKeys));
  }
  Status DropTable(std::string_view name) { return catalog_.DropTable(name); }
  std::vector<TableSchema> ListTables() const { return catalog_.ListTables(); }
  std::vector<ColumnInfo> GetColumns(std::string_view table) const { return catalog_.GetColumns(table); }
  Status SetColumnDefault(std::string_view table, std::string_view column, std::optional<std::string> defaultText) {
    return catalog_.SetColumnDefault(table, column, std::move(defaultText));
  }
  Status CreateIndexCols(std::string_view table, const std::vector<std::string>& columns, bool unique,
                         std::string_view name = {}) {
    return catalog_.CreateIndexCols(table, columns, unique, name);
  }
  Status CreateIndex(std::string_view table, std::string_view column, bool unique) {
    return catalog_.CreateIndex(table, column, unique);
  }
  Status DropIndex(std::string_view name) { return catalog_.DropIndex(name); }
  std::vector<IndexMeta> ListIndexes(std::string_view table) const { return catalog_.ListIndexes(table); }
  Status CreateSequence(std::string_view name, int64_t start, int64_t increment) {
    return sequences_.CreateSequence(name, start, increment);
  }
  Result<int64_t> NextVal(std::string_view name) { return sequences_.NextVal(name); }
  Result<int64_t> CurrVal(std::string_view name) const { return sequences_.CurrVal(name); }
  Result<int64_t> SetVal(std::string_view name, int64_t value, bool isCalled) {
    return sequences_.SetVal(name, value, isCalled);
  }
  Status BeginTx() { return transactions_.BeginTx(); }
  bool InTx() { return transactions_.InTx(); }
  Status CommitTx() { return transactions_.CommitTx(); }
  Status RollbackTx() { return transactions_.RollbackTx(); }
  Status RunAtomically(const std::function<Status()>& changes) { return transactions_.RunAtomically(changes); }
  std::pair<uint64_t, ReadView> OpenSnapshot() { return transactions_.OpenSnapshot(); }
  void CloseSnapshot(uint64_t id) { transactions_.CloseSnapshot(id); }
  Result<std::shared_ptr<const Overlay>> overlayFor(const std::string& table, const ReadView* view) {
    return transactions_.overlayFor(table, view);
  }
  uint64_t CurrentCommitSeq() { return transactions_.CurrentCommitSeq(); }
  void SetConstraintHook(ConstraintHook hook) { constraints_.SetConstraintHook(std::move(hook)); }
  Status EnsureEmbeddingsTable() { return embeddings_.EnsureEmbeddingsTable(); }
  Result<std::vector<SimilarityResult>> SearchSimilar(const std::vector<float>& query, std::string_view srcTable,
                                                      std::string_view model, int64_t k) {
    return embeddings_.SearchSimilar(query, srcTable, model, k);
  }

  // Fills the row's absent columns from their defaults: sequence draws (NextVal), current-time
  // defaults, typed default texts (coerce.cpp; the pure value functions are in engine/coerce.h).
  // The caller holds the table's write lock and no catalog lock.
  void applyColumnDefaults(const Table& table, Row& row);

  // --- Rows (row_insert.cpp, row_update.cpp, row_delete.cpp, row_access.cpp) ---
  // Callers serialise writers through the write slot or the write gate.
  // Inserts one row; returns it completed (keys moved to exact column names, generated and
  // default values added, values converted).
  Result<Row> Insert(std::string_view table, Row row);
  // Inserts rows in one page transaction; all or nothing. Returns copies of them completed.
  Result<std::vector<Row>> InsertBatch(std::string_view table, const std::vector<Row>& rows);
  // As InsertBatch, completing the caller's rows in place instead of copying them: a large load
  // would otherwise build a second copy of everything it writes, only for the caller to throw it
  // away. Returns how many rows were written (all of them). After a failure the rows may be left
  // partly completed.
  Result<size_t> InsertRows(std::string_view table, std::span<Row> rows);
  // Changes the rows matching `where` (equality filter) or `predicate`; returns how many changed.
  // `set` is coerced in place (keys moved to exact column names).
  Result<int64_t> Update(std::string_view table, const Row& where, Row& set);
  Result<int64_t> UpdateWhere(std::string_view table, const std::function<bool(const Row&)>& predicate, Row& set);
  // As UpdateWhere, each matching row taking the values `setFor` computes from it as the table
  // held it before the call; every row is read before the first is written, and each is checked
  // (its values' types, the constraint hook, NOT NULL) before the next, so that the error is the
  // first failing row's. A unique index is checked against the rows as stored before the call:
  // callers that change a unique index's columns write row by row instead. `setFor` runs under
  // the table's write lock and must not reach the database.
  Result<int64_t> UpdateWhereEach(std::string_view table, const std::function<bool(const Row&)>& predicate,
                                  const std::function<Row(const Row&)>& setFor);
  // Removes the rows matching `where` or `predicate`; returns how many went.
  Result<int64_t> Delete(std::string_view table, const Row& where);
  Result<int64_t> DeleteWhere(std::string_view table, const std::function<bool(const Row&)>& predicate);
  Status DeleteByRowID(std::string_view table, std::string_view keyText);
  // Single rows by key text, counts, the editor's save, statistics.
  Result<Row> GetRow(std::string_view table, std::string_view keyText);
  int64_t TableRowCount(std::string_view table);
  // The table's row count when it is known without a walk (none also for a missing table).
  std::optional<int64_t> KnownRowCount(std::string_view table);
  // The editor's save from text fields: insert when `rowId` is empty or "0", else rewrite the row
  // stored under `rowId` (moving it when the key column gets a new value).
  Status SaveRow(std::string_view table, std::string_view rowId, const std::map<std::string, std::string>& fields);
  DBStats Stats();
  // --- Reads: overlay-aware scans, keyset pages, top-K, ordered index reads ---
  // (reads.cpp, scan_reads.cpp, keyset.cpp, topk.cpp, ordered_index.cpp, free helpers
  // in engine/reads.h)
  //
  // Every read looks the table up under a short catalog read lock, then holds the table's read
  // lock for the whole read. `view` (null: none) decides which transaction changes the reader
  // sees (see Transactions::overlayFor). Rows come back as copies the caller owns, in ascending byte order of
  // their key texts unless a read says otherwise. A limit or offset of 0 or less means none.
  //
  // A fast-path read answers ok = false (no error) when it cannot serve the request, and the
  // caller reads another way.

  // Rows and a total; what the total counts depends on the path a read took.
  struct SelectResult {
    std::vector<Row> Rows;
    int64_t Total = 0;
    // No list at all (a filtered scan that collected nothing), as opposed to an empty one.
    bool Absent = false;
  };
  // The rows passing the equality filter (empty: all): by key, through an index covering the
  // filter, or by a scan.
  Result<SelectResult> SelectView(const ReadView* view, std::string_view table, const Row& filter, int64_t limit,
                                  int64_t offset);
  Result<SelectResult> Select(std::string_view table, const Row& filter, int64_t limit, int64_t offset);
  // The rows stored under the given values of the key column, each once, in the order a scan
  // gives them (their key texts'); a value no row has adds nothing. One read of the table, so the
  // rows are those of one moment.
  Result<std::vector<Row>> SelectViewKeys(const ReadView* view, std::string_view table,
                                          std::span<const Value> keyValues);
  // A page of the whole table, optionally searched (any value containing the text, ignoring
  // case) and sorted by one column (descending only for the direction text "DESC").
  Result<SelectResult> SelectAllView(const ReadView* view, std::string_view table, std::string_view search,
                                     std::string_view sortColumn, int64_t limit, std::string_view sortDirection,
                                     int64_t offset);
  Result<SelectResult> SelectAll(std::string_view table, std::string_view search, std::string_view sortColumn,
                                 int64_t limit, std::string_view sortDirection, int64_t offset);
  // Hands each row passing the filter to `visit` (which may keep it by moving it out) until it
  // returns false. False without an error when the table is missing or transaction changes
  // apply to this reader: the caller then reads with SelectView.
  //
  // With a probe, each row is first decoded only in the probe's columns (and the filter's), and
  // only a row that passes the filter and the probe's test is decoded whole: a selective test
  // over a few columns then skips most of the decoding. Names match schema columns ignoring case.
  //
  // With `everyRow` (the visit takes every row it is offered and stops only on a failure), a
  // large table's rows may be tested on several threads at once, each thread walking a run of
  // the table: `accept` must then be safe to call from several threads, and the visit still sees
  // the rows on the calling thread, in order. A run holds the rows that pass until the walk ends,
  // which costs no more than a visit that keeps them all. A visit that keeps only some (the first
  // k in an order) sets `narrowRun`, which a run calls on its rows whenever they reach
  // `narrowAt` and when it ends: it must leave what the visit could still keep of them, in the
  // order the visit would keep them, and be safe on several threads.
  //
  // With `mayKeep` as well, a run asks it, before decoding a row that passed whole, whether the
  // row (as probed) could still be kept given the rows the run's last narrowing left (best
  // first; none before the first narrowing). It must be safe on several threads, and the probe's
  // columns must include those the narrowing orders by.
  //
  // With `probedSuffices` (the visit reads nothing but the probe's columns and the filter's), a
  // row that passes is handed over as probed and never decoded whole. Its image is then read no
  // further than its last probed column.
  struct RowProbe {
    std::vector<std::string> columns;
    bool probedSuffices = false;
    std::function<bool(const Row&)> accept;
    bool everyRow = false;
    std::function<Status(std::vector<Row>&)> narrowRun;
    size_t narrowAt = 0;
    std::function<bool(const Row& probed, std::span<const Row> narrowed)> mayKeep;
    // Comparisons every accepted row passes, tried on the image before it is probed.
    std::vector<NumberBound> numberBounds;
  };
  Result<bool> ScanViewRows(const ReadView* view, std::string_view table, const Row& filter,
                            const std::function<bool(Row&)>& visit, const RowProbe* probe = nullptr);

  // One page of the whole table in key-text order next to a cursor key: after `after` (when not
  // empty), else before `before` (when not empty), else the last page when `tail` is set.
  struct CursorPage {
    std::vector<Row> Rows;
    int64_t Total = 0;  // the table's entry count
    std::string FirstKey, LastKey;
    bool Ok = false;
  };
  Result<CursorPage> SelectAllPageCursor(const ReadView* view, std::string_view table, std::string_view after,
                                         std::string_view before, bool tail, int64_t limit);

  // Rows of a fast-path read and whether it was served.
  struct ServedRows {
    std::vector<Row> Rows;
    bool Ok = false;
  };
  // The first k rows passing the filter in the order of one column (its name ignoring case).
  Result<ServedRows> SelectViewTopK(const ReadView* view, std::string_view table, const Row& filter,
                                    std::string_view column, bool descending, int64_t k);

  // Rows in the order of a single-column index on `column` (exact name), optionally between
  // bounds given as text. Refused (ok = false) while any transaction change applies to the table.
  struct IndexBound {
    std::string Value;
    bool Inclusive = true;
  };
  Result<ServedRows> SelectByIndexOrdered(std::string_view table, std::string_view column, const Row& filter,
                                          const std::optional<IndexBound>& lower,
                                          const std::optional<IndexBound>& upper, bool descending, int64_t limit,
                                          int64_t offset);
  // Rows whose first index column equals `value`, in the order of the index's second column.
  Result<ServedRows> SelectByPrefixOrdered(std::string_view table, std::string_view firstColumn,
                                           std::string_view value, std::string_view secondColumn, bool descending,
                                           int64_t limit, int64_t offset);


  // The table and index trees holding a page that is neither an internal nor a leaf page; empty
  // when every tree is sound. Read-only; never fails as a call (integrity.cpp; the type is in
  // engine/integrity.h).
  std::vector<IntegrityIssue> CheckIntegrity();

  // The text naming the open-database object in the locked-file message.
  static constexpr const char* kObjectName = "Database";

 private:
  Database(std::string path, std::unique_ptr<Pager> pager, std::unique_ptr<Wal> wal, FileLock lock);

  // Row-writing internals (row_*.cpp).
  struct InsertedRow {
    std::string keyText;
    std::vector<std::pair<BTree*, std::string>> indexEntries;  // (index tree, index key) appended
  };
  struct RowChange {
    std::string keyText;
    Row oldRow;
    Row newRow;
  };
  struct RowRemoval {
    std::string keyText;
    std::optional<Row> oldRow;  // none when the stored image does not decode
  };
  // Duplicate key, unique indexes and the insert hook; `movingFrom` names the key of a row that
  // is moving to `keyText`, whose own index entries do not count as clashes.
  Status checkInsert(Table& table, const Row& row, const std::string& keyText, std::string_view movingFrom = {});
  Status storeInsertedRow(Table& table, const Row& row, const std::string& keyText,
                          std::vector<std::pair<BTree*, std::string>>& appended);
  void removeInsertedRows(Table& table, const std::vector<InsertedRow>& rows);
  Status updateIndexes(Table& table, const Row& oldRow, const Row& newRow, const std::string& keyText);
  // NOT NULL and a null key for one change; checkUpdates adds the unique indexes for many.
  Status checkNotNullChange(const Table& table, const RowChange& change);
  Status checkUpdates(Table& table, const std::vector<RowChange>& changes);
  Result<int64_t> applyRowChanges(Table& table, const std::vector<RowChange>& changes);
  Result<int64_t> applyRowRemovals(Table& table, const std::vector<RowRemoval>& removals);
  Result<std::pair<std::vector<std::string>, bool>> candidatePKsByIndex(Table& table, const Row& where);
  Result<int64_t> updateByPK(Table& table, const std::string& keyText, const Row& where, Row& set);
  Result<int64_t> updateByPKs(Table& table, const std::vector<std::string>& keys, const Row& where, Row& set);
  // The rows of a table `predicate` accepts, each with the values `setFor` gives it over its old
  // ones (the key column left as it is), passed by the constraint hook and written in one page
  // transaction. A stored image that does not decode is judged as an empty row. `checkEachRow`
  // checks NOT NULL for each row after its hook rather than for all rows at the end.
  Result<int64_t> updateMatching(Table& table, const std::function<bool(const Row&)>& predicate,
                                 const std::function<Result<Row>(const Row&)>& setFor, bool checkEachRow);
  Status moveRow(Table& table, const std::string& oldKey, const Row& oldRow, const std::string& newKey,
                 const Row& newRow);
  Result<int64_t> deleteByPKs(Table& table, const std::vector<std::string>& keys, const Row& where);

  // Read internals (reads.cpp, scan_reads.cpp). Callers hold the table's read lock.
  Result<std::vector<Row>> scanTableWithOverlayLocked(Table& table, const Overlay& overlay, const Row& filter);
  Result<SelectResult> selectAllScanLocked(Table& table, std::string_view search, std::string_view sortColumn,
                                           std::string_view sortDirection, int64_t limit, int64_t offset);

  std::string path_;
  std::unique_ptr<Pager> pager_;
  std::unique_ptr<Wal> wal_;
  std::optional<FileLock> fileLock_;
  std::atomic<bool> closed_{false};
  TxLock txWrite_;

  // Built after the files, in this order, and torn down before them.
  Catalog catalog_;
  Sequences sequences_;
  Transactions transactions_;
  Constraints constraints_;
  Embeddings embeddings_;
  Checkpointer checkpointer_;
};

}  // namespace korvex
