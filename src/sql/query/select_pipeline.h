// The SELECT pipeline: one SELECT, from text to a query result.
//
// It fixes the order of the stages of a query and chooses how the rows are read from storage:
//   1. WITH RECURSIVE is answered by its own executor; a plain WITH and references to stored views
//      are rewritten into derived tables;
//   2. a statement with a top-level UNION runs branch by branch;
//   3. a SELECT without FROM goes to execConstSelect, with the database's sequences; a SELECT over
//      the system catalog is answered by the catalog hook (catalog_query_hook.h);
//   4. a FROM or JOIN over a parenthesised subquery runs over the subquery's rows in memory;
//   5. the text is parsed; correlated EXISTS is rewritten and the subqueries of WHERE and HAVING
//      are replaced by their results;
//   6. joins and aggregation run in their own executors;
//   7. for one table, the WHERE conditions are checked against the table's columns (a condition
//      naming a missing column is an error), and the rows are read along the cheapest path that
//      gives the same rows as a plain scan (see selectAccessName); scalar subqueries and window
//      functions of the select list are computed over the rows read;
//   8. the rows are ordered, projected, made distinct and cut to OFFSET and LIMIT (select_finish.h).
//
// ORDER BY items are resolved once, against the output columns first (an alias, a position or an
// output name) and then against the table's columns in any letter case; every sort and every
// ordered read uses what they resolved to, so a query with LIMIT keeps the rows the whole sort
// would put first. Rows that tie on every ORDER BY key come in no promised order.
//
// The pipeline runs on the caller's task, takes no lock of its own and writes nothing (a
// nextval() in a SELECT without FROM advances its sequence, which the caller has to allow for).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "engine/schema.h"
#include "sql/expr/expr.h"
#include "sql/query/select_parser.h"
#include "sql/query/sort.h"
#include "sql/stmt/statement_result.h"
#include "sql/query/values.h"
#include "sql/query/where.h"

namespace korvex {

class Database;
struct ReadView;

// How a query's rows were read.
enum class SelectAccess : uint8_t {
  None,           // no table was read (SELECT without FROM)
  RowCount,       // SELECT COUNT(*) FROM t, answered from the table's row count
  PrefixOrdered,  // a composite index: one equality on its first column, ordered by its second
  IndexOrdered,   // a single-column index walked in ORDER BY order, stopping at OFFSET + LIMIT
  IndexRange,     // a single-column index walked between the bounds of the WHERE clause
  Lookup,         // the key or an index found the rows of the WHERE equalities
  TopK,           // one scan keeping only the first OFFSET + LIMIT rows in ORDER BY order
  Scan,           // the whole table (or what the WHERE equalities let the engine keep)
};
std::string_view selectAccessName(SelectAccess access);

// What a run reports beside its result, for tests and diagnostics.
struct SelectTrace {
  SelectAccess access = SelectAccess::None;
};

// Runs one SELECT against the database as the read view sees it (nullptr: committed data). The
// text arrives normalised by the dispatcher (trimmed, no trailing ';', white space collapsed).
Result<StatementResult> execSelectView(Database& db, std::string_view sql, const ReadView* view,
                                       SelectTrace* trace = nullptr);

// ---- the stages shared by the pipeline's own files; not an interface for other callers ----
namespace selectpipe {

// The main table as a query sees it.
struct TableInfo {
  std::string name;       // as the query writes it
  std::string lowerName;  // as the engine registers it
  // The visible columns in schema order, then the hidden key column when the table has one.
  std::vector<ColumnInfo> columns;
  size_t visibleCount = 0;
  // Names of the visible columns in results: the display name, else the name.
  std::vector<std::string> outputNames;
  // The names rows carry their values under (the columns' names, hidden key included).
  std::vector<std::string> rowKeys;
  // The key column: its key or index lookups are exact.
  std::string keyColumn;

  // The column of that exact (lower-case) name, hidden key included; nullptr when none.
  const ColumnInfo* find(std::string_view name) const;
};

// Reads the table's columns. A missing table gives the engine's "table does not exist".
Result<TableInfo> describeTable(Database& db, std::string_view table, const ReadView* view);
// The same, shared: the thread keeps its last description for as long as the catalog stays as it
// was, since every statement on a table describes it.
Result<std::shared_ptr<const TableInfo>> describeTableShared(Database& db, std::string_view table,
                                                             const ReadView* view);

// One output column: an expression over the row, or a column read from it.
struct OutputColumn {
  std::string name;
  std::shared_ptr<const ExprNode> expr;  // null for a column item
  std::string source;                    // the column item's name, quotes removed
};

// The select list with every item * or t.* replaced by the table's columns; "*" when that leaves
// exactly the table's columns.
std::string expandQualifiedStar(std::string_view selectList, const TableInfo& table);
// The output columns of a select list. An item that is a bare column name (possibly qualified,
// quoted or in parentheses) reads that column, NULL when the table lacks it; every other item is an
// expression, and one that does not parse fails with `expression "<text>": <parser error>`.
Result<std::vector<OutputColumn>> planProjection(std::string_view selectList, const TableInfo& table);
// The sort keys of the ORDER BY items: a position in the select list, an output name, a column of
// the table (selected or not), or an expression over the table's columns. An item that names none
// of these fails the query, as does a position outside the select list or more than kMaxSortKeys
// items.
Result<std::vector<RowSortKey>> resolveOrderKeys(std::span<const OrderClause> order,
                                                 std::span<const OutputColumn> outputs, const TableInfo& table);
// The output row of each row, in order.
std::vector<ResultRow> projectRows(const std::vector<Row>& rows, std::span<const OutputColumn> outputs);

// What the access-path choice needs to know of a query.
struct ReadRequest {
  const TableInfo* table = nullptr;
  const ReadView* view = nullptr;
  const std::vector<WhereCondition>* conds = nullptr;  // checked against the table's columns
  std::span<const RowSortKey> order;
  bool distinct = false;
  int64_t limit = 0;   // below 1: none
  int64_t offset = 0;  // below 1: none
};

struct ReadOutcome {
  std::vector<Row> rows;  // every row satisfies the WHERE clause
  SelectAccess access = SelectAccess::Scan;
  bool sorted = false;  // already in ORDER BY order
  bool paged = false;   // OFFSET and LIMIT already applied
};

// The WHERE clause split into the equality filter the engine's read applies (only values whose key
// and index lookups find exactly the rows its scan matches) and the conditions evaluated over the
// rows afterwards. A plain scan keeps a row when the filter and the residual conditions both hold.
struct AccessFilter {
  Row filter;
  std::vector<WhereCondition> residual;
};
AccessFilter splitAccessConditions(const std::vector<WhereCondition>& conds, const TableInfo& table);

// Reads the rows of a query along the cheapest path that yields the rows a plain scan would.
Result<ReadOutcome> readTableRows(Database& db, const ReadRequest& request);

// Whether readTableRows serves the conditions by reading a list of keys (WHERE key IN (...), or
// a range of an INT key read value by value).
bool readsListedKeys(Database& db, const std::vector<WhereCondition>& conds, const TableInfo& table);

// LIMIT + OFFSET, saturating; 0 without a LIMIT.
int64_t rowsNeeded(int64_t limit, int64_t offset);

}  // namespace selectpipe
}  // namespace korvex
