// Value coercion, row validation, default values and the shared value comparisons (coerce.h), and
// the filling of column defaults, which may draw from a sequence (Database::applyColumnDefaults).
#include "engine/coerce.h"

#include <cmath>
#include <ctime>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/exact_number.h"
#include "engine/sequence.h"

namespace korvex {
namespace {

// 2^63 as a double, which is exact. A float in [-2^63, 2^63) fits in int64, and 2^63 itself is one
// past INT64_MAX and is refused.
constexpr double kCoerceTwoTo63 = 9223372036854775808.0;

// Only ASCII letters lower-case to the letters of the words compared here, so folding ASCII
// matches what a full Unicode lower-casing would.
bool coerceIsAnyOf(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (equalFoldAscii(s, w)) return true;
  }
  return false;
}

// Drops every rune the decoder marks as a space. Bytes that do not decode (kRuneError) are kept,
// advancing by the width the decoder reports.
std::string coerceRemoveSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s, i);
    if (!(d.rune != kRuneError && isSpaceRune(d.rune))) out.append(s.substr(i, static_cast<size_t>(d.width)));
    i += static_cast<size_t>(d.width);
  }
  return out;
}

// Whether a text has the shape of a decimal number (sign, digits with at most one point, an
// optional exponent), so that a failed read can be told apart as out of range.
bool coerceLooksDecimal(std::string_view s) {
  // For example, "-1.5e+300", "1." and ".5" pass, while ".", "1e" and "1e5x" fail.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (s[i] >= '0' && s[i] <= '9') {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

Error coerceKindError(const Column& column, std::string_view type, const Value& v) {
  return errorf("column {} is {}, got {}", formatQ(column.Name), type, valueKindName(v));
}

Error coerceTextError(const Column& column, std::string_view type, std::string_view text) {
  return errorf("column {} is {}, got {}", formatQ(column.Name), type, formatQ(text));
}

// Equality within one kind only: Int64 5 and Float64 5.0 are unequal here, and a NaN never equals
// itself.
bool coerceSameKindEqual(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Int64: return a.int64() == b.int64();
    case ValueKind::Uint64: return a.uint64() == b.uint64();
    case ValueKind::Float64: return a.float64() == b.float64();
    case ValueKind::Bool: return a.boolean() == b.boolean();
    case ValueKind::Text: return a.text() == b.text();
  }
  return false;
}

// The column that a row key names: the column of exactly that name, else the last column whose
// name is equal ignoring case.
const Column* coerceFindColumn(const TableSchema& schema, std::string_view key) {
  // An exact match is tried over all columns first, so a case-insensitive match cannot hide it.
  for (const Column& c : schema.Columns) {
    if (c.Name == key) return &c;
  }
  std::string lower = toLowerUnicode(key);
  const Column* found = nullptr;
  // There is no break: with columns "Id" and "ID", the key "id" finds "ID", the later one.
  for (const Column& c : schema.Columns) {
    if (toLowerUnicode(c.Name) == lower) found = &c;
  }
  return found;
}

}  // namespace

std::string_view valueKindName(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "<nil>";
    case ValueKind::Int64: return "int64";
    case ValueKind::Uint64: return "uint64";
    case ValueKind::Float64: return "float64";
    case ValueKind::Bool: return "bool";
    case ValueKind::Text: return "string";
  }
  return "<nil>";
}

// Converts v to the column's declared type. Null passes unchanged, and a column type other than
// the four known ones accepts any value as it is.
Status coerceValueInPlace(Value& v, const Column& column) {
  if (v.isNull()) return {};
  const std::string& type = column.Type;
  if (type == kTypeInt) {
    switch (v.kind()) {
      case ValueKind::Int64:
        return {};
      case ValueKind::Uint64:
        v = static_cast<int64_t>(v.uint64());
        return {};
      case ValueKind::Bool:
        v = int64_t{v.boolean() ? 1 : 0};
        return {};
      case ValueKind::Float64: {
        double f = v.float64();
        // The negated range test also refuses NaN. 3.0 becomes 3, while 3.5 and 1e19 fail.
        if (!(f >= -kCoerceTwoTo63 && f < kCoerceTwoTo63) || std::trunc(f) != f) {
          return fail(errorf("column {} is INT, got float {}", formatQ(column.Name), formatFloatV(f)));
        }
        v = static_cast<int64_t>(f);
        return {};
      }
      case ValueKind::Text: {
        // Surrounding white space is trimmed before parsing, but the error message shows the
        // untrimmed text.
        auto n = parseInt64Text(trimWhiteSpace(v.text()));
        if (!n) return fail(coerceTextError(column, "INT", v.text()));
        v = *n;
        return {};
      }
      default:
        return fail(coerceKindError(column, "INT", v));
    }
  }
  if (type == kTypeFloat) {
    // Only Float64, Int64 and Text are accepted. Uint64 and Bool fall to the default and are
    // refused, unlike in the INT case.
    switch (v.kind()) {
      case ValueKind::Float64:
        return {};
      case ValueKind::Int64:
        v = static_cast<double>(v.int64());
        return {};
      case ValueKind::Text: {
        auto d = parseFloat64Text(trimWhiteSpace(v.text()));
        if (!d) return fail(coerceTextError(column, "FLOAT", v.text()));
        v = *d;
        return {};
      }
      default:
        return fail(coerceKindError(column, "FLOAT", v));
    }
  }
  if (type == kTypeBool) {
    switch (v.kind()) {
      case ValueKind::Bool:
        return {};
      case ValueKind::Int64:
        v = v.int64() != 0;
        return {};
      case ValueKind::Float64:
        v = v.float64() != 0;  // NaN is not 0
        return {};
      case ValueKind::Text: {
        std::string_view t = trimWhiteSpace(v.text());
        // The match is case-insensitive after trimming: "YES" and " t " become true, while "on" is
        // refused.
        if (coerceIsAnyOf(t, {"t", "y", "1", "yes", "true"})) {
          v = true;
        } else if (coerceIsAnyOf(t, {"f", "n", "0", "no", "false"})) {
          v = false;
        } else {
          return fail(coerceTextError(column, "BOOL", v.text()));
        }
        return {};
      }
      default:
        return fail(coerceKindError(column, "BOOL", v));
    }
  }
  if (type == kTypeText) {
    // Any non-text value becomes its default text form, so a TEXT column never fails coercion.
    if (!v.isText()) v = defaultText(v);
    return {};
  }
  return {};
}

Result<Value> coerceValueToColumn(const Value& v, const Column& column) {
  Value out = v;
  KVX_TRY(coerceValueInPlace(out, column));
  return out;
}

// Every entry is coerced in place, so entries before a failing one stay converted. NOT NULL is
// checked only when requireNotNull is set, and auto-increment columns are exempt from it.
Status validateRowAgainstSchema(Row& row, bool requireNotNull, std::string_view tableName,
                                const TableSchema& schema) {
  for (Row::Entry& entry : row) {
    const Column* column = coerceFindColumn(schema, entry.name());
    if (column == nullptr) {
      return fail(errorf("unknown column {} for table {}", formatQ(entry.name()), formatQ(tableName)));
    }
    KVX_TRY(coerceValueInPlace(entry.value, *column));
  }
  if (!requireNotNull) return {};
  for (size_t i = 0; i < schema.Columns.size(); ++i) {
    const Column& column = schema.Columns[i];
    if (!column.NotNull || column.AutoInc) continue;
    const Value* v = row.get(column.Name, i);
    if (v == nullptr || v->isNull()) return fail(errorf("column {} cannot be null", formatQ(column.Name)));
  }
  return {};
}

std::optional<Value> evalFunctionalDefault(std::string_view text) {
  return evalFunctionalDefaultAt(text, std::chrono::system_clock::now());
}

std::optional<Value> evalFunctionalDefaultAt(std::string_view text, std::chrono::system_clock::time_point now) {
  std::string_view s = trimWhiteSpace(text);
  while (s.size() > 1 && s.front() == '(' && s.back() == ')') s = trimWhiteSpace(s.substr(1, s.size() - 2));
  // Spaces are removed and letters are upper-cased, so "now ( )" and "Current_Timestamp" both
  // match below.
  std::string word = toUpperUnicode(coerceRemoveSpaces(s));

  enum class Form { None, DateTime, Date, Time } form = Form::None;
  if (word == "NOW()" || word == "CURRENT_TIMESTAMP" || word == "DATETIME('NOW')" || word == "DATETIME(\"NOW\")") {
    form = Form::DateTime;
  } else if (word == "CURRENT_DATE" || word == "DATE('NOW')") {
    form = Form::Date;
  } else if (word == "CURRENT_TIME" || word == "TIME('NOW')") {
    form = Form::Time;
  }
  if (form == Form::None) return std::nullopt;

  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // Broken down in UTC, so CURRENT_DATE and CURRENT_TIME give the UTC date and time, not local
  // ones.
  gmtime_r(&t, &tm);
  std::string date = fmt::format("{:04d}-{:02d}-{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  std::string time = fmt::format("{:02d}:{:02d}:{:02d}", tm.tm_hour, tm.tm_min, tm.tm_sec);
  switch (form) {
    case Form::DateTime: return Value(date + " " + time);
    case Form::Date: return Value(std::move(date));
    default: return Value(std::move(time));
  }
}

// Unlike coerceValueInPlace, this never fails and does not trim numbers: text that cannot be
// parsed stays text. BOOL is true only for 1, t, on, yes or true, so "on" is true here though
// refused there, and anything else is false.
Value parseTypedValue(std::string_view text, std::string_view typeWord) {
  if (typeWord == kTypeInt) {
    if (auto n = parseInt64Text(text)) return Value(*n);
    return Value(text);
  }
  if (typeWord == kTypeFloat) {
    if (auto d = parseFloat64Text(text)) return Value(*d);
    return Value(text);
  }
  if (typeWord == kTypeBool) return Value(coerceIsAnyOf(trimWhiteSpace(text), {"1", "t", "on", "yes", "true"}));
  return Value(text);
}

Result<double> toFloat(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return static_cast<double>(v.int64());
    case ValueKind::Uint64: return static_cast<double>(v.uint64());
    case ValueKind::Bool: return v.boolean() ? 1.0 : 0.0;
    case ValueKind::Float64: return v.float64();
    case ValueKind::Text: {
      if (auto d = parseFloat64Text(v.text())) return *d;
      // A text with a decimal shape that still fails to parse is reported as out of range. Any
      // other text is reported as invalid syntax.
      return fail(errorf("strconv.ParseFloat: parsing {}: {}", formatQ(v.text()),
                         coerceLooksDecimal(v.text()) ? "value out of range" : "invalid syntax"));
    }
    default: return fail(Error("cannot convert"));
  }
}

// A row matches when every filter column is present and equal. Equal means the same kind and
// value, or else both values are numbers that compare exactly equal, or else their default texts
// are equal.
bool matchesWhere(const Row& row, const Row& filter) {
  for (const Row::Entry& want : filter) {
    const Value* have = row.get(want.name());
    // A filter column the row lacks fails the match, even when the filter asks for null.
    if (have == nullptr) return false;
    if (coerceSameKindEqual(*have, want.value)) continue;
    // NULL equals NULL only: its default text "<nil>" is also a text's, which is a value.
    if (have->isNull() || want.value.isNull()) return false;
    std::optional<ExactNumber> a = exactNumberOf(*have);
    std::optional<ExactNumber> b = exactNumberOf(want.value);
    if (a && b) {
      if (compareExactNumbers(*a, *b) == 0) continue;
      return false;
    }
    if (defaultText(*have) != defaultText(want.value)) return false;
  }
  return true;
}

// Fills only the columns that are absent from the row, so an explicit null is kept. The choices
// are tried in order: a "null" default leaves the column absent, nextval draws from a sequence, a
// time function gives the current time, and otherwise the default text is parsed as the column's
// type.
void Database::applyColumnDefaults(const Table& table, Row& row) {
  for (size_t i = 0; i < table.Schema.Columns.size(); ++i) {
    const Column& column = table.Schema.Columns[i];
    if (column.AutoInc || !column.Default || row.get(column.Name, i) != nullptr) continue;
    const std::string& text = *column.Default;
    if (equalFoldAscii(text, "null")) continue;
    if (std::string seq = SeqNameFromNextval(text); !seq.empty()) {
      // A sequence that cannot hand out a number leaves the column absent; NOT NULL decides.
      if (auto n = sequences_.NextVal(seq)) row.set(column.Name, Value(*n));
      continue;
    }
    if (auto now = evalFunctionalDefault(text)) {
      row.set(column.Name, std::move(*now));
      continue;
    }
    row.set(column.Name, parseTypedValue(text, column.Type));
  }
}

}  // namespace korvex
