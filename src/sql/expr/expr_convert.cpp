// The numeric reading, text and truth of expression values, and value lists.
#include <cmath>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/expr/expr.h"
#include "sql/expr/float_text.h"

namespace korvex {

// Underscores are allowed only where underscoresSeparateDigits accepts them, and are then dropped,
// so "1_000" reads as 1000. A syntax error yields an empty FloatText. A range error yields an
// infinity signed by a leading minus, so "1e999" gives +HUGE_VAL and "-1e999" gives -HUGE_VAL,
// both with Range status.
FloatText parseFloatText(std::string_view s) {
  std::string cleaned;
  if (s.find('_') != std::string_view::npos) {
    if (!underscoresSeparateDigits(s)) return {};
    cleaned.reserve(s.size());
    for (char c : s) {
      if (c != '_') cleaned.push_back(c);
    }
    // From here s views the copy, which lives until the function returns.
    s = cleaned;
  }
  std::expected<double, NumberTextError> v = readFloat64Text(s);
  if (v) return {*v, FloatTextStatus::Ok};
  if (v.error() == NumberTextError::Syntax) return {};
  return {s.starts_with('-') ? -HUGE_VAL : HUGE_VAL, FloatTextStatus::Range};
}

// Unsigned integers above 2^53 round to the nearest double. For text only an Ok status counts as
// numeric, but the value is passed on either way, which is how an out-of-range text carries its
// infinity.
FloatReading toFloatExpr(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return {v.boolean() ? 1.0 : 0.0, true};
    case ValueKind::Int64:
      return {static_cast<double>(v.int64()), true};
    case ValueKind::Uint64:
      return {static_cast<double>(v.uint64()), true};
    case ValueKind::Float64:
      return {v.float64(), true};
    case ValueKind::Text: {
      FloatText f = parseFloatText(trimWhiteSpace(v.text()));
      return {f.value, f.status == FloatTextStatus::Ok};
    }
    default:
      return {0, false};
  }
}

// Integer text is tried first, so "9007199254740993" stays that integer instead of rounding to
// 9007199254740992, and any other readable text becomes a float. Booleans and floats take the
// default branch and come out as floats (true as 1.0). NULL and unreadable values give none.
std::optional<ExactNumber> toExactNumberExpr(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return ExactNumber::ofInt(v.int64());
    case ValueKind::Uint64:
      return ExactNumber::ofUint(v.uint64());
    case ValueKind::Text: {
      std::string_view t = trimWhiteSpace(v.text());
      if (std::optional<int64_t> i = parseInt64Text(t)) return ExactNumber::ofInt(*i);
      FloatText f = parseFloatText(t);
      if (f.status != FloatTextStatus::Ok) return std::nullopt;
      return ExactNumber::ofFloat(f.value);
    }
    default: {
      FloatReading f = toFloatExpr(v);
      if (!f.numeric) return std::nullopt;
      return ExactNumber::ofFloat(f.value);
    }
  }
}

// The range test is a negated conjunction so that NaN, which fails every comparison, is rejected.
// 2^63 itself is excluded because INT64_MAX is one less. Infinities pass the trunc test and are
// stopped by the range test.
std::optional<int64_t> exactIntegerOf(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return v.int64();
    case ValueKind::Uint64:
      if (v.uint64() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(v.uint64());
    case ValueKind::Float64: {
      double d = v.float64();
      if (std::trunc(d) != d || !(d >= -0x1p63 && d < 0x1p63)) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

// NULL appends nothing, so a NULL operand adds an empty text. Floats go through the plain-decimal
// writer and everything else through its default text.
void appendExprString(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return;
    case ValueKind::Float64:
      appendFloatPlain(out, v.float64());
      return;
    default:
      appendDefaultText(out, v);
      return;
  }
}

std::string exprToString(const Value& v) {
  // Text is copied out directly, without the append path.
  if (v.isText()) return v.text();
  std::string out;
  appendExprString(out, v);
  return out;
}

bool exprTruthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      return false;
    case ValueKind::Bool:
      return v.boolean();
    case ValueKind::Int64:
      return v.int64() != 0;
    case ValueKind::Uint64:
      return v.uint64() != 0;
    case ValueKind::Float64:
      return v.float64() != 0;  // NaN is non-zero
    case ValueKind::Text: {
      const std::string& t = v.text();
      // The text is not trimmed, so " 0" and "no" are both true.
      return !(t.empty() || t == "0" || equalFoldAscii(t, "false"));
    }
  }
  // Reached only for a kind that no case names; such values are true.
  return true;
}

// An infinite float counts, since trunc leaves it unchanged; NaN does not, because it never equals
// itself.
bool isIntegerLike(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
    case ValueKind::Uint64:
      return true;
    case ValueKind::Float64:
      return std::trunc(v.float64()) == v.float64();
    default:
      return false;
  }
}

// Every leading and trailing brace is stripped and the rest is split at each comma, with no
// quoting. So "{1, x}" gives [1, "x"], "{}" gives no elements, and "{1,,2}" gives 1, the empty
// text and 2.
ValueList toPgAnyArray(const Value& v) {
  if (v.isNull()) return {};
  if (!v.isText()) return {v};
  std::string_view s = trimWhiteSpace(v.text());
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  if (s.empty()) return {};
  ValueList out;
  while (true) {
    size_t comma = s.find(',');
    std::string_view piece = trimWhiteSpace(s.substr(0, comma));
    if (auto i = parseInt64Text(piece)) {
      out.emplace_back(*i);
    } else {
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// The value's number and text are computed once. An element matches when both read as equal
// numbers, or when its text equals the value's text; the text test also runs after a numeric
// mismatch. Example: 3 against ["3.0"] matches numerically, and "x" against ["x"] matches by text.
bool listContains(const ValueList& vals, const Value& v) {
  if (v.isNull()) return false;
  std::optional<ExactNumber> num = toExactNumberExpr(v);
  std::string text = exprToString(v);
  for (const Value& e : vals) {
    if (e.isNull()) continue;
    if (num) {
      std::optional<ExactNumber> en = toExactNumberExpr(e);
      if (en && compareExactNumbers(*en, *num) == 0) return true;
    }
    if (e.isText() ? e.text() == text : exprToString(e) == text) return true;
  }
  return false;
}

// Elements are joined by single spaces through appendDefaultText, so floats here take their
// default text rather than the plain decimal of exprToString.
std::string valueListText(const ValueList& vals) {
  std::string out = "{[";
  for (size_t i = 0; i < vals.size(); ++i) {
    if (i > 0) out.push_back(' ');
    appendDefaultText(out, vals[i]);
  }
  out += "]}";
  return out;
}

// One function-local static, built on first use. Its lookups always miss, and catalogCall keeps
// the base class answer of none.
const ColumnResolver& noColumns() {
  struct NoColumns final : ColumnResolver {
    const Value* find(std::string_view) const override { return nullptr; }
  };
  static const NoColumns kNone;
  return kNone;
}

}  // namespace korvex
