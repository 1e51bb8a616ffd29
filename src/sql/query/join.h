// Joins: a SELECT whose FROM clause holds a join chain (JOIN … ON, or tables listed with commas).
//
// A two-table join (execJoin) is a hash join on the ON equality that supports INNER, LEFT, RIGHT
// and FULL joins; a longer chain (execMultiJoin) joins table by table. Either side of a two-table
// join, and any table of a chain, may be a virtual table instead of a stored one. Both apply the
// WHERE clause to the joined rows, hand grouped queries to the aggregation, and project, sort,
// de-duplicate, skip and limit the rows themselves.
#pragma once

#include "base/error.h"
#include "sql/query/select_parser.h"
#include "sql/query/virtual_table.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

// A chain of one join. `left` / `right`: a virtual table in place of the stored table, or nullptr.
Result<StatementResult> execJoin(Database& db, const ParsedSelect& sel, const VirtualTable* left,
                                 const VirtualTable* right);

// A chain of two or more joins. `virtuals`: tables to take from memory by lower-cased name, or
// nullptr.
Result<StatementResult> execMultiJoin(Database& db, const ParsedSelect& sel, const VirtualTables* virtuals);

}  // namespace korvex
