/*
 * Turns the text of one delimited cell into a typed value, and compares column names without
 * regard to ASCII letter case. coerceImportValue tries the null and boolean words first, then
 * tryParseInt, then tryParseFloat. tryParseFloat checks the mantissa itself, and
 * numberPrefixLength then decides how much of the text strtod reads. Any cell that none of them
 * accepts stays text.
 */
#include "transfer/cell_values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/text/ascii.h"

namespace korvex {
namespace {

constexpr bool isDigit(char c) { return isAsciiDigit(c); }

// The length of the decimal number at the start of `s` (sign, digits, fraction, exponent), or 0
// when its exponent has no digits.
size_t numberPrefixLength(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && isDigit(s[i])) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t digitsAt = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    // An "e" with no digits after it, as in "1e" or "1e+", makes the whole text no number, instead
    // of the digits before it being read.
    if (i == digitsAt) return 0;
  }
  return i;
}

}  // namespace

std::optional<int64_t> tryParseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
  }
  // The digits alone are checked above, so the reader sees only sign-and-digits texts.
  return parseInt64Text(text.front() == '+' ? text.substr(1) : text);
}

std::optional<double> tryParseFloat(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  // Only the part before the first e or E is checked character by character. The exponent and
  // anything after it are left to numberPrefixLength, so "1e5abc" passes here: its prefix "1e5" is
  // 3 long and reads as 100000.
  const size_t e = body.find_first_of("eE");
  const std::string_view mantissa = body.substr(0, e);
  int points = 0, digits = 0;
  for (char c : mantissa) {
    if (c == '.') {
      ++points;
    } else if (isDigit(c)) {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // Example: "1.2.3" has two points, and ".", "+" and "" have no digit, so each is refused here.
  if (points > 1 || digits == 0) return std::nullopt;
  const size_t length = numberPrefixLength(text);
  if (length == 0) return std::nullopt;
  const std::string number(text.substr(0, length));
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  // strtod must use up the whole prefix that numberPrefixLength measured, or the text is no float.
  if (end != number.c_str() + number.size()) return std::nullopt;
  if (std::isinf(v)) return std::nullopt;  // beyond the float range; tiny values read as zero
  return v;
}

Value coerceImportValue(std::string_view cell) {
  if (cell.empty() || equalFoldAscii(cell, "null")) return Value();
  if (equalFoldAscii(cell, "true")) return Value(true);
  if (equalFoldAscii(cell, "false")) return Value(false);
  // Integers are tried before floats, so "42" becomes an integer. "42.0" and "4e2" fail
  // tryParseInt and become floats.
  if (std::optional<int64_t> i = tryParseInt(cell)) return Value(*i);
  if (std::optional<double> f = tryParseFloat(cell)) return Value(*f);
  return Value(cell);
}

bool foldEqual(std::string_view a, std::string_view b) { return toAsciiLower(a) == toAsciiLower(b); }

bool equalsFoldFast(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    // A byte of 128 or above hands the whole comparison to foldEqual instead of continuing byte by
    // byte.
    if (x >= 0x80 || y >= 0x80) return foldEqual(a, b);
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace korvex
