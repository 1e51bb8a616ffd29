// WITH queries.
//
// A plain WITH is pure text rewriting: every reference to one of its named queries becomes a
// derived table (with_substitute.h), so a named query can do exactly what a subquery in FROM can.
// A named query may use the ones written before it; a reference to itself stays a reference to a
// stored table of that name. Only the form
//     WITH name AS (SELECT …) [, name AS (SELECT …)]… SELECT …
// is rewritten; any other statement that begins with the word WITH (a column list after the name,
// a body or a final statement that is not a SELECT) is refused. Parentheses are matched outside
// quoted runs, so a body may hold any literal.
//
// WITH RECURSIVE runs one recursive query to a fixed point over rows in memory (with_recursive.h).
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

// Answers a WITH RECURSIVE statement; none when the text does not begin with WITH RECURSIVE.
Result<std::optional<StatementResult>> execWithRecursive(Database& db, std::string_view sql, const ReadView* view);

// The statement with its named queries written in as derived tables; none when it does not begin
// with the word WITH. Fails for a WITH of another form than the one above, for a name given twice,
// and when the rewritten text would exceed kMaxRewrittenQueryBytes.
Result<std::optional<std::string>> desugarWithClause(std::string_view sql);

// One named query of a plain WITH.
struct CteDef {
  std::string name;      // as written
  std::string subquery;  // the body between the parentheses, trimmed
};

struct WithSplit {
  std::vector<CteDef> defs;
  std::string outer;  // the final SELECT
};

// The named queries and the final SELECT of a plain WITH statement; none when the text is not one.
std::optional<WithSplit> splitTopLevelWith(std::string_view sql);

}  // namespace korvex
