// Explicit transactions, their undo, and read snapshots of one database.
//
// One explicit write transaction at a time; callers hold the write slot for its whole life. Its
// row changes are recorded as pre-images (undo): a rollback replays them through the database's
// row operations, and readers other than the owner see the rows as they were. While snapshots are
// open, the undo of committed transactions is retained so that each snapshot keeps seeing the rows
// as they were when it was opened (up to a row cap). The types a read sees are in engine/mvcc.h.
// A transaction that also changed a table, column, index or sequence definition is rolled back
// by taking back every page it wrote instead (see RollbackTx).
//
// A write outside any explicit transaction (one row-writing call) is a commit of its own as far as
// snapshots go: it advances the commit sequence, and while snapshots are open its pre-images are
// recorded and retained like a transaction's. So a snapshot never sees a write committed after it
// was opened, and a snapshot writer can tell that anything at all committed since.
//
// The transaction-state lock guards everything here; it is the innermost engine lock but for the
// pager and log locks (see database.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/mvcc.h"
#include "engine/row.h"
#include "storage/pager.h"

namespace korvex {

class Catalog;
class Database;

class Transactions {
 public:
  // Rollback puts rows back through `db`'s row operations.
  Transactions(Database& db, Pager& pager, Catalog& catalog);
  Transactions(const Transactions&) = delete;
  Transactions& operator=(const Transactions&) = delete;

  Status BeginTx();
  bool InTx();
  // A commit that fails leaves everything (pages, table registry, sequences) as it was before
  // BeginTx, and the transaction is over: a RollbackTx after it has nothing to do.
  Status CommitTx();
  // Puts everything back as it was before BeginTx: rows, tables, columns, indexes and sequence
  // definitions. Only what the transaction handed out stays handed out: the key counters of
  // tables and the values of sequences keep their new state, and are committed. Without a
  // definition change the rows are put back through the row operations and committed with them;
  // should that final commit fail, the pager takes every page back instead. With one, every page
  // of the transaction is taken back and the registry reloaded from them.
  Status RollbackTx();

  // Runs `changes` (schema changes, and row writes if it makes any) as one transaction of its
  // own: they commit together, or, when `changes` or the commit fails, every page they wrote is
  // taken back and the table registry reloaded, so the database is exactly as it was before and
  // the error of `changes` (or of the commit) is returned. The caller holds the write slot.
  // Refused while an explicit transaction is open.
  Status RunAtomically(const std::function<Status()>& changes);

  // Records a row's state before the open transaction first changes it (no-op otherwise).
  void recordPre(const std::string& table, const std::string& keyText, bool existed, const Row* row);
  // True while a rollback replays the undo: its row writes are not judged by the constraint hook.
  bool suppressHooks();

  // A row-writing call outside any explicit transaction begins and ends (the row writers' page
  // transaction calls these). Begin answers false when it tracks nothing (an explicit transaction
  // is open, or another such write is under way); the caller then does not call end.
  bool beginAutocommitWrite();
  void endAutocommitWrite(bool committed);

  std::pair<uint64_t, ReadView> OpenSnapshot();
  void CloseSnapshot(uint64_t id);
  // The rows a read of `table` through `view` (null: no view) must see differently from the tree.
  Result<std::shared_ptr<const Overlay>> overlayFor(const std::string& table, const ReadView* view);
  uint64_t CurrentCommitSeq();
  // Whether any transaction or snapshot is open, or undo is retained (read without the lock).
  bool hasOverlay() const { return hasOverlay_.load(); }

 private:
  // Caller holds the transaction-state lock through `held`.
  void recomputeOverlayLocked(const std::unique_lock<std::mutex>& held);
  // Ends the transaction after the pager took all its pages back; returns `cause` as the error.
  Status endAfterPagesTakenBack(const Error& cause);
  void retainLocked(const std::unique_lock<std::mutex>& held, std::shared_ptr<TxUndo> undo);

  Database& db_;
  Pager& pager_;
  Catalog& catalog_;

  std::mutex mu_;  // the transaction-state lock: guards the fields below
  uint64_t commitSeq_ = 0;
  std::shared_ptr<TxUndo> active_;
  std::vector<std::shared_ptr<TxUndo>> retained_;  // oldest first
  int64_t retainedRows_ = 0;
  std::map<uint64_t, uint64_t> snaps_;  // snapshot id -> commit sequence it was opened at
  uint64_t nextSnapID_ = 0;
  uint64_t invalidBelow_ = 0;
  bool replaying_ = false;
  bool autoWriting_ = false;  // a write outside any explicit transaction is under way
  bool autoAdopted_ = false;  // a snapshot opened meanwhile counts that write as committed before it
  std::shared_ptr<TxUndo> autoUndo_;  // its pre-images, recorded while snapshots are open

  std::atomic<bool> hasOverlay_{false};
};

}  // namespace korvex
