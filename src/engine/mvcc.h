// Explicit transactions, undo and read snapshots.
//
// One explicit write transaction at a time per database. Its row changes are recorded as
// pre-images (undo): a rollback replays them, and readers other than the owner see the rows as
// they were. While snapshots are open, the undo of committed transactions is retained so that
// each snapshot keeps seeing the rows as they were when it was opened (up to a row cap).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/row.h"

namespace korvex {

// What a read sees (see Database::overlayFor).
struct ReadView {
  bool OwnTx = false;   // the open transaction's own changes (for the session that owns it)
  bool Raw = false;     // the current pages, no undo applied at all
  bool HasSeq = false;  // a snapshot: rows changed by transactions committed after Seq show as before
  uint64_t Seq = 0;
};

// One recorded row: whether it existed before the transaction first changed it, and how it was.
struct UndoRow {
  bool existed = false;
  std::shared_ptr<const Row> pre;  // null when !existed
};

// Key text -> recorded row. A key present with `existed` is seen as `pre`; present without it is
// not seen at all; any other key is read from the tree.
using Overlay = std::unordered_map<std::string, UndoRow>;

struct TxUndo {
  uint64_t seq = 0;  // the commit sequence, set when the undo is retained
  int64_t rows = 0;
  std::map<std::string, Overlay> tables;  // table name -> its recorded rows
};

struct MvccState {
  std::mutex mu;  // guards the fields below; innermost engine lock but for the pager and log
  uint64_t commitSeq = 0;
  std::shared_ptr<TxUndo> active;
  std::vector<std::shared_ptr<TxUndo>> retained;  // oldest first
  int64_t retainedRows = 0;
  std::map<uint64_t, uint64_t> snaps;  // snapshot id -> commit sequence it was opened at
  uint64_t nextSnapID = 0;
  uint64_t invalidBelow = 0;
  bool replaying = false;
};

}  // namespace korvex
