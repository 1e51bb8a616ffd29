// The value side of INSERT: the VALUES list, the typing of one value text, and the DEFAULT of a
// column definition.
#include <string>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_parser.h"
#include "sql/stmt/insert.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

Result<std::vector<InsertTuple>> parseInsertValues(std::string_view valuesText) {
  std::string_view text = trimWhiteSpace(valuesText);
  std::vector<InsertTuple> tuples;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (isBlankOrNewline(c) || c == ',') {
      ++i;
      continue;
    }
    if (c != '(') return fail(errorf("expected '(' in VALUES at offset {}", i));
    ptrdiff_t close = findMatchingParenLiteral(text, static_cast<ptrdiff_t>(i));
    if (close < 0) return fail(Error("unmatched ( in VALUES"));
    std::string_view inner = text.substr(i + 1, static_cast<size_t>(close) - i - 1);
    InsertTuple tuple;
    for (std::string_view piece : splitTopLevelLiteral(inner, ',')) tuple.push_back(trimWhiteSpace(piece));
    tuples.push_back(std::move(tuple));
    i = static_cast<size_t>(close) + 1;
  }
  return tuples;
}

Value parseInsertLiteral(std::string_view raw) {
  std::string_view text = trimWhiteSpace(raw);
  if (text.empty() || equalFoldAscii(text, "null")) return Value();
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
    return Value(unquoteStringLiteral(text));
  }
  if (equalFoldAscii(text, "true")) return Value(true);
  if (equalFoldAscii(text, "false")) return Value(false);
  if (std::optional<int64_t> n = parseInt64Text(text)) return Value(*n);
  if (std::optional<double> f = parseFloat64Text(text)) return Value(*f);
  if (hasExprMarkers(text) || equalFoldAscii(text, "current_timestamp") ||
      equalFoldAscii(text, "current_date") || equalFoldAscii(text, "current_time")) {
    // A value that reads as an expression (now(), 1 + 2) is computed once, here, with no row to
    // draw columns from; text that does not parse stays text.
    if (auto expr = parseExpression(text)) return (*expr)->eval(noColumns());
  }
  return Value(text);
}

std::optional<std::string> parseColumnDefault(std::string_view columnDef) {
  ptrdiff_t at = findKeywordLiteral(columnDef, "DEFAULT");
  if (at < 0) return std::nullopt;
  std::string_view rest = trimWhiteSpace(columnDef.substr(static_cast<size_t>(at) + 7));
  if (rest.empty()) return std::nullopt;
  char quote = rest.front();
  if (isSqlQuoteByte(quote)) {
    std::string out;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] != quote) {
        out.push_back(rest[i]);
      } else if (i + 1 < rest.size() && rest[i + 1] == quote) {
        out.push_back(quote);
        ++i;
      } else {
        break;
      }
    }
    return out;  // a quote never closed runs to the end of the text
  }
  size_t end = rest.find_first_of(" \t\r\n");
  std::string_view word = rest.substr(0, end);
  while (!word.empty() && word.back() == ',') word.remove_suffix(1);
  return std::string(word);
}

}  // namespace korvex
