// UNION and UNION ALL: a statement cut at its top-level UNION keywords, each branch run as a
// SELECT of its own and the results combined, then the trailing ORDER BY / LIMIT / OFFSET applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
struct ReadView;

struct UnionSplit {
  std::vector<std::string> branches;  // each a whole SELECT text
  std::vector<bool> all;              // per UNION keyword: UNION ALL (true) or UNION (false)
  std::string tail;                   // ORDER BY / LIMIT / OFFSET after the last branch; may be empty
};

// The branches of a statement with a top-level UNION; none when it has none.
Result<std::optional<UnionSplit>> splitTopLevelUnion(std::string_view sql);

Result<StatementResult> execUnion(Database& db, const UnionSplit& split, const ReadView* view);

}  // namespace korvex
