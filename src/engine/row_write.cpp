/*
 * Snapshots the table's row root, its two counters and each index root when it is built, then
 * either commits the pager transaction or puts the snapshot back. Commit first rewrites the
 * catalog pages when any snapshot value changed. The destructor aborts an instance that never
 * finished, so a caller that returns early undoes its writes. abort does nothing once done_ is
 * set, whether by commit or by an earlier abort.
 */
#include "engine/row_write.h"

namespace korvex {

RowWriteTx::RowWriteTx(Database& db, Table& table) : db_(db), table_(table) {
  root_ = table.btree->RootID();
  autoInc_ = table.autoInc;
  rowIdInc_ = table.rowIdInc;
  for (const auto& [key, index] : table.indexes) indexRoots_[key] = index->Tree->RootID();
  inEngineTx_ = db.pager().InEngineTx();
  // Only a write outside an engine transaction is registered, and tracked_ then guards the
  // matching endAutocommitWrite in commit or abort.
  if (!inEngineTx_) tracked_ = db.transactions().beginAutocommitWrite();
  tx_ = db.pager().BeginTx();
}

RowWriteTx::~RowWriteTx() {
  if (!done_) abort();
}

bool RowWriteTx::rootsMoved() const {
  if (table_.btree->RootID() != root_ || table_.autoInc != autoInc_ || table_.rowIdInc != rowIdInc_) return true;
  for (const auto& [key, index] : table_.indexes) {
    auto it = indexRoots_.find(key);
    if (it == indexRoots_.end() || it->second != index->Tree->RootID()) return true;
  }
  return false;
}

Status RowWriteTx::commit(std::string_view catalogContext) {
  if (rootsMoved()) {
    if (auto written = db_.catalog().writeCatalogPages(); !written) {
      abort();
      return catalogContext.empty() ? written : Status(fail(wrap(catalogContext, written.error())));
    }
  }
  done_ = true;
  if (auto committed = db_.pager().CommitTx(tx_); !committed) {
    // done_ is cleared so the following abort is not skipped and does restore the noted roots and
    // counters.
    done_ = false;
    abort();  // the pager has taken the pages back; bring the in-memory roots along
    return fail(wrap("commit", committed.error()));
  }
  if (tracked_) db_.transactions().endAutocommitWrite(true);
  return {};
}

void RowWriteTx::abort() {
  if (done_) return;
  done_ = true;
  if (inEngineTx_) return;
  db_.pager().AbortTx(tx_);
  table_.btree->ResetRoot(root_);
  table_.btree->InvalidateCount();
  table_.autoInc = autoInc_;
  table_.rowIdInc = rowIdInc_;
  for (auto& [key, index] : table_.indexes) {
    if (auto it = indexRoots_.find(key); it != indexRoots_.end()) index->Tree->ResetRoot(it->second);
    index->Tree->InvalidateCount();
  }
  if (tracked_) db_.transactions().endAutocommitWrite(false);
}

}  // namespace korvex
