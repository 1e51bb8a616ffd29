/*
 * Numeric readings of values and an exact order between them. exactNumberOf turns each value kind
 * into an ExactNumber, and a text is read as an integer first and as a float only after that
 * fails. compareExactNumbers orders two readings, and it goes through exactCompareIntFloat when
 * one is an integer and the other a float, so integers beyond 2^53 are never rounded.
 */
#include "engine/exact_number.h"

#include <cmath>
#include <limits>

namespace korvex {
namespace {

// An integer against a float, exactly: the float's whole part decides unless it equals the
// integer, and then its fraction does.
std::partial_ordering exactCompareIntFloat(int64_t i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  // 2^63 is above every int64, so a float at or past it is always greater.
  if (d >= 0x1p63) return std::partial_ordering::less;
  // -2^63 is INT64_MIN itself, so the integer is greater only for floats strictly below it.
  if (d < -0x1p63) return std::partial_ordering::greater;
  const double whole = std::trunc(d);
  const auto w = static_cast<int64_t>(whole);  // in range: |whole| < 2^63 or whole == -2^63
  if (i != w) return i < w ? std::partial_ordering::less : std::partial_ordering::greater;
  // For example, i=3 and d=3.5 have whole parts that tie, and the fraction makes 3 the lesser.
  if (d > whole) return std::partial_ordering::less;
  if (d < whole) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

}  // namespace

ExactNumber ExactNumber::ofUint(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return ofInt(static_cast<int64_t>(v));
  return ofFloat(static_cast<double>(v));
}

std::partial_ordering compareExactNumbers(const ExactNumber& a, const ExactNumber& b) {
  if (a.isInt && b.isInt) return a.i <=> b.i;
  if (a.isInt) return exactCompareIntFloat(a.i, b.f);
  // The arguments are swapped for the helper, and 0 <=> flips its result back to a-versus-b.
  if (b.isInt) return 0 <=> exactCompareIntFloat(b.i, a.f);
  return a.f <=> b.f;
}

std::optional<ExactNumber> exactNumberOfText(std::string_view text) {
  if (std::optional<int64_t> i = parseInt64Text(text)) return ExactNumber::ofInt(*i);
  if (std::optional<double> d = parseFloat64Text(text)) return ExactNumber::ofFloat(*d);
  return std::nullopt;
}

std::optional<ExactNumber> exactNumberOf(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64: return ExactNumber::ofInt(v.int64());
    case ValueKind::Uint64: return ExactNumber::ofUint(v.uint64());
    case ValueKind::Float64: return ExactNumber::ofFloat(v.float64());
    case ValueKind::Bool: return ExactNumber::ofInt(v.boolean() ? 1 : 0);
    case ValueKind::Text: return exactNumberOfText(v.text());
    default: return std::nullopt;
  }
}

}  // namespace korvex
