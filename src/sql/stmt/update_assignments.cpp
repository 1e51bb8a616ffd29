#include "sql/stmt/update_assignments.h"

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "sql/expr/expr_parser.h"
#include "sql/query/subquery.h"
#include "sql/query/where_eval.h"
#include "sql/stmt/insert.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {
namespace {

// Answers every name with NULL and keeps the names asked for: an evaluation that asks none gives
// the same value for every row.
class AssignmentNameRecorder final : public ColumnResolver {
 public:
  const Value* find(std::string_view name) const override {
    names.emplace_back(name);
    return &null_;
  }
  mutable std::vector<std::string> names;

 private:
  Value null_;
};

// The position of the first '=' outside quoted runs, or npos.
size_t assignmentEqualsAt(std::string_view piece) {
  for (size_t i = 0; i < piece.size();) {
    if (isSqlQuoteByte(piece[i])) {
      i = skipQuotedRun(piece, i);
      continue;
    }
    if (piece[i] == '=') return i;
    ++i;
  }
  return std::string_view::npos;
}

// The table's name of a column named in any letter case; none when the table lacks it.
const ColumnInfo* assignmentColumn(const selectpipe::TableInfo& table, std::string_view name) {
  if (const ColumnInfo* c = table.find(name)) return c;
  return table.find(toLowerUnicode(name));
}

// Whether an expression's column name reaches a column of the table, the way the row lookup
// finds it (as written, without qualifier and cast, in lower case).
bool assignmentReadsColumn(const selectpipe::TableInfo& table, std::string_view name) {
  if (table.find(name) != nullptr) return true;
  std::string_view bare = stripColQualifier(name);
  return table.find(bare) != nullptr || table.find(toLowerUnicode(bare)) != nullptr;
}

Result<Assignment> assignmentValue(Database& db, std::string column, std::string_view valueText,
                                   const selectpipe::TableInfo& table, const ReadView* view) {
  std::string resolved;
  if (hasSubquery(valueText)) {
    KVX_ASSIGN(resolved, resolveSubqueries(db, valueText, view));
    valueText = trimWhiteSpace(resolved);
  }
  Assignment out;
  out.column = std::move(column);
  if (isInsertLiteralText(valueText)) {
    KVX_ASSIGN(out.constant, parseInsertLiteral(valueText));
    return out;
  }
  auto parsed = parseExpression(valueText);
  if (!parsed) {
    // Not an expression: whatever INSERT makes of it (a parameter marker without a value fails).
    KVX_ASSIGN(out.constant, parseInsertLiteral(valueText));
    return out;
  }
  AssignmentNameRecorder recorder;
  Value once = (*parsed)->eval(recorder);
  if (recorder.names.empty()) {
    out.constant = std::move(once);
    return out;
  }
  for (const std::string& name : recorder.names) {
    if (!assignmentReadsColumn(table, name)) return fail(errorf("column \"{}\" does not exist", name));
  }
  out.expr = std::shared_ptr<const ExprNode>(std::move(*parsed));
  return out;
}

}  // namespace

bool isInsertLiteralText(std::string_view text) {
  if (text.empty() || equalFoldAscii(text, "null") || equalFoldAscii(text, "true") || equalFoldAscii(text, "false")) {
    return true;
  }
  if ((text.front() == '\'' || text.front() == '"') && skipQuotedRun(text, 0) == text.size()) return true;
  return parseInt64Text(text).has_value() || parseFloat64Text(text).has_value();
}

bool Assignments::rowDependent() const {
  for (const Assignment& a : items_) {
    if (a.expr) return true;
  }
  return false;
}

bool Assignments::assigns(std::string_view column) const {
  for (const Assignment& a : items_) {
    if (a.column == column) return true;
  }
  return false;
}

Row Assignments::valuesFor(const Row& row) const {
  Row out;
  out.reserve(items_.size());
  for (const Assignment& a : items_) {
    out.append(a.column, a.expr ? a.expr->eval(WhereRowLookup(row)) : a.constant);
  }
  return out;
}

Row Assignments::constants() const {
  Row out;
  out.reserve(items_.size());
  for (const Assignment& a : items_) out.append(a.column, a.constant);
  return out;
}

void Assignments::add(Assignment a) {
  for (Assignment& have : items_) {
    if (have.column == a.column) {
      have = std::move(a);
      return;
    }
  }
  items_.push_back(std::move(a));
}

Result<std::vector<AssignmentText>> splitSetList(std::string_view setList) {
  std::vector<AssignmentText> out;
  for (std::string_view raw : splitTopLevelLiteral(setList, ',')) {
    std::string_view piece = trimWhiteSpace(raw);
    const size_t eq = assignmentEqualsAt(piece);
    // A piece that is not column = value cannot be read; skipping it would report success for
    // an assignment that never ran.
    if (eq == std::string_view::npos) return fail(Error("UPDATE: empty or invalid SET clause"));
    out.push_back(
        AssignmentText{stripQuotes(trimWhiteSpace(piece.substr(0, eq))), trimWhiteSpace(piece.substr(eq + 1))});
  }
  if (out.empty()) return fail(Error("UPDATE: empty or invalid SET clause"));
  return out;
}

Result<Assignments> parseAssignments(Database& db, const std::vector<AssignmentText>& pieces,
                                     const selectpipe::TableInfo& table, const ReadView* view) {
  Assignments out;
  for (const AssignmentText& piece : pieces) {
    const ColumnInfo* column = assignmentColumn(table, piece.column);
    if (column == nullptr) {
      return fail(errorf("unknown column {} for table {}", formatQ(piece.column), formatQ(table.name)));
    }
    KVX_ASSIGN(Assignment a, assignmentValue(db, column->Name, piece.value, table, view));
    out.add(std::move(a));
  }
  return out;
}

}  // namespace korvex
