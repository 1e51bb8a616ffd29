#include "base/text/numbers.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "base/text/ascii.h"
#include "base/text/hex.h"

namespace korvex {
namespace {

// For a well-formed number text that the float reader found out of range: true when it is too
// large (overflow), false when it is too small (underflow, which reads as zero). Estimates the
// magnitude from the leading non-zero digit and the exponent; out-of-range values lie hundreds of
// powers of ten away from 1, so the estimate's sign is exact.
bool numberTextOverflows(std::string_view s, bool hex) {
  const char expChar = hex ? 'p' : 'e';
  size_t i = 0;
  int64_t intDigits = 0, fracDigits = 0, leadInt = -1, leadFrac = -1;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if ((c | 0x20) == expChar) break;
    if (hexDigitValue(c) > 0 && leadInt < 0 && leadFrac < 0) {
      if (point) leadFrac = fracDigits; else leadInt = intDigits;
    }
    if (point) ++fracDigits; else ++intDigits;
  }
  int64_t position;  // power of the radix of the leading non-zero digit
  if (leadInt >= 0) {
    position = intDigits - leadInt - 1;
  } else if (leadFrac >= 0) {
    position = -(leadFrac + 1);
  } else {
    return false;  // all zeros: never out of range
  }
  int64_t exp = 0;
  bool expNeg = false;
  if (i < s.size()) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) expNeg = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (exp < 1000000000) exp = exp * 10 + (s[i] - '0');  // saturates: only the sign matters
    }
  }
  if (expNeg) exp = -exp;
  int64_t magnitude = hex ? position * 4 + exp : position + exp;
  return magnitude > 0;
}

}  // namespace

std::optional<int64_t> parseInt64Text(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !isAsciiDigit(s[0])) return std::nullopt;
  uint64_t mag = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kMaxMag = uint64_t{1} << 63;
  if (neg) {
    if (mag > kMaxMag) return std::nullopt;
    return mag == kMaxMag ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(mag);
  }
  if (mag >= kMaxMag) return std::nullopt;
  return static_cast<int64_t>(mag);
}

std::expected<double, NumberTextError> readFloat64Text(std::string_view s) {
  bool neg = false, signed_ = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    signed_ = true;
    s.remove_prefix(1);
  }
  if (equalFoldAscii(s, "inf") || equalFoldAscii(s, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!signed_ && equalFoldAscii(s, "nan")) {
    // Quiet NaN with payload 1: the bit pattern existing database files hold in the index keys
    // of "nan" texts, so new keys of the same text match them byte for byte.
    return std::bit_cast<double>(uint64_t{0x7FF8000000000001});
  }
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) {
    s.remove_prefix(2);
    // A hexadecimal mantissa needs its binary exponent.
    if (s.find_first_of("pP") == std::string_view::npos) return std::unexpected(NumberTextError::Syntax);
    if (s.empty() || !(isHexDigit(s[0]) || s[0] == '.')) return std::unexpected(NumberTextError::Syntax);
  } else if (s.empty() || !(isAsciiDigit(s[0]) || s[0] == '.')) {
    return std::unexpected(NumberTextError::Syntax);  // also keeps the reader's own words (nan(...), inf) out
  }
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v,
                           hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return std::unexpected(NumberTextError::Syntax);
  if (r.ec == std::errc::result_out_of_range) {
    if (numberTextOverflows(s, hex)) return std::unexpected(NumberTextError::Range);
    v = 0;
  } else if (r.ec != std::errc()) {
    return std::unexpected(NumberTextError::Syntax);
  }
  return neg ? -v : v;
}

std::optional<double> parseFloat64Text(std::string_view s) {
  std::expected<double, NumberTextError> v = readFloat64Text(s);
  if (!v) return std::nullopt;
  return *v;
}

bool underscoresSeparateDigits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (asciiLower(s[1]) == 'b' || asciiLower(s[1]) == 'o' || asciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = asciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (isAsciiDigit(c) || (hex && isHexDigit(c))) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace korvex
