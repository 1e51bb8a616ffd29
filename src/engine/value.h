// The engine's value: null, a signed or unsigned 64-bit integer, a 64-bit float, a boolean or text.
//
// Values sit in every row on every hot path, so the type is a plain tagged union (40 bytes): copies
// of the scalar kinds are a tag plus 8 bytes, and only text owns memory (short texts stay inside
// std::string's own buffer). Absent is not a value: a row simply has no entry for the column.
//
// Unsigned integers appear only as freshly assigned auto-increment values; numbers read back from
// storage are 64-bit floats, except integers beyond 2^53, which come back as exact 64-bit integers
// (row_codec.h). The numeric conversions below are the ones the index keys and the auto-increment
// counter use; they never fail (anything they cannot read becomes 0). Comparisons that must keep
// integers exact read values through exact_number.h.
#pragma once

#include <concepts>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/assert.h"
// The number readers and the trimming the conversions below use; callers of the engine reach
// them through this header too.
#include "base/text/numbers.h"
#include "base/text/trim.h"

namespace korvex {

enum class ValueKind : uint8_t { Null, Int64, Uint64, Float64, Bool, Text };

class Value {
 public:
  Value() noexcept : kind_(ValueKind::Null), bits_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}

  // Implicit from the C++ scalar it mirrors, so rows and tests read naturally (`Value v = 5;`).
  // Plain `char` is excluded: a character is not meant to become a number by accident.
  template <class T>
    requires(std::signed_integral<T> && !std::same_as<T, char>)
  Value(T v) noexcept : kind_(ValueKind::Int64), i_(static_cast<int64_t>(v)) {}
  template <class T>
    requires(std::unsigned_integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T v) noexcept : kind_(ValueKind::Uint64), u_(static_cast<uint64_t>(v)) {}
  template <class T>
    requires std::floating_point<T>
  Value(T v) noexcept : kind_(ValueKind::Float64), d_(static_cast<double>(v)) {}
  template <class T>
    requires std::same_as<T, bool>
  Value(T v) noexcept : kind_(ValueKind::Bool), bits_(0) {
    b_ = v;  // the other payload bytes stay zero, so raw copies never read indeterminate bytes
  }
  Value(std::string v) noexcept : kind_(ValueKind::Text) { new (&s_) std::string(std::move(v)); }
  Value(std::string_view v) : kind_(ValueKind::Text) { new (&s_) std::string(v); }
  Value(const char* v) : Value(std::string_view(v)) {}

  Value(const Value& o) : kind_(o.kind_) {
    if (o.kind_ == ValueKind::Text) {
      new (&s_) std::string(o.s_);
    } else {
      bits_ = o.bits_;
    }
  }
  Value(Value&& o) noexcept : kind_(o.kind_) {
    if (o.kind_ == ValueKind::Text) {
      new (&s_) std::string(std::move(o.s_));
    } else {
      bits_ = o.bits_;
    }
  }
  Value& operator=(const Value& o) {
    if (this == &o) return *this;
    if (kind_ == ValueKind::Text && o.kind_ == ValueKind::Text) {
      s_ = o.s_;  // reuses this text's buffer
      return *this;
    }
    Value copy(o);
    return *this = std::move(copy);
  }
  Value& operator=(Value&& o) noexcept {
    if (this == &o) return *this;
    if (kind_ == ValueKind::Text && o.kind_ == ValueKind::Text) {
      s_ = std::move(o.s_);
      return *this;
    }
    destroyText();
    kind_ = o.kind_;
    if (o.kind_ == ValueKind::Text) {
      new (&s_) std::string(std::move(o.s_));
    } else {
      bits_ = o.bits_;
    }
    return *this;
  }
  ~Value() { destroyText(); }

  ValueKind kind() const { return kind_; }
  bool isNull() const { return kind_ == ValueKind::Null; }
  bool isText() const { return kind_ == ValueKind::Text; }

  // Payload accessors; each requires the matching kind (reading another kind's payload is a bug:
  // a number would come out of a text's pointer bits).
  int64_t int64() const {
    KORVEX_ASSERT(kind_ == ValueKind::Int64, "Value::int64 of a value of another kind");
    return i_;
  }
  uint64_t uint64() const {
    KORVEX_ASSERT(kind_ == ValueKind::Uint64, "Value::uint64 of a value of another kind");
    return u_;
  }
  double float64() const {
    KORVEX_ASSERT(kind_ == ValueKind::Float64, "Value::float64 of a value of another kind");
    return d_;
  }
  bool boolean() const {
    KORVEX_ASSERT(kind_ == ValueKind::Bool, "Value::boolean of a value of another kind");
    return b_;
  }
  const std::string& text() const {
    KORVEX_ASSERT(kind_ == ValueKind::Text, "Value::text of a value of another kind");
    return s_;
  }

 private:
  void destroyText() noexcept {
    if (kind_ == ValueKind::Text) s_.~basic_string();
  }

  ValueKind kind_;
  union {
    uint64_t bits_;  // the scalar payload as raw bits, for copying without a branch per kind
    int64_t i_;
    uint64_t u_;
    double d_;
    bool b_;
    std::string s_;
  };
};

// The default text form, as "%v" prints a value: text unchanged, integers in decimal, "true" /
// "false", floats in the shortest text that reads back to the same number (exponent form such as
// 1e+06 or 1.5e-05 when the decimal exponent is below -4 or at least 6; "NaN", "+Inf", "-Inf"),
// null as "<nil>". Row key texts are made of it, so the same number has different key texts as
// an integer (1000000) and as a float (1e+06).
void appendDefaultText(std::string& out, const Value& v);
std::string defaultText(const Value& v);

// Signed 64-bit integer of a value: an integer is itself; a float is truncated toward zero (NaN
// gives 0 and values beyond the integer range give the nearest limit, so the result is always
// defined and keeps the order of the floats); a text is trimmed and read as a decimal integer, or
// else as a float and truncated, or else 0. Null, booleans and unsigned integers give 0.
int64_t toInt64(const Value& v);

// 64-bit float of a value: a signed integer as a float, a float itself, a trimmed text read as a
// float (0 when it is not one or lies beyond the float range). Null, booleans and unsigned
// integers give 0.
double toFloat64(const Value& v);

}  // namespace korvex
