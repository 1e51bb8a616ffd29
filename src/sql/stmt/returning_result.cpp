#include "sql/stmt/returning_result.h"

#include "base/unicode_case.h"
#include "sql/query/select_finish.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// "t"."ID" and t.ID give id.
std::string returningBareName(std::string_view source) {
  std::string_view name = source;
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  return toLowerUnicode(stripQuotes(name));
}

}  // namespace

Result<StatementResult> buildReturningResult(const selectpipe::TableInfo& table, std::vector<Row> rows,
                                             std::string_view list) {
  std::string expanded;
  if (list != "*" && list.find('*') != std::string_view::npos) {
    expanded = selectpipe::expandQualifiedStar(list, table);
    list = expanded;
  }
  selectpipe::PlannedRows planned;
  KVX_ASSIGN(planned.outputs, selectpipe::planProjection(list, table));
  if (list != "*") {
    for (selectpipe::OutputColumn& out : planned.outputs) {
      // A column item named by itself (no alias): the column's bare name, as the row is keyed.
      if (!out.expr && out.name == out.source) out.name = returningBareName(out.source);
    }
  }
  planned.rows = std::move(rows);
  return selectpipe::finishPlannedRows(std::move(planned), false, 0, 0);
}

}  // namespace korvex
