// The in-memory table: its schema, its row tree, its auto-increment counters, its secondary
// indexes and the table lock. Owned by the table registry of the catalog (engine/catalog.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/writer_first_mutex.h"

#include "storage/btree.h"
#include "engine/schema.h"

namespace korvex {

// One secondary index: its catalog record and its tree.
struct IndexHandle {
  IndexMeta Meta;
  std::unique_ptr<BTree> Tree;
};

struct Table {
  TableSchema Schema;
  std::unique_ptr<BTree> btree;  // key: the row's key text; value: the row image
  // The auto-increment counter of the table's own AUTOINCREMENT columns.
  uint64_t autoInc = 0;
  // The counter of the hidden key column (_rowid_), kept apart so that the hidden key never
  // takes numbers from a user's AUTOINCREMENT column in a table that has both.
  uint64_t rowIdInc = 0;
  // Keyed by the registry key: the indexed column, or the columns joined by "__".
  std::map<std::string, std::unique_ptr<IndexHandle>> indexes;
  // The table lock. Held for reading by readers and for writing by the table's writers and by
  // schema changes; checkpoint and close take every table's lock (see database.h for the order).
  // A waiting writer holds back new readers, so steady reads never keep writes out.
  WriterFirstMutex mu;
  // Set by a drop under the table's write lock: a reader that looked the table up before the drop
  // finds it set once it holds the lock, and must treat the table as gone.
  bool dropped = false;
};

// The counter an auto-increment column of the table draws from: the hidden key column's own, or
// the one the table's other auto-increment columns share.
inline uint64_t& autoIncCounterOf(Table& table, const Column& column) {
  return IsHiddenColumn(column.Name) ? table.rowIdInc : table.autoInc;
}

}  // namespace korvex
