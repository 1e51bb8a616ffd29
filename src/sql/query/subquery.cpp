#include "sql/query/subquery.h"

#include "sql/text/sql_text.h"

namespace korvex {

bool hasSubquery(std::string_view text) { return stripSubqueries(text) != text; }

Result<std::string> resolveSubqueries(Database&, std::string_view text, const ReadView*) {
  if (hasSubquery(text)) return fail(Error("subqueries are not supported yet"));
  return std::string(text);
}

std::optional<std::string> rewriteCorrelatedExists(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}

Result<std::string> evalScalarSubqueriesInProjection(Database&, const ParsedSelect&, std::vector<Row>&) {
  return fail(Error("subqueries are not supported yet"));
}

}  // namespace korvex
