// Explicit transactions, undo and read snapshots.
#include "engine/transactions.h"

#include "base/assert.h"
#include "base/gofmt.h"
#include "engine/catalog.h"
#include "engine/database.h"

namespace korvex {

Transactions::Transactions(Database& db, Pager& pager, Catalog& catalog)
    : db_(db), pager_(pager), catalog_(catalog) {}

void Transactions::recomputeOverlayLocked(const std::unique_lock<std::mutex>& held) {
  KORVEX_ASSERT(holdsLock(held, mu_), "overlay flag recomputed without the transaction-state lock");
  hasOverlay_.store(active_ != nullptr || autoUndo_ != nullptr || !retained_.empty() || !snaps_.empty());
}

Status Transactions::BeginTx() {
  std::unique_lock lock(mu_);
  if (active_) return fail(engineError(Code::WriteTxAlreadyOpen));
  active_ = std::make_shared<TxUndo>();
  hasOverlay_.store(true);
  catalog_.forgetDefinitionChanges();
  pager_.BeginEngineTx();
  return {};
}

bool Transactions::InTx() {
  std::unique_lock lock(mu_);
  return active_ != nullptr;
}

Status Transactions::CommitTx() {
  {
    std::unique_lock lock(mu_);
    if (!active_) return {};
  }
  if (auto committed = pager_.CommitEngineTx(false); !committed) return endAfterPagesTakenBack(committed.error());
  std::unique_lock lock(mu_);
  if (!active_) return {};
  commitSeq_ += 1;
  retainLocked(lock, std::move(active_));
  recomputeOverlayLocked(lock);
  return {};
}

Status Transactions::RunAtomically(const std::function<Status()>& changes) {
  KVX_TRY(BeginTx());
  if (Status done = changes(); !done) {
    // A change that failed half-way may have written pages before it gave up: inside an engine
    // transaction no single change takes its own pages back, so all of them go here.
    pager_.AbortEngineTx();
    return endAfterPagesTakenBack(done.error());
  }
  return CommitTx();
}

// Keeps the undo of the commit just counted for the open snapshots, when it recorded rows.
void Transactions::retainLocked(const std::unique_lock<std::mutex>& held, std::shared_ptr<TxUndo> undo) {
  KORVEX_ASSERT(holdsLock(held, mu_), "undo retained without the transaction-state lock");
  if (snaps_.empty() || !undo || undo->rows == 0) return;
  undo->seq = commitSeq_;
  retainedRows_ += undo->rows;
  retained_.push_back(std::move(undo));
  // Cap the memory snapshots may hold: drop the oldest; snapshots older than them then fail.
  while (retainedRows_ > kRetainedUndoCap && !retained_.empty()) {
    const std::shared_ptr<TxUndo>& oldest = retained_.front();
    retainedRows_ -= oldest->rows;
    invalidBelow_ = std::max(invalidBelow_, oldest->seq);
    retained_.erase(retained_.begin());
  }
}

bool Transactions::beginAutocommitWrite() {
  std::unique_lock lock(mu_);
  if (autoWriting_ || active_) return false;
  autoWriting_ = true;
  autoAdopted_ = false;
  if (!snaps_.empty()) autoUndo_ = std::make_shared<TxUndo>();
  recomputeOverlayLocked(lock);
  return true;
}

void Transactions::endAutocommitWrite(bool committed) {
  std::unique_lock lock(mu_);
  if (!autoWriting_) return;
  std::shared_ptr<TxUndo> undo = std::move(autoUndo_);
  autoUndo_.reset();
  autoWriting_ = false;
  // A snapshot that adopted this write was opened at the sequence it would commit at, so the
  // sequence moves on even when it did not commit: that snapshot must still be allowed to write.
  if (committed || autoAdopted_) commitSeq_ += 1;
  if (committed) retainLocked(lock, std::move(undo));
  autoAdopted_ = false;
  recomputeOverlayLocked(lock);
}

// A transaction that changed only rows replays the undo: first every row the transaction touched
// is removed, then every pre-image is put back. Doing all removals before any re-insert means a
// unique value or key that the transaction moved between rows can never block a pre-image, so no
// row is lost.
//
// One that changed a definition is taken back page by page instead: no replay of rows can bring
// back a dropped table, whose pages went to the free list when it was dropped and may since hold
// other rows of the same transaction.
Status Transactions::RollbackTx() {
  std::shared_ptr<TxUndo> undo;
  {
    std::unique_lock lock(mu_);
    if (!active_ || replaying_) return {};
    replaying_ = true;
    undo = active_;
  }
  if (catalog_.definitionChangedInTx()) {
    Status restored = catalog_.takeBackEngineTx();
    {
      std::unique_lock lock(mu_);
      replaying_ = false;
      active_.reset();
      recomputeOverlayLocked(lock);
    }
    if (!restored) return fail(wrap("rollback", restored.error()));
    return {};
  }
  std::optional<Error> firstError;
  auto keep = [&](const std::string& table, const std::string& key, const Error& err) {
    if (!firstError) firstError = err.wrappedAs(fmt::format("rollback {}/{}: {}", table, key, err.message()));
  };
  for (const auto& [tableName, rows] : undo->tables) {
    if (!catalog_.getTable(tableName)) continue;  // the table is gone: nothing to put back into
    for (const auto& [key, undoRow] : rows) {
      auto removed = db_.DeleteByRowID(tableName, key);
      if (!removed && !removed.error().is(Code::KeyNotFound)) keep(tableName, key, removed.error());
    }
  }
  for (const auto& [tableName, rows] : undo->tables) {
    if (!catalog_.getTable(tableName)) continue;
    for (const auto& [key, undoRow] : rows) {
      if (!undoRow.existed) continue;
      if (auto restored = db_.Insert(tableName, *undoRow.pre); !restored) keep(tableName, key, restored.error());
    }
  }
  if (Status committed = pager_.CommitEngineTx(true); !committed) {
    Status ended = endAfterPagesTakenBack(committed.error());
    if (firstError) return fail(*firstError);
    return fail(wrap("rollback wal commit", ended.error()));
  }
  {
    std::unique_lock lock(mu_);
    replaying_ = false;
    active_.reset();
    recomputeOverlayLocked(lock);
  }
  if (firstError) return fail(*firstError);
  return {};
}

// A commit that fails, whatever the cause (the size limit, a log write or sync), has had every
// page of the transaction taken back by the pager: the pages are as they were before BeginTx.
// The transaction ends here, with the registry reloaded from page 1, so that no later step (a
// rollback replay, the next catalog save) works from table roots the pager has taken back.
Status Transactions::endAfterPagesTakenBack(const Error& cause) {
  Status restored = catalog_.reloadAfterAbort();
  {
    std::unique_lock lock(mu_);
    replaying_ = false;
    active_.reset();
    recomputeOverlayLocked(lock);
  }
  if (!restored) {
    return fail(cause.wrappedAs(fmt::format("{} (and restoring pre-transaction state failed: {})", cause.message(),
                                            restored.error().message())));
  }
  return fail(cause);
}

void Transactions::recordPre(const std::string& table, const std::string& keyText, bool existed, const Row* row) {
  if (!hasOverlay_.load()) return;
  std::unique_lock lock(mu_);
  if (replaying_) return;
  TxUndo* target = active_ ? active_.get() : autoUndo_.get();
  if (target == nullptr) return;
  Overlay& rows = target->tables[table];
  if (rows.contains(keyText)) return;  // the first change of a row in a transaction wins
  UndoRow undo;
  undo.existed = existed;
  if (existed && row != nullptr) undo.pre = std::make_shared<const Row>(*row);
  rows.emplace(keyText, std::move(undo));
  target->rows += 1;
}

bool Transactions::suppressHooks() {
  std::unique_lock lock(mu_);
  return replaying_;
}

std::pair<uint64_t, ReadView> Transactions::OpenSnapshot() {
  std::unique_lock lock(mu_);
  uint64_t id = ++nextSnapID_;
  uint64_t seq = commitSeq_;
  // A write outside any transaction that began before any snapshot was open records nothing to
  // hide it by: the snapshot counts it as committed before it was opened.
  if (autoWriting_ && !autoUndo_) {
    seq += 1;
    autoAdopted_ = true;
  }
  snaps_[id] = seq;
  hasOverlay_.store(true);
  ReadView view;
  view.HasSeq = true;
  view.Seq = seq;
  return {id, view};
}

void Transactions::CloseSnapshot(uint64_t id) {
  std::unique_lock lock(mu_);
  snaps_.erase(id);
  if (snaps_.empty()) {
    retained_.clear();
    retainedRows_ = 0;
  } else {
    uint64_t lowest = UINT64_MAX;
    for (const auto& [snap, seq] : snaps_) lowest = std::min(lowest, seq);
    std::erase_if(retained_, [&](const std::shared_ptr<TxUndo>& undo) { return undo->seq <= lowest; });
    retainedRows_ = 0;
    for (const auto& undo : retained_) retainedRows_ += undo->rows;
  }
  recomputeOverlayLocked(lock);
}

Result<std::shared_ptr<const Overlay>> Transactions::overlayFor(const std::string& table, const ReadView* view) {
  // Without a transaction or snapshot there is nothing to apply, but a snapshot view still takes
  // the lock: one older than the retained undo that was dropped must keep failing.
  if (view != nullptr && view->Raw) return std::shared_ptr<const Overlay>();
  if (!hasOverlay_.load() && (view == nullptr || !view->HasSeq)) return std::shared_ptr<const Overlay>();
  std::unique_lock lock(mu_);
  std::shared_ptr<Overlay> overlay;
  if (active_ && (view == nullptr || !view->OwnTx)) {
    if (auto it = active_->tables.find(table); it != active_->tables.end() && !it->second.empty()) {
      overlay = std::make_shared<Overlay>(it->second);
    }
  }
  if (view != nullptr && view->HasSeq) {
    if (view->Seq < invalidBelow_) return fail(engineError(Code::SnapshotTooOld));
    // A write outside any transaction that is still under way commits after every open
    // snapshot: its recorded rows show as before, and older commits replace them below.
    if (autoUndo_) {
      if (auto rows = autoUndo_->tables.find(table); rows != autoUndo_->tables.end() && !rows->second.empty()) {
        if (!overlay) overlay = std::make_shared<Overlay>();
        for (const auto& [key, undoRow] : rows->second) (*overlay)[key] = undoRow;
      }
    }
    for (auto it = retained_.rbegin(); it != retained_.rend(); ++it) {
      const TxUndo& undo = **it;
      if (undo.seq <= view->Seq) continue;
      auto rows = undo.tables.find(table);
      if (rows == undo.tables.end()) continue;
      if (!overlay) overlay = std::make_shared<Overlay>();
      for (const auto& [key, undoRow] : rows->second) (*overlay)[key] = undoRow;  // older commits win
    }
  }
  return std::shared_ptr<const Overlay>(std::move(overlay));
}

uint64_t Transactions::CurrentCommitSeq() {
  std::unique_lock lock(mu_);
  return commitSeq_;
}

}  // namespace korvex
