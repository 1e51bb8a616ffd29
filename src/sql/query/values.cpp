#include "sql/query/values.h"

#include <unordered_set>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/expr/float_text.h"

namespace korvex {
namespace {

// The de-duplication key of a row: each value's text form with its length in front, so that no
// two different sequences of texts share a key (the texts "a b" + "c" and "a" + "b c" stay apart),
// and NULL marked apart from the text "<nil>".
std::string valuesRowKey(const ResultRow& row) {
  std::string key;
  std::string text;
  for (const Value& v : row) {
    if (v.isNull()) {
      key += "N;";
      continue;
    }
    text.clear();
    appendDefaultText(text, v);
    key += std::to_string(text.size());
    key.push_back(':');
    key += text;
  }
  return key;
}

}  // namespace

std::string valueText(const Value& v) { return defaultText(v); }

std::optional<double> toFloatVal(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return static_cast<double>(v.int64());
    case ValueKind::Uint64:
      return static_cast<double>(v.uint64());
    case ValueKind::Float64:
      return v.float64();
    case ValueKind::Bool:
      return v.boolean() ? 1.0 : 0.0;
    case ValueKind::Text: {
      FloatText f = parseFloatText(v.text());
      if (f.status != FloatTextStatus::Ok) return std::nullopt;
      return f.value;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> condLiteralToFloat(std::string_view text) {
  FloatText f = parseFloatText(text);
  if (f.status == FloatTextStatus::Ok) return f.value;
  std::string_view t = trimWhiteSpace(text);
  if (equalFoldAscii(t, "true")) return 1.0;
  if (equalFoldAscii(t, "false")) return 0.0;
  return std::nullopt;
}

std::optional<ExactNumber> toNumberVal(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return ExactNumber::ofInt(v.int64());
    case ValueKind::Uint64:
      return ExactNumber::ofUint(v.uint64());
    case ValueKind::Text:
      if (std::optional<int64_t> i = parseInt64Text(v.text())) return ExactNumber::ofInt(*i);
      [[fallthrough]];
    default: {
      std::optional<double> d = toFloatVal(v);
      if (!d) return std::nullopt;
      return ExactNumber::ofFloat(*d);
    }
  }
}

std::optional<ExactNumber> condLiteralToNumber(std::string_view text) {
  if (std::optional<int64_t> i = parseInt64Text(text)) return ExactNumber::ofInt(*i);
  std::optional<double> d = condLiteralToFloat(text);
  if (!d) return std::nullopt;
  return ExactNumber::ofFloat(*d);
}

int compareValues(const Value& a, const Value& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
  std::optional<ExactNumber> x = toNumberVal(a);
  std::optional<ExactNumber> y = x ? toNumberVal(b) : std::nullopt;
  if (x && y) {
    std::partial_ordering c = compareExactNumbers(*x, *y);
    if (c < 0) return -1;
    if (c > 0) return 1;
    return 0;  // equal, or a NaN
  }
  if (a.isText() && b.isText()) {
    int c = a.text().compare(b.text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  int c = defaultText(a).compare(defaultText(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareRows(const ResultRow& a, const ResultRow& b, std::span<const SortKey> keys) {
  static const Value kNull;
  for (const SortKey& k : keys) {
    const Value& x = k.idx < a.size() ? a[k.idx] : kNull;
    const Value& y = k.idx < b.size() ? b[k.idx] : kNull;
    int c = compareValues(x, y);
    if (c != 0) return k.desc ? -c : c;
  }
  return 0;
}

std::vector<ResultRow> deduplicateRows(std::vector<ResultRow> rows) {
  std::unordered_set<std::string> seen;
  seen.reserve(rows.size());
  std::vector<ResultRow> out;
  out.reserve(rows.size());
  for (ResultRow& row : rows) {
    if (seen.insert(valuesRowKey(row)).second) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace korvex
