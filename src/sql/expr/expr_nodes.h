// The node kinds of a parsed scalar expression. The parser (expr_parser.cpp) builds them; their
// evaluation lives in expr_eval.cpp, function calls in functions*.cpp.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/expr/expr.h"

namespace korvex {

class LikeMatcher;
struct ScalarFunction;

// A literal: integer, float, text or boolean.
class LitNode final : public ExprNode {
 public:
  explicit LitNode(Value v) : ExprNode(ExprKind::Lit), v_(std::move(v)) {}
  Value eval(const ColumnResolver&) const override { return v_; }
  const Value& value() const { return v_; }

 private:
  Value v_;
};

class NullNode final : public ExprNode {
 public:
  NullNode() : ExprNode(ExprKind::Null) {}
  Value eval(const ColumnResolver&) const override { return Value(); }
};

// A column reference, looked up as written, then in lower case, then (for a qualified name) as
// the lower-case part after its last period.
class ColNode final : public ExprNode {
 public:
  explicit ColNode(std::string name);
  Value eval(const ColumnResolver& r) const override;
  const std::string& name() const { return name_; }
  // The resolved value (a null Value when no spelling answers); never nullptr.
  const Value& lookup(const ColumnResolver& r) const;

 private:
  std::string name_;
  std::string lower_;   // empty when equal to name_
  std::string suffix_;  // empty when the name has no period
};

enum class UnaryOp : uint8_t { Neg, Not, IsNull, IsNotNull };

class UnaryNode final : public ExprNode {
 public:
  UnaryNode(UnaryOp op, ExprPtr operand);
  Value eval(const ColumnResolver& r) const override;
  UnaryOp op() const { return op_; }
  const ExprNode& operand() const { return *operand_; }

 private:
  UnaryOp op_;
  ExprPtr operand_;
};

enum class BinOp : uint8_t {
  Eq, Ne, Lt, Le, Gt, Ge, Like, ILike, Concat, Add, Sub, Mul, Div, Mod, IsDistinct, IsNotDistinct
};

// The operator's text: "=", "!=", "<", "<=", ">", ">=", "LIKE", "ILIKE", "||", "+", "-", "*", "/", "%",
// "IS DISTINCT FROM", "IS NOT DISTINCT FROM".
std::string_view binOpText(BinOp op);

class BinNode final : public ExprNode {
 public:
  BinNode(BinOp op, ExprPtr left, ExprPtr right, std::string esc = {});
  ~BinNode() override;
  Value eval(const ColumnResolver& r) const override;
  BinOp op() const { return op_; }
  const ExprNode& left() const { return *left_; }
  const ExprNode& right() const { return *right_; }
  const std::string& esc() const { return esc_; }

 private:
  Value evalLike(const ColumnResolver& r) const;
  Value evalCompare(const ColumnResolver& r) const;
  // IS [NOT] DISTINCT FROM: equality in which NULL equals NULL and differs from every value.
  Value evalDistinct(const ColumnResolver& r) const;

  BinOp op_;
  ExprPtr left_, right_;
  std::string esc_;
  // For a LIKE whose pattern is a literal: the matcher, compiled once when the tree is built.
  std::unique_ptr<const LikeMatcher> literalLike_;
};

// A chain of ORs or of ANDs, kept flat so that long generated conditions do not make deep trees.
// Left to right with short-circuit, which is what the nested left-associative form does.
class LogicNode final : public ExprNode {
 public:
  LogicNode(bool isAnd, std::vector<ExprPtr> operands);
  Value eval(const ColumnResolver& r) const override;
  bool isAnd() const { return isAnd_; }
  const std::vector<ExprPtr>& operands() const { return operands_; }

 private:
  bool isAnd_;
  std::vector<ExprPtr> operands_;
};

class InNode final : public ExprNode {
 public:
  InNode(ExprPtr val, std::vector<ExprPtr> list, bool negate);
  Value eval(const ColumnResolver& r) const override;
  const ExprNode& val() const { return *val_; }
  const std::vector<ExprPtr>& list() const { return list_; }
  bool negate() const { return negate_; }

 private:
  ExprPtr val_;
  std::vector<ExprPtr> list_;
  bool negate_;
};

struct CaseBranch {
  ExprPtr cond;
  ExprPtr val;
};

class CaseNode final : public ExprNode {
 public:
  CaseNode(std::vector<CaseBranch> branches, ExprPtr elseExpr);
  Value eval(const ColumnResolver& r) const override;
  Value evalMaybeList(const ColumnResolver& r, ListSlot& list) const override;
  const std::vector<CaseBranch>& branches() const { return branches_; }
  const ExprNode* elseExpr() const { return elseExpr_.get(); }

 private:
  const ExprNode* chosen(const ColumnResolver& r) const;

  std::vector<CaseBranch> branches_;
  ExprPtr elseExpr_;
};

enum class CastGroup : uint8_t { Integer, Float, Boolean, Text };

// The conversion a type name selects; a PG_CATALOG prefix is ignored.
CastGroup castGroupOf(std::string_view upperType);

// An upper-case type name without its PG_CATALOG prefix.
std::string_view bareType(std::string_view upperType);

class CastNode final : public ExprNode {
 public:
  CastNode(ExprPtr inner, std::string typ);
  Value eval(const ColumnResolver& r) const override;
  const ExprNode& inner() const { return *inner_; }
  const std::string& typ() const { return typ_; }

 private:
  ExprPtr inner_;
  std::string typ_;
  CastGroup group_;
  bool namesCatalogObject_;  // REGCLASS, REGTYPE ...: the resolver's catalogCall names the object
};

class FuncNode final : public ExprNode {
 public:
  FuncNode(std::string name, std::vector<ExprPtr> args);
  Value eval(const ColumnResolver& r) const override;
  Value evalMaybeList(const ColumnResolver& r, ListSlot& list) const override;
  const std::string& name() const { return name_; }
  const std::vector<ExprPtr>& args() const { return args_; }

 private:
  std::string name_;
  std::vector<ExprPtr> args_;
  const ScalarFunction* fn_;  // nullptr for a name outside the library
};

// Tree heights beyond this are refused by the parser, so evaluating or destroying a tree never
// recurses deeper than this.
inline constexpr int kMaxExprHeight = 512;

}  // namespace korvex
