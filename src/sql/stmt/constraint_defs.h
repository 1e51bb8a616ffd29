// CHECK and FOREIGN KEY declarations of CREATE TABLE: reading them from the column list and
// checking the foreign keys against the database before the table is created.
//
// A foreign key only ever restricts: a child row must point at an existing parent row, and a
// referenced parent row can be neither deleted nor given other referenced values while a child
// points at it. Actions that would change child rows (CASCADE, SET NULL, SET DEFAULT) are
// refused when the table is declared, and so is any other clause after REFERENCES that the
// checks could not keep (MATCH FULL over several columns, MATCH PARTIAL); the clauses that only
// say "restrict" in other words (RESTRICT, NO ACTION, DEFERRABLE, ...) are accepted. Deferred
// checking is not kept: every row is checked when it is written, which refuses more, never less.
//
// A foreign key must reference the parent's primary key or a column set a UNIQUE index covers,
// and the child columns get an index when the table is created (see the groups that
// validateAndPrepareFKs returns), so that neither side of the check ever scans a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/schema.h"

namespace korvex {

class Database;

// The constraint lists CREATE TABLE collects while it reads its items.
struct TableConstraints {
  std::vector<CheckDef> checks;
  std::vector<FKDef> foreignKeys;
};

// Reads one table item that is a CHECK or FOREIGN KEY constraint, optionally named by
// CONSTRAINT <name>, and appends it. False, without error, for any other item. The CHECK
// condition is stored as written between its parentheses; it is compiled against the table's
// columns once all items are read (compileCheckCondition, constraint_check.h).
Result<bool> parseTableConstraint(std::string_view item, TableConstraints& out);

// The inline CHECK of a column definition: `body` is what follows the CHECK keyword, `def` the
// whole definition (for messages). Appends the condition under `name` (empty when unnamed).
Status parseColumnCheck(std::string_view body, std::string_view def, std::string_view name, TableConstraints& out);

// The part of FOREIGN KEY after those words: "(columns) REFERENCES ...".
Result<FKDef> parseFKTail(std::string_view text, std::string_view name);

// A REFERENCES clause: the parent table (a schema prefix dropped), the optional parent column
// list and the trailing clauses. Child columns are left empty.
Result<FKDef> parseReferencesClause(std::string_view text);

// Unquoted, lower-cased names into Column / Columns (respectively RefColumn / RefColumns): one
// name goes to the single field, two or more to the list.
void setFKChildColumns(FKDef& fk, const std::vector<std::string_view>& names);
void setFKParentColumns(FKDef& fk, const std::vector<std::string_view>& names);

// Checks every foreign key of a new table against the database and the new columns, fills in
// the parent's primary-key column where the key names no parent column, and returns the child
// columns of each key, in order: the groups that need an index for the parent-side checks.
Result<std::vector<std::vector<std::string>>> validateAndPrepareFKs(Database& db, std::string_view table,
                                                                    const std::vector<Column>& columns,
                                                                    std::vector<FKDef>& foreignKeys);

// Whether both lists hold the same names, ignoring order and letter case.
bool sameColumnSet(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The schema of the table named `name` (any letter case), or none.
std::optional<TableSchema> findSchema(Database& db, std::string_view name);

}  // namespace korvex
