// The row writes of one UPDATE or DELETE statement, all or nothing.
//
// A statement whose rows are written by one engine operation is all or nothing through the engine
// itself. When it needs one operation per row (values computed from each row, RETURNING, ORDER BY
// and LIMIT, rows found through an index), the operations are grouped:
//   - outside an explicit transaction, into an engine transaction of the statement's own, which
//     commits when every row is written and is rolled back at the first failure, so that neither
//     a failing row nor a crash midway leaves part of the statement behind;
//   - inside an explicit transaction (a session's BEGIN … COMMIT), which the engine cannot nest,
//     the statement puts back the rows it wrote before the failure itself, last first, so that the
//     transaction goes on as it was before the statement.
// Every row goes through the engine's row operations, so the constraint hook judges each one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "engine/value.h"

namespace korvex {

class Database;

// One row to change, addressed by the value of the table's key column.
struct PlannedRowWrite {
  Value key;
  // UPDATE: the new values. DELETE: unused.
  Row set;
  // What puts the row back: for an UPDATE the old values of the columns in `set` (NULL where the
  // row had none), for a DELETE the whole row as it was.
  Row restore;
};

enum class RowWriteKind : uint8_t { Update, Delete };

struct RowWriteTarget {
  std::string table;
  std::string keyColumn;
  std::string keyType;  // the key column's type word: a whole float read back addresses an INT key
  RowWriteKind kind = RowWriteKind::Update;
  std::string_view verb;  // UPDATE or DELETE, for messages
};

// Writes the rows in order and returns how many the engine changed. A row the engine no longer
// finds under its key fails the statement ("<verb>: no row is stored under key <key>").
Result<int64_t> applyRowWrites(Database& db, const RowWriteTarget& target, std::vector<PlannedRowWrite>& writes);

// The key value the engine stores a row under, from the value a read gave back: numbers come back
// from storage as floats, and an integer key (beyond 2^53 too) is addressed as the integer.
Value rowAddressKey(const Value& readBack, std::string_view keyType);

}  // namespace korvex
