#include "sql/query/window.h"

#include "base/text/trim.h"
#include "sql/query/window_call.h"
#include "sql/text/sql_scan.h"

namespace korvex {

ptrdiff_t findTopLevelOver(std::string_view list) {
  size_t base = 0;
  for (;;) {
    ptrdiff_t at = findTopLevelKeyword(list.substr(base), "OVER");
    if (at < 0) return -1;
    size_t pos = base + static_cast<size_t>(at);
    std::string_view before = trimWhiteSpace(list.substr(0, pos));
    if (before.ends_with(")")) return static_cast<ptrdiff_t>(pos);
    base = pos + 4;
  }
}

std::string stripWindowCalls(std::string_view selectList) {
  std::string out;
  bool replaced = false;
  for (std::string_view item : splitTrimLiteral(selectList, ",")) {
    if (!out.empty()) out += ", ";
    auto call = parseWindowCall(splitSelectItem(item).expr);
    if (call && call->has_value()) {
      out += "__window_placeholder__";
      replaced = true;
    } else {
      out += item;
    }
  }
  return replaced ? out : std::string(selectList);
}

Result<std::string> evalWindowFunctionsInProjection(const ParsedSelect&, std::vector<Row>&) {
  return fail(Error("window functions are not supported yet"));
}

Result<StatementResult> execAggregateWithWindows(const ParsedSelect&, std::vector<Row>) {
  return fail(Error("window functions are not supported yet"));
}

}  // namespace korvex
