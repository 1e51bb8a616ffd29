// Text forms of numbers and strings that our files and replies share with the system's earlier
// implementation, byte for byte: the float forms and `%v` of plain values. The `%q` quoting and
// the UTF-8 rule they rely on live in base/text and come along with this header.
//
// Every float form is built from the shortest round-trip decimal digits (std::to_chars), then laid
// out by the rules of the form: callers pick the form by name, never by format flags.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace korvex {

// ---- floats ----

// JSON number form: shortest digits, plain decimal unless |v| < 1e-6 or |v| >= 1e21, where the
// exponent form drops a leading exponent zero ("1e-7", "1.5e-7", "1e+21"); integral values have no
// fraction ("5", "-0"). Returns false and appends nothing for NaN and the infinities, which JSON
// cannot hold.
bool appendFloatJson(std::string& out, double v);

// The error text for a float JSON refuses: "json: unsupported value: NaN" (or +Inf / -Inf).
std::string unsupportedFloatText(double v);

// `%v` form (also strconv's 'g' with shortest precision): shortest digits, exponent form when the
// decimal exponent is < -4 or >= 6, with at least two exponent digits ("1e+06", "1.5e-05",
// "123456", "1.23456789e+08"); "NaN", "+Inf", "-Inf".
void appendFloatV(std::string& out, double v);
std::string formatFloatV(double v);

// Plain decimal form, never an exponent: shortest digits written out in full
// (1e21 -> "1000000000000000000000", 1.5e-7 -> "0.00000015"); "NaN", "+Inf", "-Inf".
void appendFloatPlain(std::string& out, double v);
std::string formatFloatPlain(double v);

// ---- %v of plain values ----

void appendV(std::string& out, std::string_view s);
inline void appendV(std::string& out, const char* s) { appendV(out, std::string_view(s)); }
void appendV(std::string& out, bool b);
void appendV(std::string& out, double v);
void appendV(std::string& out, std::nullptr_t);  // "<nil>"
void appendSigned(std::string& out, int64_t v);
void appendUnsigned(std::string& out, uint64_t v);

template <std::signed_integral T>
  requires(!std::same_as<T, char>)
void appendV(std::string& out, T v) {
  appendSigned(out, static_cast<int64_t>(v));
}
template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
void appendV(std::string& out, T v) {
  appendUnsigned(out, static_cast<uint64_t>(v));
}

template <class T>
std::string formatV(const T& v) {
  std::string out;
  appendV(out, v);
  return out;
}

}  // namespace korvex
