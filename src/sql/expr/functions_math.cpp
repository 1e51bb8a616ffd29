// Numeric functions. Numbers are read as the operators read them (toFloatExpr); whole-number
// results become integers, clamped to the 64-bit range, and a NaN that would have to become an
// integer gives NULL. An integer argument that a function leaves whole (ABS, CEIL, FLOOR, ROUND to
// 0 digits) is computed on the integer itself, so that one beyond 2^53 keeps every digit.
#include <cmath>

#include "sql/expr/expr.h"
#include "sql/expr/functions_family.h"

namespace korvex::sqlfn {
namespace {

Value mathWhole(double d) {
  if (std::isnan(d)) return Value();
  return Value(clampToInt64(d));
}

}  // namespace

int64_t clampToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

Value abs(std::span<Value> a) {
  // An integer stays an integer, computed on itself so that it keeps every digit (the magnitude
  // of the least integer clamps to the greatest); every other number is a float.
  if (a[0].kind() == ValueKind::Int64) {
    int64_t i = a[0].int64();
    return Value(i >= 0 ? i : (i == INT64_MIN ? INT64_MAX : -i));
  }
  FloatReading f = toFloatExpr(a[0]);
  if (!f.numeric) return Value();
  if (a[0].kind() == ValueKind::Uint64) return mathWhole(std::fabs(f.value));
  return Value(std::fabs(f.value));
}

Value ceil(std::span<Value> a) {
  if (a[0].kind() == ValueKind::Int64) return a[0];  // already whole, and exact beyond 2^53
  FloatReading f = toFloatExpr(a[0]);
  if (!f.numeric) return Value();
  return mathWhole(std::ceil(f.value));
}

Value floor(std::span<Value> a) {
  if (a[0].kind() == ValueKind::Int64) return a[0];
  FloatReading f = toFloatExpr(a[0]);
  if (!f.numeric) return Value();
  return mathWhole(std::floor(f.value));
}

Value round(std::span<Value> a) {
  FloatReading f = toFloatExpr(a[0]);
  if (!f.numeric) return Value();
  int64_t digits = 0;
  if (a.size() > 1) {
    FloatReading d = toFloatExpr(a[1]);
    if (d.numeric) digits = clampToInt64(d.value);
  }
  if (digits == 0 && a[0].kind() == ValueKind::Int64) return a[0];  // whole already, every digit kept
  // Beyond ±400 digits every finite number rounds to itself (or to 0): the scale would be an
  // infinity or zero, and x * scale / scale would be NaN.
  double result;
  if (digits > 400) {
    result = f.value;
  } else if (digits < -400) {
    result = std::isfinite(f.value) ? 0.0 : f.value;
  } else {
    double scale = std::pow(10.0, static_cast<double>(digits));
    double scaled = f.value * scale;
    if (!std::isfinite(scaled) && std::isfinite(f.value)) {
      result = f.value;
    } else if (scale == 0) {
      result = std::isfinite(f.value) ? 0.0 : f.value;
    } else {
      result = std::round(scaled) / scale;
    }
  }
  if (digits > 0) return Value(result);
  return mathWhole(std::trunc(result));
}

Value sqrt(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  double x = toFloatExpr(a[0]).value;  // unreadable text counts as 0
  if (x < 0) return Value();
  return Value(std::sqrt(x));
}

Value mod(std::span<Value> a) {
  if (a[0].isNull() || a[1].isNull()) return Value();
  double x = toFloatExpr(a[0]).value, y = toFloatExpr(a[1]).value;
  if (y == 0) return Value();
  return Value(std::fmod(x, y));
}

Value pow(std::span<Value> a) {
  if (a[0].isNull() || a[1].isNull()) return Value();
  return Value(std::pow(toFloatExpr(a[0]).value, toFloatExpr(a[1]).value));
}

}  // namespace korvex::sqlfn
