#include "sql/query/union.h"

#include "sql/text/sql_scan.h"

namespace korvex {

Result<std::optional<UnionSplit>> splitTopLevelUnion(std::string_view sql) {
  if (findTopLevelKeyword(sql, "UNION") >= 0) return fail(Error("UNION is not supported yet"));
  return std::optional<UnionSplit>();
}

Result<StatementResult> execUnion(Database&, const UnionSplit&, const ReadView*) {
  return fail(Error("UNION is not supported yet"));
}

}  // namespace korvex
