/*
 * Answers a SELECT without FROM by cutting a trailing semicolon, the SELECT keyword and a leading
 * DISTINCT or ALL, then turning each top-level comma-separated item into one value of a single
 * result row. Sequence calls go to the SequenceCalls object; every other item is parsed and
 * evaluated.
 */
#include "sql/query/const_select.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_parser.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"
#include "sql/query/select_parser.h"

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
  // At least six bytes are needed for the keyword; a bare SELECT leaves an empty rest and ends in
  // the "empty SELECT" error below.
  if (rest.size() > 5 && startsWithFoldAscii(rest, "select")) {
    rest = trimWhiteSpace(rest.substr(6));
  }
  // One row is always distinct; ALL is the default.
  for (std::string_view word : {std::string_view("DISTINCT "), std::string_view("ALL ")}) {
    // The trailing blank in each word keeps a column such as "allowed" from being cut; DISTINCT is
    // checked before ALL, so both can be stripped in turn.
    if (startsWithFoldAscii(rest, word)) rest = trimWhiteSpace(rest.substr(word.size()));
  }
  if (rest.empty()) return fail(Error("empty SELECT"));

  std::vector<std::string> columns;
  ResultRow row;
  for (std::string_view text : splitTopLevelLiteral(rest, ',')) {
    if (trimWhiteSpace(text).empty()) return fail(Error("syntax error: empty item in the select list"));
    SelectItem item = splitSelectItem(text);
    if (isSequenceFunc(item.expr)) {
      KVX_ASSIGN(Value v, sequences.call(item.expr));
      // Without an alias the column is named by the lower-cased function name, e.g. NEXTVAL('s')
      // gives nextval.
      std::string name = item.alias ? *item.alias : toAsciiLower(item.expr.substr(0, item.expr.find('(')));
      columns.push_back(std::move(name));
      row.push_back(std::move(v));
      continue;
    }
    // An item that does not parse fails the statement: answering with its text would report a
    // statement that was never understood as a success.
    KVX_ASSIGN(ExprPtr expr, parseSelectItemExpr(item));
    // The expression is evaluated against an empty column set, so its value rests only on its own
    // text.
    row.push_back(expr->eval(noColumns()));
    columns.push_back(item.alias ? *item.alias : std::string(item.expr));
  }
  RowList rows;
  rows.rows.push_back(std::move(row));
  // withCount false: the result carries the row but no row count.
  return StatementResult::select(std::move(columns), std::move(rows), /*withCount=*/false);
}

}  // namespace korvex
