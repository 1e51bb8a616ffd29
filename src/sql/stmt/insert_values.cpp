// The value side of INSERT: the VALUES list, the typing of one value text, and the DEFAULT of a
// column definition.
#include <string>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "engine/coerce.h"
#include "engine/sequence.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/expr_parser.h"
#include "sql/expr/functions.h"
#include "sql/stmt/insert.h"
#include "sql/text/ddl_column_text.h"
#include "sql/text/sql_scan.h"
#include "sql/text/sql_text.h"

namespace korvex {

namespace {

// What keeps a parsed expression from being computed once, without a row: a column reference, a
// function the library does not have (it would quietly give NULL) or, unless `clockAllowed`, a
// function that reads the clock. Empty when nothing does. The parser bounds a tree's height, so
// the walk is bounded too.
std::string ivConstantProblem(const ExprNode& node, bool clockAllowed) {
  auto first = [&](std::initializer_list<const ExprNode*> nodes) {
    for (const ExprNode* n : nodes) {
      if (n == nullptr) continue;
      if (std::string problem = ivConstantProblem(*n, clockAllowed); !problem.empty()) return problem;
    }
    return std::string();
  };
  auto firstOf = [&](const std::vector<ExprPtr>& nodes) {
    for (const ExprPtr& n : nodes) {
      if (std::string problem = ivConstantProblem(*n, clockAllowed); !problem.empty()) return problem;
    }
    return std::string();
  };
  switch (node.kind()) {
    case ExprKind::Lit:
    case ExprKind::Null:
      return {};
    case ExprKind::Col:
      return fmt::format("column reference {} is not allowed here", formatQ(static_cast<const ColNode&>(node).name()));
    case ExprKind::Unary:
      return first({&static_cast<const UnaryNode&>(node).operand()});
    case ExprKind::Bin: {
      const auto& bin = static_cast<const BinNode&>(node);
      return first({&bin.left(), &bin.right()});
    }
    case ExprKind::Logic:
      return firstOf(static_cast<const LogicNode&>(node).operands());
    case ExprKind::In: {
      const auto& in = static_cast<const InNode&>(node);
      if (std::string problem = first({&in.val()}); !problem.empty()) return problem;
      return firstOf(in.list());
    }
    case ExprKind::Case: {
      const auto& c = static_cast<const CaseNode&>(node);
      for (const CaseBranch& branch : c.branches()) {
        if (std::string problem = first({branch.cond.get(), branch.val.get()}); !problem.empty()) return problem;
      }
      return first({c.elseExpr()});
    }
    case ExprKind::Cast:
      return first({&static_cast<const CastNode&>(node).inner()});
    case ExprKind::Func: {
      const auto& call = static_cast<const FuncNode&>(node);
      const ScalarFunction* fn = findScalarFunction(call.name());
      if (fn == nullptr) return fmt::format("unknown function {}", call.name());
      if (fn->kind == FnKind::Clock && !clockAllowed) {
        return fmt::format("{} is evaluated for each row only when it is the whole default", call.name());
      }
      return firstOf(call.args());
    }
  }
  return {};
}

// The value of an expression text computed once, or why it cannot be: a subquery, text that is
// no expression, or what ivConstantProblem finds.
Result<Value> ivEvalConstant(std::string_view text, bool clockAllowed) {
  if (findKeywordLiteral(text, "SELECT") >= 0) return fail(Error("subqueries are not supported yet"));
  KVX_ASSIGN(ExprPtr expr, parseExpression(text));
  if (std::string problem = ivConstantProblem(*expr, clockAllowed); !problem.empty()) return fail(Error(problem));
  return expr->eval(noColumns());
}

// Whether the text is one quoted run from its first byte to its last.
bool ivIsOneQuotedRun(std::string_view text, char quote) {
  return text.size() >= 2 && text.front() == quote && skipQuotedRun(text, 0) == text.size() && text.back() == quote;
}

// A parameter marker ($ and digits only).
bool ivIsParamMarker(std::string_view text) {
  if (text.size() < 2 || text.front() != '$') return false;
  for (char c : text.substr(1)) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

// A single bare word (letters, digits, '_', '.', back quotes or non-ASCII bytes): kept as text
// where a value is read, as it always was.
bool ivIsBareWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isSqlWordByte(c) && c != '.' && c != '`' && static_cast<unsigned char>(c) < 0x80) return false;
  }
  return true;
}

bool ivIsClockWord(std::string_view text) {
  return equalFoldAscii(text, "current_timestamp") || equalFoldAscii(text, "current_date") ||
         equalFoldAscii(text, "current_time");
}

}  // namespace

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

Result<Value> parseInsertLiteral(std::string_view raw) {
  std::string_view text = trimWhiteSpace(raw);
  if (text.empty() || equalFoldAscii(text, "null")) return Value();
  if (ivIsOneQuotedRun(text, '\'') || ivIsOneQuotedRun(text, '"')) return Value(unquoteStringLiteral(text));
  if (equalFoldAscii(text, "true")) return Value(true);
  if (equalFoldAscii(text, "false")) return Value(false);
  if (std::optional<int64_t> n = parseInt64Text(text)) return Value(*n);
  if (std::optional<double> f = parseFloat64Text(text)) return Value(*f);
  if (ivIsParamMarker(text)) return fail(errorf("there is no parameter {}", text));
  if (ivIsBareWord(text) && !ivIsClockWord(text)) return Value(text);
  // Anything else is an expression ('a' || 'b', '2024-01-01'::date, now(), 1 + 2), computed once
  // here with no row to draw columns from; what cannot be computed that way is refused.
  Result<Value> value = ivEvalConstant(text, true);
  if (!value) return fail(errorf("VALUES {}: {}", formatQ(text), value.error().message()));
  return value;
}

Result<std::optional<std::string>> columnDefaultValue(std::string_view expr) {
  std::string_view text = trimWhiteSpace(expr);
  while (!text.empty() && text.back() == ',') text = trimWhiteSpace(text.substr(0, text.size() - 1));
  if (text.empty()) return std::nullopt;
  char quote = text.front();
  if (isSqlQuoteByte(quote) && skipQuotedRun(text, 0) == text.size()) {
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] != quote) {
        out.push_back(text[i]);
      } else if (i + 1 < text.size() && text[i + 1] == quote) {
        out.push_back(quote);
        ++i;
      } else {
        break;
      }
    }
    return out;  // a quote never closed runs to the end of the text
  }
  // Kept as written, for the engine to read when a row is written: numbers and bare words, and
  // the defaults it evaluates for each row (the clock, a sequence's next value).
  if (ivIsBareWord(text) || parseFloat64Text(text).has_value() || evalFunctionalDefault(text).has_value() ||
      !SeqNameFromNextval(text).empty()) {
    return std::string(text);
  }
  Result<Value> value = ivEvalConstant(text, false);
  if (!value) return fail(errorf("DEFAULT {}: {}", text, value.error().message()));
  if (value->isNull()) return std::string("NULL");
  return exprToString(*value);
}

Result<std::optional<std::string>> parseColumnDefault(std::string_view columnDef) {
  Result<ColumnDefText> def = readColumnDefText(columnDef);
  if (!def) return std::nullopt;
  for (const ColumnClause& clause : splitColumnClauses(def->rest)) {
    if (clause.kind == ColumnClauseKind::Default) return columnDefaultValue(clause.body);
  }
  return std::nullopt;
}

}  // namespace korvex
