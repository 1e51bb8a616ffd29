#include "sql/query/const_select.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_parser.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

bool isSequenceFunc(std::string_view expr) {
  std::string_view s = trimWhiteSpace(expr);
  return startsWithFoldAscii(s, "nextval(") || startsWithFoldAscii(s, "currval(") ||
         startsWithFoldAscii(s, "setval(");
}

Result<StatementResult> execConstSelect(std::string_view text, SequenceCalls& sequences) {
  std::string_view rest = trimWhiteSpace(text);
  if (rest.ends_with(';')) rest.remove_suffix(1);
  rest = trimWhiteSpace(rest);
  if (rest.size() > 5 && startsWithFoldAscii(rest, "select")) {
    rest = trimWhiteSpace(rest.substr(6));
  }
  if (rest.empty()) return fail(Error("empty SELECT"));

  std::vector<std::string> columns;
  ResultRow row;
  for (std::string_view item : splitTrimLiteral(rest, ",")) {
    item = trimWhiteSpace(item);
    std::string_view expr = item;
    std::string name(item);
    ptrdiff_t as = findTopLevelKeyword(item, "AS");
    if (as >= 0) {
      name = std::string(stripQuotes(trimWhiteSpace(item.substr(static_cast<size_t>(as) + 2))));
      expr = trimWhiteSpace(item.substr(0, static_cast<size_t>(as)));
    }
    if (isSequenceFunc(expr)) {
      KVX_ASSIGN(Value v, sequences.call(expr));
      if (as < 0) {
        std::string_view head = trimWhiteSpace(expr);
        name = toAsciiLower(head.substr(0, head.find('(')));
      }
      columns.push_back(std::move(name));
      row.push_back(std::move(v));
      continue;
    }
    auto parsed = parseExpression(expr);
    row.push_back(parsed ? (*parsed)->eval(noColumns()) : Value(stripQuotes(expr)));
    columns.push_back(std::move(name));
  }
  RowList rows;
  rows.rows.push_back(std::move(row));
  return StatementResult::select(std::move(columns), std::move(rows), /*withCount=*/false);
}

}  // namespace korvex
