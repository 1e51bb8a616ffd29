#include "sql/query/where_eval.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/exact_number.h"
#include "engine/value.h"
#include "sql/expr/expr_like.h"
#include "sql/expr/float_text.h"
#include "sql/text/sql_text.h"
#include "sql/query/values.h"

namespace korvex {
namespace {

// The text form comparisons use: text as it is, other values in their default text form (floats
// in the shortest form, 1e+06 from a million on). Never called for NULL.
std::string_view evalTextForm(const Value& v, std::string& buf) {
  if (v.isText()) return v.text();
  buf.clear();
  appendDefaultText(buf, v);
  return buf;
}

// The value a condition's name stands for: the row's entry, else NULL when the name is known to
// be a table column, else the name's own text.
const Value& evalResolve(const ColumnResolver& row, std::string_view name, bool known, Value& holder) {
  if (const Value* v = row.find(name)) return *v;
  holder = known ? Value() : Value(std::string(whereLiteralValue(name)));
  return holder;
}

// The resolver a condition's expression is evaluated with: the row's lookup, and a name the row
// does not answer stands for its own text, as it does for a plain operand.
class EvalExprResolver final : public ColumnResolver {
 public:
  explicit EvalExprResolver(const ColumnResolver& row) : row_(row) {}
  const Value* find(std::string_view name) const override {
    if (const Value* v = row_.find(name)) return v;
    literals_.emplace_back(std::string(whereLiteralValue(name)));  // deque: earlier answers stay put
    return &literals_.back();
  }

 private:
  const ColumnResolver& row_;
  mutable std::deque<Value> literals_;
};

using Truth = WhereTruth;

Truth evalTruth(bool b) { return b ? Truth::True : Truth::False; }

Truth evalNot(Truth t) {
  if (t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

// An order result (-1, 0, 1) under a comparison operator.
bool evalApplyOrder(std::string_view op, int cmp) {
  // Read by length and characters: a scan applies it to every row.
  if (op.size() == 1) {
    switch (op[0]) {
      case '=': return cmp == 0;
      case '<': return cmp < 0;
      case '>': return cmp > 0;
      default: return false;
    }
  }
  if (op.size() != 2 || op[1] != '=') return false;
  switch (op[0]) {
    case '!': return cmp != 0;
    case '<': return cmp <= 0;
    case '>': return cmp >= 0;
    default: return false;
  }
}

// Two values that both read as numbers, compared through the shared value order; a NaN equals
// nothing, so only "!=" holds for it.
bool evalCompareNumbers(const Value& a, double x, std::string_view op, const Value& b, double y) {
  if (std::isnan(x) || std::isnan(y)) return op == "!=";
  return evalApplyOrder(op, compareValues(a, b));
}

bool evalCompareTexts(const Value& a, std::string_view op, std::string_view b) {
  std::string buf;
  const int cmp = evalTextForm(a, buf).compare(b);
  return evalApplyOrder(op, cmp < 0 ? -1 : (cmp > 0 ? 1 : 0));
}

// Two row values with a comparison operator: NULL is unknown; numbers when both read as numbers;
// else their text forms byte by byte.
Truth evalCompareValues(const Value& a, std::string_view op, const Value& b) {
  if (a.isNull() || b.isNull()) return Truth::Unknown;
  std::optional<double> x = toFloatVal(a), y = toFloatVal(b);
  if (x && y) return evalTruth(evalCompareNumbers(a, *x, op, b, *y));
  std::string bufB;
  return evalTruth(evalCompareTexts(a, op, evalTextForm(b, bufB)));
}

// A signed integer or a float: the kinds read as numbers without a conversion.
bool evalPlainNumber(const Value& v) { return v.kind() == ValueKind::Int64 || v.kind() == ValueKind::Float64; }
ExactNumber evalExactOf(const Value& v) {
  return v.kind() == ValueKind::Int64 ? ExactNumber::ofInt(v.int64()) : ExactNumber::ofFloat(v.float64());
}

// Two plain numbers (evalPlainNumber) under a comparison operator; a NaN equals nothing, so only
// "!=" holds for it.
bool evalComparePlainNumbers(const ExactNumber& x, std::string_view op, const ExactNumber& y) {
  if (std::isnan(x.toDouble()) || std::isnan(y.toDouble())) return op == "!=";
  const std::partial_ordering c = compareExactNumbers(x, y);
  return evalApplyOrder(op, c < 0 ? -1 : (c > 0 ? 1 : 0));
}

// A value against a literal: NULL is unknown; numbers when both read as numbers, except that a
// quoted literal compared with a text value compares text ('7' is not the text 007); else the
// value's text form against the literal's text.
Truth evalCompareLiteral(const Value& v, std::string_view op, std::string_view literal, bool quoted,
                         const Value& number) {
  if (v.isNull()) return Truth::Unknown;
  // A stored number against a numeric literal, the common filter of a scan, compares the two
  // numbers directly, without the readings compareValues makes for values of any kind.
  if (evalPlainNumber(v) && evalPlainNumber(number)) {
    return evalTruth(evalComparePlainNumbers(evalExactOf(v), op, evalExactOf(number)));
  }
  if (!number.isNull() && !(quoted && v.isText())) {
    if (std::optional<double> x = toFloatVal(v)) {
      return evalTruth(evalCompareNumbers(v, *x, op, number, *toFloatVal(number)));
    }
  }
  return evalTruth(evalCompareTexts(v, op, literal));
}

Truth evalBetween(const WhereCondition& c, const Value& v) {
  if (c.Vals.size() != 2 || v.isNull()) return Truth::Unknown;
  auto bound = [&](size_t i, std::string_view op) {
    const bool quoted = i < c.ValsQuoted.size() && c.ValsQuoted[i];
    const Value number = i < c.ValsNumber.size() ? c.ValsNumber[i] : whereLiteralNumber(c.Vals[i]);
    return evalCompareLiteral(v, op, c.Vals[i], quoted, number) == Truth::True;
  };
  return evalTruth(bound(0, ">=") && bound(1, "<="));
}

Truth evalLikeCond(const WhereCondition& c, const Value& v) {
  if (v.isNull()) return Truth::Unknown;
  std::string buf;
  std::string_view text = evalTextForm(v, buf);
  if (c.Like) return evalTruth(c.Like->match(text));
  return evalTruth(LikeMatcher(c.Val, c.Esc, LikeRules::LoweredBytes).match(text));  // a condition built by hand
}

Truth evalInCond(const WhereCondition& c, const Value& v) {
  if (v.isNull() || !c.In) return Truth::Unknown;
  return c.In->find(v);
}

Truth evalComparison(const ColumnResolver& row, const WhereCondition& c, const Value& v) {
  if (c.ValIsCol) {
    if (const Value* r = row.find(c.Val)) return evalCompareValues(v, c.Op, *r);
    if (c.ValKnown) return Truth::Unknown;  // the column holds NULL in this row
  }
  if (c.ValNumberRead) return evalCompareLiteral(v, c.Op, c.Val, c.ValQuoted, c.ValNumber);
  return evalCompareLiteral(v, c.Op, c.Val, c.ValQuoted, whereLiteralNumber(c.Val));
}

Truth evalConditionTruth(const ColumnResolver& row, const WhereCondition& c);

// AND of a run: false wins over unknown, unknown over true.
Truth evalAnd(std::span<const WhereCondition> conds, const ColumnResolver& row, bool skipPlain) {
  Truth out = Truth::True;
  for (const WhereCondition& c : conds) {
    if (skipPlain && isPlainEquality(c)) continue;
    Truth t = evalConditionTruth(row, c);
    if (t == Truth::False) return t;
    if (t == Truth::Unknown) out = t;
  }
  return out;
}

// AND-runs closed by OrNext, joined by OR: true wins over unknown, unknown over false.
Truth evalList(std::span<const WhereCondition> conds, bool hasOr, const ColumnResolver& row, bool skipPlain) {
  if (!hasOr) return evalAnd(conds, row, skipPlain);
  Truth out = Truth::False;
  size_t start = 0;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (conds[i].OrNext || i + 1 == conds.size()) {
      Truth t = evalAnd(conds.subspan(start, i + 1 - start), row, false);
      if (t == Truth::True) return t;
      if (t == Truth::Unknown) out = t;
      start = i + 1;
    }
  }
  return out;
}

Truth evalConditionTruth(const ColumnResolver& row, const WhereCondition& c) {
  if (!c.Sub.empty()) {
    Truth t = evalList(c.Sub, c.SubHasOr, row, false);
    return c.Negate ? evalNot(t) : t;
  }
  Value holder;
  const Value* vp;
  if (c.ColExpr) {
    EvalExprResolver exprRow(row);
    holder = c.ColExpr->eval(exprRow);
    vp = &holder;
  } else {
    vp = &evalResolve(row, c.RawCol.empty() ? c.Col : c.RawCol, c.ColKnown, holder);
  }
  const Value& v = *vp;
  const std::string_view op = c.Op;
  if (op == "IS_NULL") return evalTruth(v.isNull());
  if (op == "IS_NOT_NULL") return evalTruth(!v.isNull());
  if (v.isNull()) return Truth::Unknown;
  if (op == "IN") return evalInCond(c, v);
  if (op == "NOT_IN") return evalNot(evalInCond(c, v));
  if (op == "LIKE") return evalLikeCond(c, v);
  if (op == "NOT_LIKE") return evalNot(evalLikeCond(c, v));
  if (op == "BETWEEN") return evalBetween(c, v);
  if (op == "NOT_BETWEEN") return evalNot(evalBetween(c, v));
  if (op == "TRUE") return evalTruth(isTruthyVal(v));
  if (op == "FALSE") return evalTruth(!isTruthyVal(v));
  return evalComparison(row, c, v);
}

bool evalHasOr(const std::vector<WhereCondition>& conds) { return conditionsHaveOr(conds); }

bool evalAllPlain(const std::vector<WhereCondition>& conds) {
  for (const WhereCondition& c : conds) {
    if (!isPlainEquality(c)) return false;
  }
  return true;
}

bool evalHasColumn(std::span<const std::string> columns, std::string_view name) {
  std::string_view bare = stripColQualifier(name);
  std::string lower = toLowerUnicode(bare);
  for (const std::string& col : columns) {
    if (col == name || col == bare || col == lower) return true;
  }
  return false;
}

Error evalNoColumn(std::string_view name) {
  return errorf("column {} does not exist", formatQ(trimWhiteSpace(name)));
}

}  // namespace

const Value* WhereRowLookup::find(std::string_view name) const {
  if (const Value* v = row_.get(name)) return v;
  std::string_view bare = stripColQualifier(name);
  if (bare != name) {
    if (const Value* v = row_.get(bare)) return v;
  }
  std::string buf;
  std::string_view lower = lowerUnicodeView(bare, buf);
  if (lower != bare) return row_.get(lower);
  return nullptr;
}

Status bindWhereColumns(std::vector<WhereCondition>& conds, std::span<const std::string> columns) {
  for (WhereCondition& c : conds) {
    if (!c.Sub.empty()) {
      KVX_TRY(bindWhereColumns(c.Sub, columns));
      continue;
    }
    if (!c.ColExpr && isWhereColumnName(c.Col)) {
      std::string_view name = c.RawCol.empty() ? std::string_view(c.Col) : std::string_view(c.RawCol);
      if (!evalHasColumn(columns, name)) return fail(evalNoColumn(name));
      c.ColKnown = true;
    }
    if (c.ValIsCol) {
      if (!evalHasColumn(columns, c.Val)) return fail(evalNoColumn(c.Val));
      c.ValKnown = true;
    }
  }
  return {};
}

void filterRowsByConditions(std::vector<Row>& rows, const std::vector<WhereCondition>& conds) {
  if (conds.empty() || evalAllPlain(conds)) return;
  const bool hasOr = evalHasOr(conds);
  std::erase_if(rows, [&](const Row& r) { return !matchConditions(conds, hasOr, WhereRowLookup(r)); });
}

void filterRowsByConditionsForced(std::vector<Row>& rows, const std::vector<WhereCondition>& conds) {
  if (conds.empty()) return;
  const bool hasOr = evalHasOr(conds);
  std::erase_if(rows, [&](const Row& r) { return !matchConditionsAll(conds, hasOr, WhereRowLookup(r)); });
}

bool matchConditions(std::span<const WhereCondition> conds, bool hasOr, const ColumnResolver& row) {
  return evalList(conds, hasOr, row, true) == Truth::True;
}

bool matchConditionsAll(std::span<const WhereCondition> conds, bool hasOr, const ColumnResolver& row) {
  return evalList(conds, hasOr, row, false) == Truth::True;
}

bool evalCondition(const ColumnResolver& row, const WhereCondition& c) {
  return evalConditionTruth(row, c) == Truth::True;
}

namespace {

// Whether a condition sets a column against a plain number literal (its operator aside).
bool evalColumnAgainstNumber(const WhereCondition& c) {
  return c.Sub.empty() && !c.ColExpr && !c.ValIsCol && c.ValNumberRead && evalPlainNumber(c.ValNumber);
}

}  // namespace

std::optional<NumberComparisons> NumberComparisons::compile(std::span<const WhereCondition> conds) {
  static constexpr std::string_view kOps[] = {"=", "!=", "<", "<=", ">", ">="};
  NumberComparisons out;
  for (const WhereCondition& c : conds) {
    const bool comparison = std::find(std::begin(kOps), std::end(kOps), c.Op) != std::end(kOps);
    if (!comparison || c.OrNext || !evalColumnAgainstNumber(c)) return std::nullopt;
    out.items_.push_back(Item{c.RawCol.empty() ? c.Col : c.RawCol, evalExactOf(c.ValNumber), &c});
  }
  if (out.items_.empty()) return std::nullopt;
  return out;
}

bool NumberComparisons::matches(const Row& row) const {
  for (const Item& item : items_) {
    // A value that is a plain number takes the comparison evalCompareLiteral would make;
    // anything else goes the general way.
    const Value* v = WhereRowLookup(row).find(item.name);
    if (v != nullptr && evalPlainNumber(*v)) {
      if (!evalComparePlainNumbers(evalExactOf(*v), item.cond->Op, item.bound)) return false;
    } else if (evalConditionTruth(WhereRowLookup(row), *item.cond) != Truth::True) {
      return false;
    }
  }
  return true;
}

std::vector<NumberBound> numberBoundsOf(const std::vector<WhereCondition>& conds) {
  static constexpr std::pair<std::string_view, NumberBound::Op> kOps[] = {
      {"=", NumberBound::Op::Equal},          {"<", NumberBound::Op::Less},
      {"<=", NumberBound::Op::LessEqual},     {">", NumberBound::Op::Greater},
      {">=", NumberBound::Op::GreaterEqual},
  };
  std::vector<NumberBound> out;
  if (conditionsHaveOr(conds)) return out;
  for (const WhereCondition& c : conds) {
    if (c.ValQuoted || !evalColumnAgainstNumber(c)) continue;
    const auto op = std::find_if(std::begin(kOps), std::end(kOps), [&c](const auto& o) { return o.first == c.Op; });
    if (op == std::end(kOps)) continue;
    // Only a bound the double holds exactly: beyond 2^53 an integer literal would round.
    const ExactNumber bound = evalExactOf(c.ValNumber);
    if (bound.isInt && (bound.i > (int64_t{1} << 53) || bound.i < -(int64_t{1} << 53))) continue;
    out.push_back(NumberBound{c.Col, op->second, bound.toDouble()});
  }
  return out;
}

bool compareCondition(const Value& v, std::string_view op, std::string_view literal) {
  return evalCompareLiteral(v, op, literal, false, whereLiteralNumber(literal)) == Truth::True;
}

bool isTruthyVal(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return false;
    case ValueKind::Bool:
      return v.boolean();
    case ValueKind::Text: {
      std::string_view t = trimWhiteSpace(v.text());
      std::string buf;
      std::string_view l = lowerUnicodeView(t, buf);
      return l == "true" || l == "t" || l == "1" || l == "yes";
    }
    default: {
      std::optional<double> x = toFloatVal(v);
      return x && *x != 0;
    }
  }
}

bool matchLikeEsc(std::string_view text, std::string_view pattern, std::string_view esc) {
  return LikeMatcher(pattern, esc, LikeRules::LoweredBytes).match(text);
}

int compareCatalogVals(const Value& a, const Value& b) {
  std::optional<ExactNumber> x = toExactNumberExpr(a);
  std::optional<ExactNumber> y = x ? toExactNumberExpr(b) : std::nullopt;
  if (x && y) {
    std::partial_ordering c = compareExactNumbers(*x, *y);
    if (c < 0) return -1;
    if (c > 0) return 1;
    return 0;  // equal, or a NaN
  }
  int c = exprToString(a).compare(exprToString(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<RangeSpec> rangeSpecFromConditions(std::span<const WhereCondition> conds) {
  if (conds.empty() || conds.size() > 2) return std::nullopt;
  auto usable = [](const WhereCondition& c) { return !c.OrNext && c.Sub.empty() && !c.ValIsCol && !c.ColExpr; };
  auto columnOf = [](const WhereCondition& c) { return toLowerUnicode(stripColQualifier(c.Col)); };
  RangeSpec range;
  if (conds.size() == 1 && conds[0].Op == "BETWEEN") {
    const WhereCondition& c = conds[0];
    if (!usable(c) || c.Vals.size() != 2) return std::nullopt;
    range.column = columnOf(c);
    range.lower = c.Vals[0];
    range.upper = c.Vals[1];
    range.lowerInclusive = range.upperInclusive = true;
    return range;
  }
  for (size_t i = 0; i < conds.size(); ++i) {
    const WhereCondition& c = conds[i];
    if (!usable(c)) return std::nullopt;
    std::string column = columnOf(c);
    if (i == 0) {
      range.column = std::move(column);
    } else if (column != range.column) {
      return std::nullopt;
    }
    if (c.Op == ">" || c.Op == ">=") {
      if (range.lower) return std::nullopt;
      range.lower = c.Val;
      range.lowerInclusive = c.Op == ">=";
    } else if (c.Op == "<" || c.Op == "<=") {
      if (range.upper) return std::nullopt;
      range.upper = c.Val;
      range.upperInclusive = c.Op == "<=";
    } else {
      return std::nullopt;
    }
  }
  return range;
}

}  // namespace korvex
