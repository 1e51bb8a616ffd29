// WITH RECURSIVE: one recursive query run to a fixed point over rows in memory.
//
//     WITH RECURSIVE name [(col, …)] AS (<seed> UNION [ALL] <recursive term>) SELECT …
//
// The seed runs once; the recursive term then runs again and again, each time over the rows the
// previous run added (the frontier), with the name standing for those rows; with UNION rather
// than UNION ALL, rows already gathered are dropped. When a run adds nothing, the final SELECT
// runs over every gathered row. The recursive term and the final SELECT read the name in their
// FROM (or on either side of a two-table join, or first in a longer join chain).
//
// Runaway recursion fails loudly instead of hanging or exhausting memory: at most 10000 runs that
// add rows, 1,000,000 gathered rows, and 256 MiB of gathered values (texts count their length,
// other values 8 bytes), whichever comes first.
//
// Error texts carry the name in lower case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/query/select_parser.h"
#include "sql/query/virtual_table.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
struct ReadView;

// The trimmed text after `keyword` (upper case) when the trimmed text begins with it in any
// letter case and no word byte follows it; none otherwise.
std::optional<std::string_view> stripKeywordPrefix(std::string_view text, std::string_view keyword);

// What follows WITH RECURSIVE, cut into its parts.
struct RecursiveHead {
  std::string name;                  // lower-cased
  std::vector<std::string> columns;  // the column list, unquoted and lower-cased; empty when none
  std::string_view body;             // between the parentheses after AS, trimmed
  std::string_view outer;            // the final SELECT
};
Result<RecursiveHead> parseRecursiveCTEHead(std::string_view text);

// The body's two branches around its one top-level UNION [ALL].
struct RecursiveUnion {
  std::string_view seed;
  std::string_view term;
  bool all = false;
};
Result<RecursiveUnion> splitRecursiveUnion(std::string_view body);

// Fails when two column names are equal as bare names (without table qualifier and quotes) without
// regard to letter case.
Status rejectDuplicateColNames(std::span<const std::string> names);

// Gives a query result's columns the names by position (an empty list keeps them); fails when the
// list has another length than the result's columns.
Status renameResultColumns(StatementResult& result, std::span<const std::string> names);

// The rows of `fresh`, in order, that duplicate neither a row of `gathered` nor an earlier fresh
// row. Rows compare by the default text forms of their values in the columns' order, so 1, 1.0
// and '1' are the same value and every NULL equals every other.
std::vector<Row> dedupeAgainstAccumulated(std::vector<Row> fresh, const std::vector<Row>& gathered,
                                          std::span<const std::string> columns);

// The bounds of one recursive evaluation.
struct RecursionLimits {
  int64_t maxIterations = 10000;
  size_t maxRows = 1000000;
  size_t maxValueBytes = size_t{256} << 20;
};

// One run of the recursive term over the frontier (the seed's columns, the last run's rows),
// answering rows under the seed's column names.
using RecursiveStep = std::function<Result<VirtualTable>(const VirtualTable& frontier)>;

// Gathers the seed's rows and those of every run of `step` until a run adds none; the result has
// the seed's columns and the gathered rows in order. `name` is for the error texts.
Result<VirtualTable> iterateToFixedPoint(std::string_view name, VirtualTable seed, bool unionAll,
                                         const RecursiveStep& step, const RecursionLimits& limits = {});

// Runs a SELECT whose FROM (or join chain) names `name`, reading the virtual table in its place.
Result<StatementResult> execQueryOverVirtual(Database& db, std::string_view sql, std::string_view name,
                                             const VirtualTable& table, const ReadView* view);
// The same for a parsed SELECT: a recursive term parses once for all its runs.
Result<StatementResult> execParsedOverVirtual(Database& db, ParsedSelect sel, std::string_view name,
                                              const VirtualTable& table, const ReadView* view);

}  // namespace korvex
