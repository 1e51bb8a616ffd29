#include "sql/query/where_eval.h"

#include <deque>

#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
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

bool evalFoldEqual(std::string_view a, std::string_view b) {
  std::string x, y;
  return lowerUnicodeView(a, x) == lowerUnicodeView(b, y);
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

template <class T>
bool evalApplyOp(std::string_view op, const T& a, const T& b) {
  if (op == "=") return a == b;
  if (op == "!=") return a != b;
  if (op == "<") return a < b;
  if (op == "<=") return a <= b;
  if (op == ">") return a > b;
  if (op == ">=") return a >= b;
  return false;
}

// Two row values with a comparison operator: NULL never holds; numbers when both read as
// numbers; else their text forms byte by byte.
bool evalCompareValues(const Value& a, std::string_view op, const Value& b) {
  if (a.isNull() || b.isNull()) return false;
  std::optional<double> x = toFloatVal(a), y = toFloatVal(b);
  if (x && y) return evalApplyOp(op, *x, *y);
  std::string bufA, bufB;
  return evalApplyOp(op, evalTextForm(a, bufA), evalTextForm(b, bufB));
}

bool evalIn(const Value& v, const std::vector<std::string>& items) {
  if (v.isNull()) return false;
  std::string buf;
  std::string_view text = evalTextForm(v, buf);
  for (const std::string& item : items) {
    if (item == text) return true;
  }
  std::optional<double> num = toFloatVal(v);
  if (!num) return false;
  for (const std::string& item : items) {
    FloatText f = parseFloatText(item);
    if (f.status == FloatTextStatus::Ok && f.value == *num) return true;
  }
  return false;
}

bool evalBetween(const Value& v, const std::vector<std::string>& bounds) {
  if (bounds.size() != 2 || v.isNull()) return false;
  std::optional<double> num = toFloatVal(v);
  FloatText lo = parseFloatText(bounds[0]);
  FloatText hi = parseFloatText(bounds[1]);
  if (num && lo.status == FloatTextStatus::Ok && hi.status == FloatTextStatus::Ok) {
    return lo.value <= *num && *num <= hi.value;
  }
  std::string buf;
  std::string_view text = evalTextForm(v, buf);
  return text >= std::string_view(bounds[0]) && text <= std::string_view(bounds[1]);
}

bool evalLikeCond(const WhereCondition& c, const Value& v) {
  if (v.isNull()) return false;
  std::string buf;
  std::string_view text = evalTextForm(v, buf);
  if (c.Like) return c.Like->match(text);
  return LikeMatcher(c.Val, c.Esc, LikeRules::LoweredBytes).match(text);  // a condition built by hand
}

// "=" / "!=" under case folding; NULL on either side never equals.
bool evalEqualFold(const ColumnResolver& row, const WhereCondition& c, const Value& v) {
  if (v.isNull()) return false;
  std::string buf, valBuf;
  std::string_view rhs = c.Val;
  Value holder;
  if (c.ValIsCol) {
    const Value& r = evalResolve(row, c.Val, c.ValKnown, holder);
    if (r.isNull()) return false;
    rhs = evalTextForm(r, valBuf);
  }
  return evalFoldEqual(evalTextForm(v, buf), rhs);
}

// compareCondition with the literal's numeric reading already made.
bool evalCompareLiteral(const Value& v, std::string_view op, std::string_view literal,
                        std::optional<double> literalNumber) {
  if (v.isNull()) return false;
  if (literalNumber) {
    if (std::optional<double> x = toFloatVal(v)) return evalApplyOp(op, *x, *literalNumber);
  }
  std::string buf;
  return evalApplyOp(op, evalTextForm(v, buf), literal);
}

bool evalComparison(const ColumnResolver& row, const WhereCondition& c, const Value& v) {
  if (c.ValIsCol) {
    if (const Value* r = row.find(c.Val)) return evalCompareValues(v, c.Op, *r);
    if (c.ValKnown) return false;  // the column holds NULL in this row
  }
  if (c.ValNumberRead) return evalCompareLiteral(v, c.Op, c.Val, c.ValNumber);
  return compareCondition(v, c.Op, c.Val);
}

bool evalAnd(std::span<const WhereCondition> conds, const ColumnResolver& row, bool skipPlain) {
  for (const WhereCondition& c : conds) {
    if (skipPlain && isPlainEquality(c)) continue;
    if (!evalCondition(row, c)) return false;
  }
  return true;
}

// AND-runs closed by OrNext; the first run that holds decides.
bool evalOrGroups(std::span<const WhereCondition> conds, const ColumnResolver& row) {
  size_t start = 0;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (conds[i].OrNext || i + 1 == conds.size()) {
      if (evalAnd(conds.subspan(start, i + 1 - start), row, false)) return true;
      start = i + 1;
    }
  }
  return false;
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
  return hasOr ? evalOrGroups(conds, row) : evalAnd(conds, row, true);
}

bool matchConditionsAll(std::span<const WhereCondition> conds, bool hasOr, const ColumnResolver& row) {
  return hasOr ? evalOrGroups(conds, row) : evalAnd(conds, row, false);
}

bool evalCondition(const ColumnResolver& row, const WhereCondition& c) {
  if (!c.Sub.empty()) {
    bool r = matchConditionsAll(c.Sub, c.SubHasOr, row);
    return c.Negate ? !r : r;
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
  if (op == "IN") return evalIn(v, c.Vals);
  if (op == "NOT_IN") return !evalIn(v, c.Vals);
  if (op == "LIKE") return evalLikeCond(c, v);
  if (op == "NOT_LIKE") return !evalLikeCond(c, v);
  if (op == "BETWEEN") return evalBetween(v, c.Vals);
  if (op == "IS_NULL") return v.isNull();
  if (op == "IS_NOT_NULL") return !v.isNull();
  if (op == "TRUE") return isTruthyVal(v);
  if (op == "FALSE") return !isTruthyVal(v);
  if (c.CI && op == "=") return evalEqualFold(row, c, v);
  if (c.CI && op == "!=") return !evalEqualFold(row, c, v);
  return evalComparison(row, c, v);
}

bool compareCondition(const Value& v, std::string_view op, std::string_view literal) {
  if (v.isNull()) return false;
  return evalCompareLiteral(v, op, literal, condLiteralToFloat(literal));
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
  FloatReading x = toFloatExpr(a), y = toFloatExpr(b);
  if (x.numeric && y.numeric) {
    if (x.value < y.value) return -1;
    if (x.value > y.value) return 1;
    return 0;
  }
  int c = exprToString(a).compare(exprToString(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::optional<RangeSpec> rangeSpecFromConditions(std::span<const WhereCondition> conds) {
  if (conds.empty() || conds.size() > 2) return std::nullopt;
  auto usable = [](const WhereCondition& c) { return !c.CI && !c.OrNext && c.Sub.empty() && !c.ValIsCol; };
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
