// The constraint hook of one database, and the look-ups it uses to read other tables safely while
// the written table is locked for writing.
//
// The SQL layer installs the hook (CHECK and FOREIGN KEY); the row operations call it with the
// written table locked for writing, for tables that have checks or foreign keys or that some
// foreign key references. The hook lock only guards the installed hook and is held for no more
// than a copy of it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "engine/table.h"
#include "engine/value.h"

namespace korvex {

class Catalog;
class Database;
class Transactions;

// The row operation a constraint hook is asked about.
enum class ConstraintOp : int { Insert = 0, Update = 1, Delete = 2 };

// The SQL layer's CHECK / FOREIGN KEY checker, called with the written table locked for writing.
// Insert passes no old row, delete no new row.
using ConstraintHook = std::function<Status(Database& db, ConstraintOp op, const std::string& table,
                                            const Row* oldRow, const Row* newRow)>;

class Constraints {
 public:
  // The hook is called with `db`.
  Constraints(Database& db, Catalog& catalog, Transactions& transactions);
  Constraints(const Constraints&) = delete;
  Constraints& operator=(const Constraints&) = delete;

  void SetConstraintHook(ConstraintHook hook);
  // Asks the hook about a row change of `table`, unless no hook is installed, a rollback is
  // replaying its undo, or nothing constrains the table.
  Status runConstraintHook(ConstraintOp op, const Table& table, const Row* oldRow, const Row* newRow);

  // Another table read-locked for a constraint look-up while `callerTable` is locked for writing.
  struct ConstraintLock {
    std::shared_ptr<Table> table;
    std::shared_lock<WriterFirstMutex> lock;  // empty for the caller's own table
  };
  Result<ConstraintLock> lockTableForConstraint(std::string_view table, std::string_view callerTable);
  Result<bool> ConstraintExistsPK(std::string_view table, const Value& value, std::string_view callerTable);
  Result<bool> ConstraintExistsIndexed(std::string_view table, std::string_view column, const Value& value,
                                       std::string_view callerTable);
  Result<bool> ConstraintExistsIndexedMulti(std::string_view table, const std::vector<std::string>& columns,
                                            const std::vector<Value>& values, std::string_view callerTable);
  std::string ConstraintPKColumn(std::string_view table);

 private:
  Database& db_;
  Catalog& catalog_;
  Transactions& transactions_;

  std::mutex hookMu_;  // the hook lock: guards hook_
  ConstraintHook hook_;
};

}  // namespace korvex
