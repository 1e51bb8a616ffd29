// Helpers of the expression tests: evaluating a text and describing the value with its kind.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/gofmt.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/expr_parser.h"

namespace korvex::exprtest {

// "NULL", "int 5", "uint 5", "float 2.5", "bool true", "text abc".
inline std::string describe(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "NULL";
    case ValueKind::Int64: return "int " + std::to_string(v.int64());
    case ValueKind::Uint64: return "uint " + std::to_string(v.uint64());
    case ValueKind::Float64: return "float " + formatFloatPlain(v.float64());
    case ValueKind::Bool: return v.boolean() ? "bool true" : "bool false";
    case ValueKind::Text: return "text " + v.text();
  }
  return "?";
}

// A row of named columns; a column holding a null Value exists and is NULL.
class MapResolver final : public ColumnResolver {
 public:
  MapResolver() = default;
  MapResolver(std::initializer_list<std::pair<const std::string, Value>> cols) : cols_(cols) {}
  const Value* find(std::string_view name) const override {
    auto it = cols_.find(std::string(name));
    return it == cols_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Value> cols_;
};

// The description of the expression's value, or "error: <message>" when it does not parse.
inline std::string evalDesc(std::string_view expr, const ColumnResolver& r = noColumns()) {
  auto e = parseExpression(expr);
  if (!e) return "error: " + e.error().message();
  return describe((*e)->eval(r));
}

// The tree as an S-expression: (op operands...), columns by name, literals described.
inline std::string show(const ExprNode& n) {
  switch (n.kind()) {
    case ExprKind::Lit: return "[" + describe(static_cast<const LitNode&>(n).value()) + "]";
    case ExprKind::Null: return "NULL";
    case ExprKind::Col: return static_cast<const ColNode&>(n).name();
    case ExprKind::Unary: {
      const auto& u = static_cast<const UnaryNode&>(n);
      static const char* kOps[] = {"-", "NOT", "ISNULL", "ISNOTNULL"};
      return std::string("(") + kOps[static_cast<int>(u.op())] + " " + show(u.operand()) + ")";
    }
    case ExprKind::Bin: {
      const auto& b = static_cast<const BinNode&>(n);
      std::string out = "(" + std::string(binOpText(b.op())) + " " + show(b.left()) + " " + show(b.right());
      if (!b.esc().empty()) out += " ESC " + b.esc();
      return out + ")";
    }
    case ExprKind::Logic: {
      const auto& l = static_cast<const LogicNode&>(n);
      std::string out = l.isAnd() ? "(AND" : "(OR";
      for (const auto& e : l.operands()) out += " " + show(*e);
      return out + ")";
    }
    case ExprKind::In: {
      const auto& in = static_cast<const InNode&>(n);
      std::string out = std::string(in.negate() ? "(NOTIN " : "(IN ") + show(in.val());
      for (const auto& e : in.list()) out += " " + show(*e);
      return out + ")";
    }
    case ExprKind::Case: {
      const auto& c = static_cast<const CaseNode&>(n);
      std::string out = "(CASE";
      for (const auto& b : c.branches()) out += " " + show(*b.cond) + "=>" + show(*b.val);
      if (c.elseExpr()) out += " ELSE " + show(*c.elseExpr());
      return out + ")";
    }
    case ExprKind::Cast: {
      const auto& c = static_cast<const CastNode&>(n);
      return "(CAST " + show(c.inner()) + " " + c.typ() + ")";
    }
    case ExprKind::Func: {
      const auto& f = static_cast<const FuncNode&>(n);
      std::string out = "(" + f.name();
      for (const auto& e : f.args()) out += " " + show(*e);
      return out + ")";
    }
  }
  return "?";
}

// The tree of a text as shown by show(), or "error: <message>".
inline std::string parseShow(std::string_view expr) {
  auto e = parseExpression(expr);
  if (!e) return "error: " + e.error().message();
  return show(**e);
}

}  // namespace korvex::exprtest
