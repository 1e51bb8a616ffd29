// The constraint hook: CHECK and FOREIGN KEY enforcement for every row the engine writes.
//
// The database pool installs constraintHook on every database it opens (Database::
// SetConstraintHook); the engine then calls it from its row insert, update and delete operations,
// for each row before that row is written, on tables that have checks or foreign keys or that
// some foreign key references. An error cancels the engine operation and reaches the statement
// unchanged. Operations over many rows ask about every row before writing any, so a refused row
// leaves the whole operation unwritten.
//
// Foreign keys restrict: a child row must point at an existing parent row (a key with a NULL in
// any of its columns is not checked), and a parent row a child points at can be neither deleted
// nor given other values in its referenced columns. Every look-up goes through a primary key or
// an index (see constraint_defs.h).
//
// Concurrency: the hook runs inside the engine's row operation with the written table locked for
// writing, and each look-up read-locks the table it probes. Two writers checking each other's
// tables would wait for each other, so writes that can reach the hook must hold the database's
// write slot (the SQL sessions and the gated statement paths do): with writers taken one at a
// time, a child insert and the delete of its parent can never interleave, and no orphan appears.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "engine/constraints.h"
#include "engine/row.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace korvex {

class Database;

Status constraintHook(Database& db, ConstraintOp op, const std::string& table, const Row* oldRow, const Row* newRow);

// Whether the parent of `fk` has a row holding `values` in its referenced columns; `childTable`
// is the table being written.
Result<bool> fkParentExists(Database& db, const std::vector<Value>& values, const std::string& childTable,
                            const FKDef& fk);

// Whether every column holds the same value in both rows (NULL equal only to NULL, other values
// compared by their text form).
bool fkValuesUnchanged(const Row& oldRow, const Row& newRow, const std::vector<std::string>& columns);

// "a=1, b=x": each column with its value's text form, for messages.
std::string fkKeyDesc(const std::vector<std::string>& columns, const std::vector<Value>& values);

}  // namespace korvex
