// Evaluation of the expression node kinds (function calls are in functions*.cpp).
#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "sql/expr/expr_like.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/functions.h"

namespace korvex {
namespace {

// A NULL with static lifetime, so lookups that find nothing can still return a reference.
const Value kEvalNull;

// The value of an operand without copying it when it is a literal or a column; anything else is
// evaluated into `tmp`.
const Value& evalOperand(const ExprNode& n, const ColumnResolver& r, Value& tmp) {
  // Literals and columns are returned by reference without a copy. Any other node is evaluated
  // into tmp and a reference to tmp is returned, so the caller must keep tmp alive while it uses
  // the result.
  switch (n.kind()) {
    case ExprKind::Lit:
      return static_cast<const LitNode&>(n).value();
    case ExprKind::Col:
      return static_cast<const ColNode&>(n).lookup(r);
    case ExprKind::Null:
      return kEvalNull;
    default:
      tmp = n.eval(r);
      return tmp;
  }
}

// A text view of a value, borrowing it when the value already is text.
std::string_view evalTextOf(const Value& v, std::string& buf) {
  // The view points into v or into buf, so it is valid only while both live and until buf is used
  // again.
  if (v.isText()) return v.text();
  buf.clear();
  appendExprString(buf, v);
  return buf;
}

// +, -, * and % of two integer-like operands, on the integers themselves: a float would round
// operands and results beyond 2^53. None when the result does not fit 64 bits (or the divisor
// is 0), so that the float arithmetic decides.
std::optional<int64_t> evalIntegerArith(BinOp op, int64_t x, int64_t y) {
  // The overflow builtins report when the exact result leaves 64 bits. For %, a divisor of -1
  // always gives 0. C++ truncating division gives the dividend's sign: -7 % 3 is -1, as fmod(-7,
  // 3) is.
  int64_t res = 0;
  switch (op) {
    case BinOp::Add:
      if (__builtin_add_overflow(x, y, &res)) return std::nullopt;
      return res;
    case BinOp::Sub:
      if (__builtin_sub_overflow(x, y, &res)) return std::nullopt;
      return res;
    case BinOp::Mul:
      if (__builtin_mul_overflow(x, y, &res)) return std::nullopt;
      return res;
    case BinOp::Mod:
      if (y == 0) return std::nullopt;
      if (y == -1) return 0;  // INT64_MIN % -1 would trap
      return x % y;           // the sign of the dividend, as the float remainder has
    default:
      return std::nullopt;
  }
}

// Arithmetic is done on 64-bit floats. +, -, * and % give an integer when both operands are
// integer-like and the result is whole and fits a 64-bit integer; a whole result beyond that range
// stays a float rather than being squeezed into one. Integer-like operands are computed as the
// integers they are, so that results beyond 2^53 stay exact.
Value evalArith(BinOp op, const Value& a, const Value& b) {
  // Division never takes the integer path, so 7 / 2 is 3.5. Integer-like floats do take it: 7.0 %
  // 2 computes as 7 % 2 and yields the integer 1.
  if (op != BinOp::Div) {
    if (std::optional<int64_t> i = exactIntegerOf(a)) {
      if (std::optional<int64_t> j = exactIntegerOf(b)) {
        if (op == BinOp::Mod && *j == 0) return Value();
        if (std::optional<int64_t> res = evalIntegerArith(op, *i, *j)) return Value(*res);
      }
    }
  }
  // Reached for division, for integer results that overflowed and for operands that are not
  // integer-like. Text never takes the integer path: "3" + "4" reads both as floats and yields the
  // float 7, since isIntegerLike rejects text.
  FloatReading x = toFloatExpr(a), y = toFloatExpr(b);
  if (!x.numeric || !y.numeric) return Value();
  double res;
  switch (op) {
    case BinOp::Add: res = x.value + y.value; break;
    case BinOp::Sub: res = x.value - y.value; break;
    case BinOp::Mul: res = x.value * y.value; break;
    case BinOp::Div:
      if (y.value == 0) return Value();
      return Value(x.value / y.value);
    default:  // Mod: the float remainder, with the sign of the dividend
      if (y.value == 0) return Value();
      res = std::fmod(x.value, y.value);
      break;
  }
  // Example: INT64_MAX + 1 overflows on the integer path, gives 9223372036854775808.0 here, and is
  // not below 2^63, so the result stays a float.
  if (isIntegerLike(a) && isIntegerLike(b) && std::trunc(res) == res &&
      res >= -9223372036854775808.0 && res < 9223372036854775808.0) {
    return Value(static_cast<int64_t>(res));
  }
  return Value(res);
}

// Maps a three-way result to the operator's truth; any operator not listed is treated as Ge.
bool evalCompareResult(BinOp op, int cmp) {
  switch (op) {
    case BinOp::Eq: return cmp == 0;
    case BinOp::Ne: return cmp != 0;
    case BinOp::Lt: return cmp < 0;
    case BinOp::Le: return cmp <= 0;
    case BinOp::Gt: return cmp > 0;
    default: return cmp >= 0;  // Ge
  }
}

// Whether an integer lies beyond 2^53 in magnitude, where floats no longer hold every integer.
bool evalBeyondFloatExactness(int64_t i) {
  // 2^53 itself is exact in a double, so both bounds are exclusive.
  constexpr int64_t kExact = int64_t{1} << 53;
  return i > kExact || i < -kExact;
}

// Truncation toward zero into a 64-bit integer; beyond the range the nearest limit.
int64_t evalClampToInt64(double d) {
  // NaN fails both tests and reaches the cast, so callers must exclude it. 2^63 and above,
  // +infinity included, become INT64_MAX.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

}  // namespace

// ---- columns ----

ColNode::ColNode(std::string name) : ExprNode(ExprKind::Col), name_(std::move(name)) {
  // Example: "T.Price" stores lower_ "t.price" and suffix_ "price". An all-lower-case name leaves
  // lower_ empty, and a name without a dot, or ending in one, leaves suffix_ empty.
  std::string lower = toAsciiLower(name_);
  size_t dot = lower.rfind('.');
  if (dot != std::string::npos) suffix_ = lower.substr(dot + 1);
  if (lower != name_) lower_ = std::move(lower);
}

// Tries the exact name, then its lower-case form, then the lower-case part after the last dot. The
// first non-null pointer ends the search even if it points to NULL, and a miss on all three yields
// NULL.
const Value& ColNode::lookup(const ColumnResolver& r) const {
  if (const Value* v = r.find(name_)) return *v;
  if (!lower_.empty()) {
    if (const Value* v = r.find(lower_)) return *v;
  }
  if (!suffix_.empty()) {
    if (const Value* v = r.find(suffix_)) return *v;
  }
  return kEvalNull;
}

Value ColNode::eval(const ColumnResolver& r) const { return lookup(r); }

// ---- unary ----

UnaryNode::UnaryNode(UnaryOp op, ExprPtr operand)
    : ExprNode(ExprKind::Unary), op_(op), operand_(std::move(operand)) {
  // A node's height is one more than that of its tallest child.
  setHeight(operand_->height() + 1);
}

Value UnaryNode::eval(const ColumnResolver& r) const {
  Value tmp;
  const Value& v = evalOperand(*operand_, r, tmp);
  switch (op_) {
    case UnaryOp::Neg: {
      if (v.isNull()) return Value();
      // An integer no float holds stays an integer (the literal -9007199254740993 keeps its
      // digits); every other number negates as a float, so -5 is the float -5 and -0 keeps its sign.
      if (v.kind() == ValueKind::Int64 && evalBeyondFloatExactness(v.int64()) && v.int64() != INT64_MIN) {
        return Value(-v.int64());
      }
      // INT64_MIN is left to this path because negating it overflows, so it becomes the float
      // 9223372036854775808. Text such as "3" negates to the float -3, and unreadable text gives
      // NULL.
      FloatReading f = toFloatExpr(v);
      if (!f.numeric) return Value();
      return Value(-f.value);
    }
    case UnaryOp::Not:
      // NOT of NULL stays NULL. Anything else becomes a boolean through exprTruthy, so NOT 'abc'
      // is false.
      if (v.isNull()) return Value();
      return Value(!exprTruthy(v));
    // The IS tests never yield NULL.
    case UnaryOp::IsNull:
      return Value(v.isNull());
    case UnaryOp::IsNotNull:
      return Value(!v.isNull());
  }
  // Reached only for an op_ outside the enumerators.
  return Value();
}

// ---- binary ----

std::string_view binOpText(BinOp op) {
  // Indexed by the enumerator's value, so the texts follow BinOp's declaration order.
  static constexpr std::string_view kTexts[] = {"=",  "!=", "<", "<=", ">", ">=", "LIKE",
                                                "ILIKE", "||", "+", "-", "*", "/", "%",
                                                "IS DISTINCT FROM", "IS NOT DISTINCT FROM"};
  return kTexts[static_cast<size_t>(op)];
}

BinNode::BinNode(BinOp op, ExprPtr left, ExprPtr right, std::string esc)
    : ExprNode(ExprKind::Bin), op_(op), left_(std::move(left)), right_(std::move(right)),
      esc_(std::move(esc)) {
  setHeight(std::max(left_->height(), right_->height()) + 1);
  // A literal pattern is compiled once here, and ILIKE makes it case-insensitive. A NULL pattern
  // is a Null node, not a Lit, so it is never compiled.
  if ((op_ == BinOp::Like || op_ == BinOp::ILike) && right_->kind() == ExprKind::Lit) {
    std::string pattern = exprToString(static_cast<const LitNode&>(*right_).value());
    literalLike_ = std::make_unique<const LikeMatcher>(pattern, esc_, LikeRules::Characters, op_ == BinOp::ILike);
  }
}

BinNode::~BinNode() = default;

// LIKE, the comparisons and the distinctness tests have their own evaluators. What remains is
// concatenation and arithmetic, where any NULL operand gives NULL.
Value BinNode::eval(const ColumnResolver& r) const {
  switch (op_) {
    case BinOp::Like:
    case BinOp::ILike:
      return evalLike(r);
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge:
      return evalCompare(r);
    case BinOp::IsDistinct:
    case BinOp::IsNotDistinct:
      return evalDistinct(r);
    default:
      break;
  }
  Value lt, rt;
  const Value& a = evalOperand(*left_, r, lt);
  const Value& b = evalOperand(*right_, r, rt);
  if (a.isNull() || b.isNull()) return Value();
  if (op_ == BinOp::Concat) {
    std::string out;
    appendExprString(out, a);
    std::string bufB;
    std::string_view tb = evalTextOf(b, bufB);
    // Checked before appending, so an oversized result is never built; the left text has already
    // been copied by then.
    if (out.size() + tb.size() > kMaxExprTextBytes) return Value();
    out += tb;
    return Value(std::move(out));
  }
  return evalArith(op_, a, b);
}

Value BinNode::evalLike(const ColumnResolver& r) const {
  Value lt, rt;
  const Value& a = evalOperand(*left_, r, lt);
  const Value& b = evalOperand(*right_, r, rt);
  if (a.isNull() || b.isNull()) return Value();
  std::string bufA;
  std::string_view text = evalTextOf(a, bufA);
  // With a literal pattern the prebuilt matcher is used; otherwise the pattern is read anew on
  // every call.
  if (literalLike_) return Value(literalLike_->match(text));
  std::string bufB;
  return Value(likeMatch(text, evalTextOf(b, bufB), op_ == BinOp::ILike, esc_));
}

Value BinNode::evalCompare(const ColumnResolver& r) const {
  Value lt, rt;
  const Value& a = evalOperand(*left_, r, lt);
  ListSlot list;
  const Value* bp;
  // Only function and CASE nodes can yield a value list, so only they are asked through
  // evalMaybeList. When they yield one, rt holds only a NULL placeholder.
  if (right_->kind() == ExprKind::Func || right_->kind() == ExprKind::Case) {
    rt = right_->evalMaybeList(r, list);
    bp = &rt;
  } else {
    bp = &evalOperand(*right_, r, rt);
  }
  // The list test comes before the NULL test, so NULL = ANY(...) is false and NULL != ANY(...) is
  // true, not NULL.
  if (list.isList) {
    // A value list on the right is a set to search; only (in)equality can test membership.
    if (op_ == BinOp::Eq) return Value(listContains(list.vals, a));
    if (op_ == BinOp::Ne) return Value(!listContains(list.vals, a));
    // <, <=, > and >= against a list are false.
    return Value(false);
  }
  const Value& b = *bp;
  if (a.isNull() || b.isNull()) return Value();
  // b is read as a number only when a is one. Example: 10 < 9.5 compares numerically and is false.
  // 10 < "x" falls through to text and compares "10" with "x" bytewise, which is true.
  std::optional<ExactNumber> x = toExactNumberExpr(a);
  std::optional<ExactNumber> y = x ? toExactNumberExpr(b) : std::nullopt;
  if (x && y) {
    std::partial_ordering c = compareExactNumbers(*x, *y);
    if (c == std::partial_ordering::unordered) return Value(op_ == BinOp::Ne);  // a NaN
    return Value(evalCompareResult(op_, c < 0 ? -1 : (c > 0 ? 1 : 0)));
  }
  std::string bufA, bufB;
  // Byte-wise order of the two texts, with no case folding or collation.
  int cmp = evalTextOf(a, bufA).compare(evalTextOf(b, bufB));
  return Value(evalCompareResult(op_, cmp));
}

Value BinNode::evalDistinct(const ColumnResolver& r) const {
  Value lt, rt;
  const Value& a = evalOperand(*left_, r, lt);
  const Value& b = evalOperand(*right_, r, rt);
  bool distinct;
  // Unlike =, NULL is a value here: NULL IS DISTINCT FROM NULL is false, and NULL IS DISTINCT FROM
  // 1 is true.
  if (a.isNull() || b.isNull()) {
    distinct = a.isNull() != b.isNull();
  } else if (std::optional<ExactNumber> x = toExactNumberExpr(a), y = x ? toExactNumberExpr(b) : std::nullopt; x && y) {
    // An unordered pair, such as NaN against NaN, counts as distinct.
    distinct = compareExactNumbers(*x, *y) != std::partial_ordering::equivalent;
  } else {
    std::string bufA, bufB;
    distinct = evalTextOf(a, bufA) != evalTextOf(b, bufB);
  }
  return Value(op_ == BinOp::IsDistinct ? distinct : !distinct);
}

// ---- AND / OR ----

LogicNode::LogicNode(bool isAnd, std::vector<ExprPtr> operands)
    : ExprNode(ExprKind::Logic), isAnd_(isAnd), operands_(std::move(operands)) {
  int h = 0;
  for (const ExprPtr& e : operands_) h = std::max(h, e->height());
  setHeight(h + 1);
}

// Operands are evaluated left to right, and evaluation stops at the first one that decides. NULL
// counts as false, so the result is never NULL: NULL OR 1 is true and NULL AND 1 is false. An
// empty operand list gives true for AND and false for OR.
Value LogicNode::eval(const ColumnResolver& r) const {
  for (const ExprPtr& e : operands_) {
    Value tmp;
    const Value& v = evalOperand(*e, r, tmp);
    bool t = exprTruthy(v);  // NULL is not true
    if (isAnd_ && !t) return Value(false);
    if (!isAnd_ && t) return Value(true);
  }
  return Value(isAnd_);
}

// ---- IN ----

InNode::InNode(ExprPtr val, std::vector<ExprPtr> list, bool negate)
    : ExprNode(ExprKind::In), val_(std::move(val)), list_(std::move(list)), negate_(negate) {
  int h = val_->height();
  for (const ExprPtr& e : list_) h = std::max(h, e->height());
  setHeight(h + 1);
}

Value InNode::eval(const ColumnResolver& r) const {
  Value tmp;
  const Value& v = evalOperand(*val_, r, tmp);
  // NULL on the left gives NULL. NULL elements are skipped, so 1 NOT IN (NULL) is true.
  if (v.isNull()) return Value();
  std::optional<ExactNumber> num = toExactNumberExpr(v);
  std::string bufV;
  std::string_view text = evalTextOf(v, bufV);
  bool found = false;
  // Elements are evaluated in order and matched as listContains matches them. The loop stops at
  // the first match, so later elements are never evaluated.
  for (const ExprPtr& e : list_) {
    Value etmp;
    const Value& ev = evalOperand(*e, r, etmp);
    if (ev.isNull()) continue;
    if (num) {
      std::optional<ExactNumber> en = toExactNumberExpr(ev);
      if (en && compareExactNumbers(*en, *num) == 0) {
        found = true;
        break;
      }
    }
    std::string bufE;
    if (evalTextOf(ev, bufE) == text) {
      found = true;
      break;
    }
  }
  // Comparing with negate_ flips the answer for NOT IN.
  return Value(found != negate_);
}

// ---- CASE ----

CaseNode::CaseNode(std::vector<CaseBranch> branches, ExprPtr elseExpr)
    : ExprNode(ExprKind::Case), branches_(std::move(branches)), elseExpr_(std::move(elseExpr)) {
  int h = elseExpr_ ? elseExpr_->height() : 0;
  for (const CaseBranch& b : branches_) h = std::max({h, b.cond->height(), b.val->height()});
  setHeight(h + 1);
}

// The first branch whose condition is truthy wins, with a NULL condition counting as false. The
// result is nullptr when no branch matches and there is no ELSE, which both callers turn into
// NULL.
const ExprNode* CaseNode::chosen(const ColumnResolver& r) const {
  for (const CaseBranch& b : branches_) {
    Value tmp;
    if (exprTruthy(evalOperand(*b.cond, r, tmp))) return b.val.get();
  }
  return elseExpr_.get();
}

Value CaseNode::eval(const ColumnResolver& r) const {
  const ExprNode* n = chosen(r);
  return n ? n->eval(r) : Value();
}

// Passes the slot through, so a CASE that picks an ANY call still yields a list to a comparison.
Value CaseNode::evalMaybeList(const ColumnResolver& r, ListSlot& list) const {
  const ExprNode* n = chosen(r);
  return n ? n->evalMaybeList(r, list) : Value();
}

// ---- CAST ----

std::string_view bareType(std::string_view upperType) {
  // Only one prefix is removed, and the match is by exact upper-case text.
  constexpr std::string_view kCatalogSchema = "PG_CATALOG.";
  if (upperType.starts_with(kCatalogSchema)) upperType.remove_prefix(kCatalogSchema.size());
  return upperType;
}

CastGroup castGroupOf(std::string_view t) {
  t = bareType(t);
  static constexpr std::string_view kInts[] = {"INT",      "INT2",     "INT4",    "INT8",
                                               "INTEGER",  "SMALLINT", "TINYINT", "MEDIUMINT",
                                               "BIGINT",   "SERIAL",   "BIGSERIAL"};
  static constexpr std::string_view kFloats[] = {"REAL",   "FLOAT",  "FLOAT4",           "FLOAT8",
                                                 "DOUBLE", "DOUBLE PRECISION", "NUMERIC",
                                                 "DECIMAL", "DEC",   "MONEY"};
  // Whole-text matches only: "INT(11)" or "VARCHAR" match no entry and fall to Text.
  for (std::string_view s : kInts) {
    if (s == t) return CastGroup::Integer;
  }
  for (std::string_view s : kFloats) {
    if (s == t) return CastGroup::Float;
  }
  if (t == "BOOL" || t == "BOOLEAN") return CastGroup::Boolean;
  return CastGroup::Text;
}

// The group, and whether the bare type starts with REG, are fixed once here from the type text as
// given.
CastNode::CastNode(ExprPtr inner, std::string typ)
    : ExprNode(ExprKind::Cast), inner_(std::move(inner)), typ_(std::move(typ)),
      group_(castGroupOf(typ_)), namesCatalogObject_(bareType(typ_).starts_with("REG")) {
  setHeight(inner_->height() + 1);
}

Value CastNode::eval(const ColumnResolver& r) const {
  Value tmp;
  const Value& v = evalOperand(*inner_, r, tmp);
  if (v.isNull()) return Value();
  if (namesCatalogObject_) {
    // The resolver's answer wins. With no answer, a REG type falls through to its group, which
    // castGroupOf gives as Text.
    if (std::optional<Value> answer = r.catalogCall(bareType(typ_), std::span<const Value>(&v, 1))) return std::move(*answer);
  }
  switch (group_) {
    case CastGroup::Integer: {
      // An integer (or a text writing one) is itself; other numbers are truncated.
      if (std::optional<ExactNumber> n = toExactNumberExpr(v); n && n->isInt) return Value(n->i);
      // Example: "3.7" reads as the float 3.7 and truncates to 3, "1e30" clamps to INT64_MAX, and
      // "abc" gives NULL.
      FloatReading f = toFloatExpr(v);
      // NaN has no integer; infinities and values beyond the range take the nearest limit.
      if (!f.numeric || std::isnan(f.value)) return Value();
      return Value(evalClampToInt64(f.value));
    }
    case CastGroup::Float: {
      FloatReading f = toFloatExpr(v);
      if (!f.numeric) return Value();
      return Value(f.value);
    }
    case CastGroup::Boolean: {
      // Booleans pass unchanged. Anything else is judged by its trimmed text, so "TRUE", "t", "1"
      // and "yes" are true, and every other text, "no" and "2" included, is false rather than
      // NULL.
      if (v.kind() == ValueKind::Bool) return v;
      std::string buf;
      std::string_view t = trimWhiteSpace(evalTextOf(v, buf));
      return Value(equalFoldAscii(t, "true") || equalFoldAscii(t, "t") || t == "1" ||
                   equalFoldAscii(t, "yes"));
    }
    case CastGroup::Text:
      // Text is returned as it is; other values go through exprToString, so floats are written in
      // plain decimal.
      if (v.isText()) return v;
      return Value(exprToString(v));
  }
  return Value();
}

// ---- function calls ----

FuncNode::FuncNode(std::string name, std::vector<ExprPtr> args)
    : ExprNode(ExprKind::Func), name_(std::move(name)), args_(std::move(args)),
      fn_(findScalarFunction(name_)) {
  int h = 0;
  for (const ExprPtr& e : args_) h = std::max(h, e->height());
  setHeight(h + 1);
}

Value FuncNode::eval(const ColumnResolver& r) const {
  // A list function used as a plain value becomes its text form, and the argument count check
  // below does not apply to it.
  if (fn_ != nullptr && fn_->kind == FnKind::List) {
    ListSlot list;
    evalMaybeList(r, list);
    return Value(valueListText(list.vals));
  }
  // fn_ was looked up once at construction; an unknown name leaves it null, and every evaluation
  // of the call gives NULL.
  if (fn_ == nullptr) return Value();
  // A Clock function ignores its arguments; they are neither counted nor evaluated.
  if (fn_->kind == FnKind::Clock) return fn_->fn({});
  const int n = static_cast<int>(args_.size());
  // A negative maxArgs means there is no upper bound.
  if (n < fn_->minArgs || (fn_->maxArgs >= 0 && n > fn_->maxArgs)) return Value();
  constexpr int kInline = 4;
  // Up to four arguments are held in a stack array and more in a vector. Every argument is
  // evaluated before the call, even ones the function may not use.
  if (n <= kInline) {
    Value buf[kInline];
    for (int i = 0; i < n; ++i) buf[i] = args_[i]->eval(r);
    const std::span<Value> args(buf, static_cast<size_t>(n));
    // A Catalog function asks the resolver first and falls back to the library function when the
    // resolver has no answer.
    if (fn_->kind == FnKind::Catalog) {
      if (std::optional<Value> answer = r.catalogCall(name_, args)) return std::move(*answer);
    }
    return fn_->fn(args);
  }
  std::vector<Value> vals;
  vals.reserve(args_.size());
  for (const ExprPtr& e : args_) vals.push_back(e->eval(r));
  if (fn_->kind == FnKind::Catalog) {
    if (std::optional<Value> answer = r.catalogCall(name_, vals)) return std::move(*answer);
  }
  return fn_->fn(vals);
}

Value FuncNode::evalMaybeList(const ColumnResolver& r, ListSlot& list) const {
  // Any other function answers with its plain value.
  if (fn_ == nullptr || fn_->kind != FnKind::List) return eval(r);
  list.isList = true;
  list.vals.clear();
  // The list is filled only when there is exactly one argument; with none or several, the slot
  // reports an empty list. Example: ANY('{1, x}') gives the elements 1 and "x".
  if (args_.size() == 1) list.vals = toPgAnyArray(args_[0]->eval(r));
  return Value();
}

}  // namespace korvex
