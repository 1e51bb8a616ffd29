// What a read sees of explicit transactions and snapshots: the view a reader reads through and the
// recorded pre-images laid over the stored rows (engine/transactions.h keeps them).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/row.h"

namespace korvex {

// What a read sees (see Transactions::overlayFor).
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

// How an overlay shows the row under `key` to its reader: none when the key is not recorded (the
// tree's row shows), else the row as it was, null when it did not exist.
inline std::optional<const Row*> overlaidRow(const Overlay* overlay, const std::string& key) {
  if (overlay == nullptr) return std::nullopt;
  auto it = overlay->find(key);
  if (it == overlay->end()) return std::nullopt;
  return it->second.existed ? it->second.pre.get() : nullptr;
}

struct TxUndo {
  uint64_t seq = 0;  // the commit sequence, set when the undo is retained
  int64_t rows = 0;
  std::map<std::string, Overlay> tables;  // table name -> its recorded rows
};

}  // namespace korvex
