// WITH queries: WITH RECURSIVE run to a fixed point over a virtual table, and plain WITH rewritten
// into derived tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
struct ReadView;

// Answers a WITH RECURSIVE statement; none when the text is not one.
Result<std::optional<StatementResult>> execWithRecursive(Database& db, std::string_view sql, const ReadView* view);

// The text of a plain WITH statement with its named queries written in as derived tables; none
// when the text does not begin with WITH.
Result<std::optional<std::string>> desugarWithClause(std::string_view sql);

}  // namespace korvex
