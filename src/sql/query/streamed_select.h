// Rows of a simple SELECT handed out as the table's scan reads them, for answers streamed to a
// client: memory stays bounded by one batch whatever the size of the result.
//
// Only one shape is served: one stored table, a select list of columns or expressions over the row
// (no subquery, no window), an optional WHERE without subqueries, and LIMIT / OFFSET; no ORDER BY,
// GROUP BY, HAVING, DISTINCT, aggregate, join, view, UNION or WITH. Such a query's rows come from
// the plain scan in key order, so the rows handed out, their order and their columns are those
// the SELECT pipeline answers. A WHERE over a table with indexes is left to the pipeline too: an
// index read may give the rows in another order.
//
// Consistency: the rows are read in batches, each under the table's read lock, which is let go
// before the batch is handed out (a slow client never holds up writers); the next batch continues
// after the last key read. Every batch reads through one snapshot opened when the rows start, so
// the whole answer is the table as it was at that moment, as one locked scan would have seen it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;

class StreamedSelect {
 public:
  // The plan of a SELECT as the statement executor receives it (normalised text), or none when the
  // query is not of the served shape or does not plan cleanly (the pipeline then answers it,
  // errors included).
  static std::optional<StreamedSelect> plan(Database& db, std::string_view sql);

  const std::vector<std::string>& columns() const { return columns_; }

  // Hands each output row to `emit` (which may move it out) in order until the rows end, LIMIT is
  // reached or `emit` returns false. No table lock is held while `emit` runs.
  Status run(const std::function<bool(ResultRow&)>& emit);

  StreamedSelect(StreamedSelect&&) noexcept;
  StreamedSelect& operator=(StreamedSelect&&) noexcept;
  ~StreamedSelect();

 private:
  struct Plan;
  explicit StreamedSelect(std::unique_ptr<Plan> plan);

  std::unique_ptr<Plan> plan_;
  std::vector<std::string> columns_;
};

}  // namespace korvex
