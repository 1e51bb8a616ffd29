/*
 * Reads window operands from a row. resolveRowCol tries a name in several spellings; a
 * WindowOperand holds either a parsed expression, evaluated per row with its column names resolved
 * through WindowRowLookup, or a short list of column names tried in turn.
 */
#include "sql/query/window_operand.h"

#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_parser.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Returned by reference when no name matches, so it lives as long as the program.
const Value kWindowNull;

// Skips a duplicate, so a name already in lower case is looked up once.
void windowAddName(std::vector<std::string>& names, std::string name) {
  for (const std::string& have : names) {
    if (have == name) return;
  }
  names.push_back(std::move(name));
}

}  // namespace

const Value* resolveRowCol(const Row& row, std::string_view name) {
  if (const Value* v = row.get(name)) return v;
  std::string buf;
  std::string_view lower = lowerUnicodeView(name, buf);
  if (lower != name) {
    if (const Value* v = row.get(lower)) return v;
  }
  std::string_view bare = stripColQualifier(name);
  // When no qualifier was stripped, the remaining lookups would only repeat the ones above.
  if (bare == name) return nullptr;
  if (const Value* v = row.get(bare)) return v;
  std::string bareBuf;
  std::string_view bareLower = lowerUnicodeView(bare, bareBuf);
  return bareLower != bare ? row.get(bareLower) : nullptr;
}

WindowOperand::WindowOperand(std::string_view text) {
  text = trimWhiteSpace(text);
  if (text.empty() || text == "*") return;
  if (hasExprMarkers(text)) {
    // Text with expression markers that fails to parse falls through and is read as a column name.
    if (auto parsed = parseExpression(text)) {
      expr_ = std::move(*parsed);
      return;
    }
  }
  std::string_view name = stripColQualifier(stripQuotes(text));
  windowAddName(names_, std::string(name));
  windowAddName(names_, toLowerUnicode(name));
}

const Value& WindowOperand::read(const Row& row, Value& scratch) const {
  if (expr_) {
    scratch = expr_->eval(WindowRowLookup(row));
    return scratch;
  }
  for (const std::string& name : names_) {
    if (const Value* v = row.get(name)) return *v;
  }
  return kWindowNull;
}

}  // namespace korvex
