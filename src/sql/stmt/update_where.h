// The rows an UPDATE or DELETE acts on.
//
// The WHERE clause is read as a SELECT reads it: a correlated EXISTS is rewritten, the other
// subqueries run once and are replaced by their results, the conditions (with SQL's three truth
// values and exact integers) are checked against the table's columns. The rows are then found
// either by the reads of a SELECT (key and index lookups, ORDER BY and LIMIT) or by a predicate
// the engine applies while it scans and writes in one operation.
//
// Every read goes through the caller's view of the statement's own writes (OwnTx), so that it
// finds the rows exactly as the engine's write operations will: the changes of the open write
// transaction included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/where.h"

namespace korvex {

class Database;
struct ReadView;

// The conditions of a WHERE clause, bound to a table; no conditions accept every row.
struct WriteFilter {
  std::vector<WhereCondition> conds;
  bool hasOr = false;

  bool accepts(const Row& row) const;
};

// Makes the clause ready. No WHERE: every row. A WHERE keyword with nothing readable after it
// fails with "could not parse WHERE clause: \"<text>\"" (followed by the parser's reason when it
// has one), never standing for every row. Errors are wrapped as "<context>: <error>".
Result<WriteFilter> prepareWriteFilter(Database& db, const selectpipe::TableInfo& table,
                                       std::optional<std::string_view> where, const ReadView* view,
                                       std::string_view context);

// Whether the clause's equalities name the key column or every column of an index, so that the
// matching rows are found by lookups rather than by reading the whole table.
bool writeFilterUsesLookup(Database& db, const selectpipe::TableInfo& table, const WriteFilter& filter);

// The rows the filter accepts, through the cheapest read that gives a plain scan's rows; in ORDER
// BY order when `order` is given (ties in read order), and at most `limit` of them.
Result<std::vector<Row>> readRowsToWrite(Database& db, const selectpipe::TableInfo& table, const WriteFilter& filter,
                                         std::span<const OrderClause> order, std::optional<int64_t> limit,
                                         const ReadView* view);

}  // namespace korvex
