// Joins: a SELECT whose FROM clause holds a join chain (JOIN … ON, CROSS JOIN, or tables listed
// with commas, which join every row with every row).
//
// A two-table join (execJoin) is a hash join on the ON equality that supports INNER, LEFT, RIGHT
// and FULL joins; a longer chain (execMultiJoin) joins table by table, INNER and LEFT only, each
// step through a hash index on the joined table's ON column. Either side of a two-table join, and
// any table of a chain, may be a virtual table instead of a stored one. Both apply the WHERE
// clause to the joined rows, hand grouped queries to the aggregation, and end in the common
// ordering, projection, DISTINCT, OFFSET and LIMIT (select_finish.h), so ORDER BY may name any
// column of the joined tables, selected or not.
//
// Join values match as sameJoinKey (join_key.h) says. Rows come in a fixed order: the first
// table's rows in read order, each followed by its partners in the joined table's read order (a
// row an outer join keeps without partner in its place), the right rows a RIGHT or FULL join
// keeps without partner at the end.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/row.h"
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

// The value an ON operand of a chain step reads: from the joined table's row when the operand is
// qualified by that table (its alias or name, any letter case) or, unqualified, names a column the
// row has; else from the accumulated row, where an unqualified name reads the bare column (the
// latest table's that has it), else the first qualified one in row order. None when nothing holds
// it.
std::optional<Value> joinLookup(const Row& accumulated, std::string_view operand, std::string_view qualifier,
                                std::string_view table, const Row& joined);

}  // namespace korvex
