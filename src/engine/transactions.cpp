// Explicit transactions, undo and read snapshots of Database.
#include "engine/mvcc.h"

#include "base/gofmt.h"
#include "engine/database.h"

namespace korvex {

void Database::recomputeOverlayLocked() {
  hasOverlay_.store(mvcc_.active != nullptr || !mvcc_.retained.empty() || !mvcc_.snaps.empty());
}

Status Database::BeginTx() {
  std::lock_guard lock(mvcc_.mu);
  if (mvcc_.active) return fail(engineError(Code::WriteTxAlreadyOpen));
  mvcc_.active = std::make_shared<TxUndo>();
  hasOverlay_.store(true);
  pager_->BeginEngineTx();
  return {};
}

bool Database::InTx() {
  std::lock_guard lock(mvcc_.mu);
  return mvcc_.active != nullptr;
}

Status Database::CommitTx() {
  {
    std::lock_guard lock(mvcc_.mu);
    if (!mvcc_.active) return {};
  }
  if (auto committed = pager_->CommitEngineTx(false); !committed) {
    if (!committed.error().is(Code::WalTxTooLarge)) return committed;  // still open for RollbackTx
    // The pager has put every page back; bring the registry back in line with page 1.
    Status restored = catalog_.reloadAfterAbort();
    {
      std::lock_guard lock(mvcc_.mu);
      mvcc_.active.reset();
      recomputeOverlayLocked();
    }
    if (!restored) {
      return fail(committed.error().wrappedAs(fmt::format("{} (and restoring pre-transaction state failed: {})",
                                                          committed.error().message(), restored.error().message())));
    }
    return committed;
  }
  std::lock_guard lock(mvcc_.mu);
  if (!mvcc_.active) return {};
  mvcc_.commitSeq += 1;
  std::shared_ptr<TxUndo> undo = std::move(mvcc_.active);
  if (!mvcc_.snaps.empty() && undo->rows > 0) {
    undo->seq = mvcc_.commitSeq;
    mvcc_.retainedRows += undo->rows;
    mvcc_.retained.push_back(std::move(undo));
    // Cap the memory snapshots may hold: drop the oldest; snapshots older than them then fail.
    while (mvcc_.retainedRows > kRetainedUndoCap && !mvcc_.retained.empty()) {
      const std::shared_ptr<TxUndo>& oldest = mvcc_.retained.front();
      mvcc_.retainedRows -= oldest->rows;
      mvcc_.invalidBelow = std::max(mvcc_.invalidBelow, oldest->seq);
      mvcc_.retained.erase(mvcc_.retained.begin());
    }
  }
  recomputeOverlayLocked();
  return {};
}

// Replays the undo: first every row the transaction touched is removed, then every pre-image is
// put back. Doing all removals before any re-insert means a unique value or key that the
// transaction moved between rows can never block a pre-image, so no row is lost.
Status Database::RollbackTx() {
  std::shared_ptr<TxUndo> undo;
  {
    std::lock_guard lock(mvcc_.mu);
    if (!mvcc_.active || mvcc_.replaying) return {};
    mvcc_.replaying = true;
    undo = mvcc_.active;
  }
  std::optional<Error> firstError;
  auto keep = [&](const std::string& table, const std::string& key, const Error& err) {
    if (!firstError) firstError = err.wrappedAs(fmt::format("rollback {}/{}: {}", table, key, err.message()));
  };
  for (const auto& [tableName, rows] : undo->tables) {
    if (!catalog_.getTable(tableName)) continue;  // the table is gone: nothing to put back into
    for (const auto& [key, undoRow] : rows) {
      auto removed = DeleteByRowID(tableName, key);
      if (!removed && !removed.error().is(Code::KeyNotFound)) keep(tableName, key, removed.error());
    }
  }
  for (const auto& [tableName, rows] : undo->tables) {
    if (!catalog_.getTable(tableName)) continue;
    for (const auto& [key, undoRow] : rows) {
      if (!undoRow.existed) continue;
      if (auto restored = Insert(tableName, *undoRow.pre); !restored) keep(tableName, key, restored.error());
    }
  }
  Status committed = pager_->CommitEngineTx(true);
  {
    std::lock_guard lock(mvcc_.mu);
    mvcc_.replaying = false;
    mvcc_.active.reset();
    recomputeOverlayLocked();
  }
  if (firstError) return fail(*firstError);
  if (!committed) return fail(wrap("rollback wal commit", committed.error()));
  return {};
}

void Database::recordPre(const std::string& table, const std::string& keyText, bool existed, const Row* row) {
  if (!hasOverlay_.load()) return;
  std::lock_guard lock(mvcc_.mu);
  if (!mvcc_.active || mvcc_.replaying) return;
  Overlay& rows = mvcc_.active->tables[table];
  if (rows.contains(keyText)) return;  // the first change of a row in a transaction wins
  UndoRow undo;
  undo.existed = existed;
  if (existed && row != nullptr) undo.pre = std::make_shared<const Row>(*row);
  rows.emplace(keyText, std::move(undo));
  mvcc_.active->rows += 1;
}

bool Database::suppressHooks() {
  std::lock_guard lock(mvcc_.mu);
  return mvcc_.replaying;
}

std::pair<uint64_t, ReadView> Database::OpenSnapshot() {
  std::lock_guard lock(mvcc_.mu);
  uint64_t id = ++mvcc_.nextSnapID;
  mvcc_.snaps[id] = mvcc_.commitSeq;
  hasOverlay_.store(true);
  ReadView view;
  view.HasSeq = true;
  view.Seq = mvcc_.commitSeq;
  return {id, view};
}

void Database::CloseSnapshot(uint64_t id) {
  std::lock_guard lock(mvcc_.mu);
  mvcc_.snaps.erase(id);
  if (mvcc_.snaps.empty()) {
    mvcc_.retained.clear();
    mvcc_.retainedRows = 0;
  } else {
    uint64_t lowest = UINT64_MAX;
    for (const auto& [snap, seq] : mvcc_.snaps) lowest = std::min(lowest, seq);
    std::erase_if(mvcc_.retained, [&](const std::shared_ptr<TxUndo>& undo) { return undo->seq <= lowest; });
    mvcc_.retainedRows = 0;
    for (const auto& undo : mvcc_.retained) mvcc_.retainedRows += undo->rows;
  }
  recomputeOverlayLocked();
}

Result<std::shared_ptr<const Overlay>> Database::overlayFor(const std::string& table, const ReadView* view) {
  // Without a transaction or snapshot there is nothing to apply, but a snapshot view still takes
  // the lock: one older than the retained undo that was dropped must keep failing.
  if (view != nullptr && view->Raw) return std::shared_ptr<const Overlay>();
  if (!hasOverlay_.load() && (view == nullptr || !view->HasSeq)) return std::shared_ptr<const Overlay>();
  std::lock_guard lock(mvcc_.mu);
  std::shared_ptr<Overlay> overlay;
  if (mvcc_.active && (view == nullptr || !view->OwnTx)) {
    if (auto it = mvcc_.active->tables.find(table); it != mvcc_.active->tables.end() && !it->second.empty()) {
      overlay = std::make_shared<Overlay>(it->second);
    }
  }
  if (view != nullptr && view->HasSeq) {
    if (view->Seq < mvcc_.invalidBelow) return fail(engineError(Code::SnapshotTooOld));
    for (auto it = mvcc_.retained.rbegin(); it != mvcc_.retained.rend(); ++it) {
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

uint64_t Database::CurrentCommitSeq() {
  std::lock_guard lock(mvcc_.mu);
  return mvcc_.commitSeq;
}

}  // namespace korvex
