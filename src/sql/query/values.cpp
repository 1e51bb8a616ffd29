/*
 * Gives result values their numeric readings, their order and their identity as keys.
 * compareValues and compareRows order values on the exact readings of toNumberVal, falling back to
 * text forms. For keys, keyCellOf reduces a value to one cell so that values with equal text forms
 * meet without being printed. Integers, unsigned values within the signed range, whole floats
 * below 1e6 and texts spelling these all become Int cells. valuesKeyHash and sameKeyValues extend
 * cells to rows, and deduplicateRows uses them through a set of row positions.
 */
#include "sql/query/values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/gofmt.h"

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/trim.h"
#include "sql/expr/float_text.h"

namespace korvex {
namespace {

// A float is its own key as an integer when its text form spells one: whole, below 1e6 in
// magnitude (from there on the form has an exponent), and not -0.
constexpr double kPlainIntLimit = 1e6;

// The integer a text spells in the text form of integers: an optional '-', then digits without a
// leading zero ("0" alone); "-0" is no integer's form.
std::optional<int64_t> valuesCanonicalInt(std::string_view t) {
  // Twenty bytes is the longest signed 64-bit integer with its sign. digits holds where the digits
  // start: 1 after a '-', else 0.
  if (t.empty() || t.size() > 20) return std::nullopt;
  const size_t digits = t[0] == '-' ? 1 : 0;
  if (digits == t.size()) return std::nullopt;
  // A leading zero is refused unless it is the lone "0": "007" and "-0" give none, while "0" gives
  // 0.
  if (t[digits] == '0' && (t.size() != digits + 1 || digits == 1)) return std::nullopt;
  for (size_t i = digits; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  // The bytes are checked above; the value's range is left to parseInt64Text.
  return parseInt64Text(t);
}

// The digits of an unsigned integer beyond the signed range (what no signed integer spells).
std::optional<uint64_t> valuesCanonicalUint(std::string_view t) {
  // Only 19 or 20 digits, with no sign and no leading zero, can spell a value from 2^63 up to the
  // largest uint64. from_chars must consume every byte.
  if (t.size() != 19 && t.size() != 20) return std::nullopt;
  if (t[0] < '1' || t[0] > '9') return std::nullopt;
  uint64_t u = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), u);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  // Values inside the signed range belong to valuesCanonicalInt, so each text gets exactly one
  // cell kind.
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return u;
}

KeyCell valuesFloatCell(double f) {
  KeyCell cell;
  // 5.0 becomes Int 5, the same cell as the integer 5. 1e6 stays a float, and so does -0.0,
  // matching valuesCanonicalInt's refusal of "-0".
  if (f == std::trunc(f) && std::fabs(f) < kPlainIntLimit && !(f == 0 && std::signbit(f))) {
    cell.kind = KeyCell::Kind::Int;
    cell.i = static_cast<int64_t>(f);
    return cell;
  }
  // Every NaN is replaced by one quiet NaN, so all NaNs share their bits and thus one key.
  if (std::isnan(f)) f = std::numeric_limits<double>::quiet_NaN();
  cell.kind = KeyCell::Kind::Float;
  cell.floatBits = std::bit_cast<uint64_t>(f);
  return cell;
}

// A text that is some float's text form is that float's key; only texts that begin like a number
// are read at all.
std::optional<double> valuesFloatForm(std::string_view t) {
  if (t.empty()) return std::nullopt;
  const char c = t[0];
  // The leading-byte check keeps parseFloatText off texts that cannot start a number.
  if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'N' || c == '.')) return std::nullopt;
  FloatText f = parseFloatText(t);
  if (f.status != FloatTextStatus::Ok) return std::nullopt;
  // Only a text that prints back to itself counts: "1e+06" becomes a float cell, while "1.50"
  // (which prints as 1.5) stays text.
  if (formatFloatV(f.value) != t) return std::nullopt;
  return f.value;
}

// Folds v into h with a fixed constant and shifts of h, so the order of the values enters the
// result.
size_t valuesMix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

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
      // The text is read whole by parseFloatText; any status other than Ok gives none.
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
  // The float reading comes first; only texts it refuses are trimmed and tried as true or false.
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
      // Text is read as an integer first, so a digit run such as 9007199254740993 keeps its exact
      // value; any other text falls through to the float reading.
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
  // NULL sorts below every value and equals only NULL.
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? -1 : 1);
  std::optional<ExactNumber> x = toNumberVal(a);
  // b is read only when a has a reading.
  std::optional<ExactNumber> y = x ? toNumberVal(b) : std::nullopt;
  // Int 10 against the text 9 compares as numbers and gives 1, even though their texts would put
  // 10 first.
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
  // Mixed kinds without two readings fall back to text forms: the text abc against the integer 5
  // compares "abc" with "5" and gives 1.
  int c = defaultText(a).compare(defaultText(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compareRows(const ResultRow& a, const ResultRow& b, std::span<const SortKey> keys) {
  static const Value kNull;
  for (const SortKey& k : keys) {
    // A key past a row's end reads kNull, so a shorter row compares as if padded with it.
    const Value& x = k.idx < a.size() ? a[k.idx] : kNull;
    const Value& y = k.idx < b.size() ? b[k.idx] : kNull;
    int c = compareValues(x, y);
    // desc negates the first non-zero result; later keys are not looked at.
    if (c != 0) return k.desc ? -c : c;
  }
  return 0;
}

KeyCell keyCellOf(const Value& v) {
  KeyCell cell;
  switch (v.kind()) {
    case ValueKind::Null:
      return cell;
    case ValueKind::Int64:
      cell.kind = KeyCell::Kind::Int;
      cell.i = v.int64();
      return cell;
    case ValueKind::Uint64:
      // An unsigned value within the signed range becomes an Int cell, the same key as the equal
      // signed integer.
      if (v.uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        cell.kind = KeyCell::Kind::Int;
        cell.i = static_cast<int64_t>(v.uint64());
      } else {
        // Beyond that range the top bit is always set, so the low 63 bits identify the value: 2^63
        // gives i 0.
        cell.kind = KeyCell::Kind::Uint;
        cell.i = static_cast<int64_t>(v.uint64() & ~(uint64_t{1} << 63));  // the bits below the top one
      }
      return cell;
    case ValueKind::Float64:
      return valuesFloatCell(v.float64());
    case ValueKind::Bool:
      // A boolean is the same key as the text true or false.
      cell.kind = KeyCell::Kind::Text;
      cell.text = v.boolean() ? "true" : "false";
      return cell;
    case ValueKind::Text: {
      const std::string& t = v.text();
      if (std::optional<int64_t> i = valuesCanonicalInt(t)) {
        cell.kind = KeyCell::Kind::Int;
        cell.i = *i;
        return cell;
      }
      if (std::optional<uint64_t> u = valuesCanonicalUint(t)) {
        cell.kind = KeyCell::Kind::Uint;
        cell.i = static_cast<int64_t>(*u & ~(uint64_t{1} << 63));
        return cell;
      }
      if (std::optional<double> f = valuesFloatForm(t)) return valuesFloatCell(*f);
      cell.kind = KeyCell::Kind::Text;
      // The cell views the value's own string, so it is valid only while v lives unchanged.
      cell.text = t;
      return cell;
    }
  }
  // Kinds not listed above get the Null cell.
  return cell;
}

size_t keyCellHash(const KeyCell& cell) {
  switch (cell.kind) {
    case KeyCell::Kind::Null: return 0x51ed270b2f5c1a3dULL;
    // Each kind hashes by its own formula, and equal cells always hash alike.
    case KeyCell::Kind::Int: return std::hash<int64_t>()(cell.i) * 0x9e3779b97f4a7c15ULL;
    case KeyCell::Kind::Uint: return ~std::hash<int64_t>()(cell.i);
    case KeyCell::Kind::Float: return std::hash<uint64_t>()(cell.floatBits);
    case KeyCell::Kind::Text: return std::hash<std::string_view>()(cell.text);
  }
  return 0;
}

size_t valuesKeyHash(std::span<const Value> values) {
  // The hash is seeded with the count and then mixed value by value, so both the length and the
  // order of the values enter it.
  size_t h = values.size();
  for (const Value& v : values) h = valuesMix(h, keyCellHash(keyCellOf(v)));
  return h;
}

bool sameKeyValues(std::span<const Value> a, std::span<const Value> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The defaulted == compares every field, and the text field by its content.
    if (!(keyCellOf(a[i]) == keyCellOf(b[i]))) return false;
  }
  return true;
}

std::vector<ResultRow> deduplicateRows(std::vector<ResultRow> rows) {
  std::vector<ResultRow> out;
  out.reserve(rows.size());
  // The kept rows by position, hashed and compared as keys.
  auto hash = [&out](size_t i) { return valuesKeyHash(out[i]); };
  auto equal = [&out](size_t x, size_t y) { return sameKeyValues(out[x], out[y]); };
  std::unordered_set<size_t, decltype(hash), decltype(equal)> seen(rows.size(), hash, equal);
  for (ResultRow& row : rows) {
    // The set holds positions in out rather than rows, so a row is pushed before it is looked up
    // and popped again when insert finds an equal one. Given (1, x) and then (1.0, x), only the
    // first is kept.
    out.push_back(std::move(row));
    if (!seen.insert(out.size() - 1).second) out.pop_back();
  }
  return out;
}

}  // namespace korvex
