#include "base/text/numbers.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

namespace korvex {
namespace {

bool numberIsDigit(char c) { return c >= '0' && c <= '9'; }

bool numberEqualsFold(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

int numberDigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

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
    if (numberDigitOf(c) > 0 && leadInt < 0 && leadFrac < 0) {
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
  if (s.empty() || !numberIsDigit(s[0])) return std::nullopt;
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

std::optional<double> parseFloat64Text(std::string_view s) {
  bool neg = false, signed_ = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    signed_ = true;
    s.remove_prefix(1);
  }
  if (numberEqualsFold(s, "inf") || numberEqualsFold(s, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!signed_ && numberEqualsFold(s, "nan")) {
    // Quiet NaN with payload 1: the bit pattern existing database files hold in the index keys
    // of "nan" texts, so new keys of the same text match them byte for byte.
    return std::bit_cast<double>(uint64_t{0x7FF8000000000001});
  }
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) {
    s.remove_prefix(2);
    // A hexadecimal mantissa needs its binary exponent.
    if (s.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    if (s.empty() || !(numberDigitOf(s[0]) >= 0 || s[0] == '.')) return std::nullopt;
  } else if (s.empty() || !(numberIsDigit(s[0]) || s[0] == '.')) {
    return std::nullopt;  // also keeps the reader's own words (nan(...), inf) out
  }
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v,
                           hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    if (numberTextOverflows(s, hex)) return std::nullopt;
    v = 0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

}  // namespace korvex
