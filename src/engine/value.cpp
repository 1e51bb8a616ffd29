/*
 * Converts engine values to signed integers or floats and renders their default text. toInt64 and
 * toFloat64 branch on the kind, trim and parse texts, and turn failures and other kinds into 0.
 * Floats reach integers only through valueTruncate. defaultText hands text back as it is and
 * builds every other kind through appendDefaultText.
 */
#include "engine/value.h"

#include <cmath>
#include <limits>

#include "base/gofmt.h"

namespace korvex {
namespace {

// Truncation toward zero with the out-of-range cases pinned down: NaN gives 0 and values beyond
// the integer range clamp to its limits (a plain cast would be undefined there).
int64_t valueTruncate(double d) {
  if (std::isnan(d)) return 0;
  // 9223372036854775808.0 is 2^63. The int64 maximum itself rounds up to 2^63 as a double, so >=
  // is needed to keep the cast below in range.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

int64_t toInt64(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return v.int64();
    case ValueKind::Float64:
      return valueTruncate(v.float64());
    case ValueKind::Text: {
      std::string_view t = trimWhiteSpace(v.text());
      // The integer reading is tried first so that "9007199254740993" stays exact instead of
      // rounding through a double.
      if (auto i = parseInt64Text(t)) return *i;
      if (auto d = parseFloat64Text(t)) return valueTruncate(*d);
      return 0;
    }
    default:
      return 0;
  }
}

double toFloat64(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return static_cast<double>(v.int64());
    case ValueKind::Float64:
      return v.float64();
    case ValueKind::Text:
      return parseFloat64Text(trimWhiteSpace(v.text())).value_or(0.0);
    default:
      return 0;
  }
}

void appendDefaultText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null:
      out += "<nil>";
      return;
    case ValueKind::Int64:
      appendSigned(out, v.int64());
      return;
    case ValueKind::Uint64:
      appendUnsigned(out, v.uint64());
      return;
    case ValueKind::Float64:
      appendFloatV(out, v.float64());
      return;
    case ValueKind::Bool:
      out += v.boolean() ? "true" : "false";
      return;
    case ValueKind::Text:
      out += v.text();
      return;
  }
}

std::string defaultText(const Value& v) {
  if (v.isText()) return v.text();
  std::string out;
  appendDefaultText(out, v);
  return out;
}

}  // namespace korvex
