#include "sql/query/derived_table.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/text/sql_scan.h"

namespace korvex {

Result<std::optional<StatementResult>> execDerivedTable(Database&, std::string_view sql, const ReadView*) {
  ptrdiff_t from = findKeywordOutsideParens(toAsciiUpper(sql), "FROM");
  if (from >= 0 && trimWhiteSpace(sql.substr(static_cast<size_t>(from) + 4)).starts_with("(")) {
    return fail(Error("derived tables are not supported yet"));
  }
  return std::optional<StatementResult>();
}

Result<std::optional<StatementResult>> execDerivedJoin(Database&, std::string_view, const ReadView*) {
  return std::optional<StatementResult>();
}

Result<StatementResult> execOverMaterializedRows(Database&, std::string_view, std::vector<Row>, const ReadView*,
                                                 std::span<const std::string>) {
  return fail(Error("derived tables are not supported yet"));
}

Result<VirtualTable> materializeVirtualTable(Database&, std::string_view, const ReadView*) {
  return fail(Error("derived tables are not supported yet"));
}

Result<VirtualTable> resultToVirtualTable(const StatementResult&) {
  return fail(Error("derived tables are not supported yet"));
}

}  // namespace korvex
