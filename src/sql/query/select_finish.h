// The last stages of a SELECT once its rows are in memory and filtered: sorting, projection,
// DISTINCT, OFFSET and LIMIT. The single-table pipeline, joins, derived tables and WITH queries
// all end here, so every road orders, projects and pages rows the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/row.h"
#include "sql/query/select_parser.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/statement_result.h"

namespace korvex {
class Database;
}

namespace korvex::selectpipe {

// A relation known only by the names its rows carry (joined or materialised rows): every name is
// a visible column and its own output name.
TableInfo relationOfColumns(std::vector<std::string> names);

// What is left to do with rows in memory.
struct FinishRequest {
  std::string_view selectList;  // "*" or the items
  std::span<const OrderClause> orderBy;
  bool distinct = false;
  int64_t limit = 0;   // below 1: none
  int64_t offset = 0;  // below 1: none
};

// Plans the select list and the ORDER BY items against the relation, then finishes the rows.
Result<StatementResult> finishSelectRows(const FinishRequest& request, std::vector<Row> rows,
                                         const TableInfo& relation);

// The stages of a SELECT over rows already read and filtered by its WHERE clause: the scalar
// subqueries of the select list, then aggregation (windows over the groups included) or the
// window items, then finishSelectRows. `expandStars`, when set, replaces the stars of the select
// list once aggregation is ruled out (joined rows name their columns in their own way).
using StarExpander = std::function<std::string(std::string_view selectList)>;
Result<StatementResult> finishSelectInMemory(Database& db, const ParsedSelect& sel, std::vector<Row> rows,
                                             const TableInfo& relation, const StarExpander& expandStars = {});

// Rows whose output columns and sort keys are already planned. `sorted`: the rows already come in
// ORDER BY order; `paged`: OFFSET and LIMIT are already applied.
struct PlannedRows {
  std::vector<Row> rows;
  std::vector<OutputColumn> outputs;
  std::vector<RowSortKey> order;
  bool sorted = false;
  bool paged = false;
};
Result<StatementResult> finishPlannedRows(PlannedRows planned, bool distinct, int64_t limit, int64_t offset);

}  // namespace korvex::selectpipe
