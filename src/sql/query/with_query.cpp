#include "sql/query/with_query.h"

#include "base/text/ascii.h"

namespace korvex {

Result<std::optional<StatementResult>> execWithRecursive(Database&, std::string_view, const ReadView*) {
  return std::optional<StatementResult>();
}

Result<std::optional<std::string>> desugarWithClause(std::string_view sql) {
  if (startsWithFoldAscii(sql, "WITH")) return fail(Error("WITH queries are not supported yet"));
  return std::optional<std::string>();
}

}  // namespace korvex
