// The page transaction of one row-writing call (insert, update, delete).
//
// It notes the row tree's root, the auto-increment counters and every index root before the
// first write; at commit it rewrites the catalog pages inside the same transaction when one of
// them moved. If the call fails, everything is taken back: outside an explicit transaction the
// pager drops the transaction's pages and the in-memory roots and counter return to the noted
// values, so no half-written change can reach the page file with a later flush. Inside an
// explicit transaction the pages belong to that transaction; the caller compensates its own
// changes there.
//
// Outside an explicit transaction the call is also a commit of its own for read snapshots
// (Transactions::beginAutocommitWrite): it counts once it commits, or is forgotten when aborted.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "engine/database.h"

namespace korvex {

class RowWriteTx {
 public:
  RowWriteTx(Database& db, Table& table);
  ~RowWriteTx();
  RowWriteTx(const RowWriteTx&) = delete;
  RowWriteTx& operator=(const RowWriteTx&) = delete;

  // The counter values to restore on abort, when the call advanced them before the transaction.
  void noteCounters(uint64_t autoInc, uint64_t rowIdInc) {
    autoInc_ = autoInc;
    rowIdInc_ = rowIdInc;
  }
  // True when the writes join the open explicit transaction.
  bool inEngineTx() const { return inEngineTx_; }
  // Rewrites the catalog when a root or the counter moved (its error is wrapped with
  // `catalogContext` when one is given), then commits ("commit: %w"). On failure everything is
  // taken back as described above.
  Status commit(std::string_view catalogContext = {});
  // Takes the call's changes back (see above). Safe to call more than once.
  void abort();

 private:
  bool rootsMoved() const;

  Database& db_;
  Table& table_;
  uint64_t tx_ = 0;
  bool inEngineTx_ = false;
  bool tracked_ = false;  // counted as a write outside any explicit transaction
  bool done_ = false;
  uint32_t root_ = 0;
  uint64_t autoInc_ = 0;
  uint64_t rowIdInc_ = 0;
  std::map<std::string, uint32_t> indexRoots_;
};

}  // namespace korvex
