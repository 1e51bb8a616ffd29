// The clauses that follow the head of an UPDATE or DELETE: WHERE, ORDER BY, LIMIT and RETURNING.
//
// The clause keywords count only outside quoted runs and parentheses, so that the WHERE, ORDER BY
// or LIMIT of a subquery (in a SET value or in the WHERE clause itself) never cuts the statement.
// They must come in this order, each at most once. ORDER BY and LIMIT are MySQL's row-limiting
// clauses: LIMIT takes a plain non-negative integer and nothing else, so that a LIMIT the
// statement cannot honour is refused rather than ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/query/select_parser.h"

namespace korvex {

struct WriteClauses {
  // The text before the first clause: the SET list of an UPDATE, the table of a DELETE; trimmed.
  std::string_view head;
  // The condition, trimmed; present when the keyword was written, even with nothing after it.
  std::optional<std::string_view> where;
  std::vector<OrderClause> orderBy;
  std::optional<int64_t> limit;
  // The RETURNING list, trimmed; none when the keyword is missing or nothing follows it.
  std::optional<std::string_view> returning;
};

// Cuts the text after an UPDATE's SET or a DELETE's FROM. `verb` (UPDATE or DELETE) begins the
// messages: "<verb>: syntax error at or near \"<keyword>\"" for clauses out of order, "<verb>:
// LIMIT must be a non-negative integer, not \"<text>\"", "<verb>: ORDER BY without items".
Result<WriteClauses> splitWriteClauses(std::string_view text, std::string_view verb);

}  // namespace korvex
