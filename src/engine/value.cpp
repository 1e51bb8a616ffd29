#include "engine/value.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/gofmt.h"

namespace korvex {
namespace {

// Length of the white-space character that starts at s[i], or 0. Besides ASCII white space this
// covers the Unicode spaces (NEL, no-break space and the Z-category spaces), so texts pasted from
// other programs still read as numbers.
size_t valueSpaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0xC2 || i + 1 >= s.size()) return 0;
  unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
  if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
  if (i + 2 >= s.size()) return 0;
  unsigned char c2 = static_cast<unsigned char>(s[i + 2]);
  if (c == 0xE1) return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;                       // U+1680
  if (c == 0xE2 && c1 == 0x80) {
    return (c2 <= 0x8A && c2 >= 0x80) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;  // U+2000…
  }
  if (c == 0xE2) return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;                       // U+205F
  if (c == 0xE3) return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;                       // U+3000
  return 0;
}

// Length of the white-space character that ends s, or 0.
size_t valueSpaceBefore(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (valueSpaceAt(s, s.size() - len) == len) return len;
  }
  return 0;
}

bool valueIsDigit(char c) { return c >= '0' && c <= '9'; }

bool valueEqualsFold(std::string_view s, std::string_view lowerWord) {
  if (s.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

int valueDigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For a well-formed number text that the float reader found out of range: true when it is too
// large (overflow), false when it is too small (underflow, which reads as zero). Estimates the
// magnitude from the leading non-zero digit and the exponent; out-of-range values lie hundreds of
// powers of ten away from 1, so the estimate's sign is exact.
bool valueTextOverflows(std::string_view s, bool hex) {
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
    if (valueDigitOf(c) > 0 && leadInt < 0 && leadFrac < 0) {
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

// Truncation toward zero with the out-of-range cases pinned down: NaN gives 0 and values beyond
// the integer range clamp to its limits (a plain cast would be undefined there).
int64_t valueTruncate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = valueSpaceAt(s, 0)) > 0) s.remove_prefix(n);
  while (!s.empty() && (n = valueSpaceBefore(s)) > 0) s.remove_suffix(n);
  return s;
}

std::optional<int64_t> parseInt64Text(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !valueIsDigit(s[0])) return std::nullopt;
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
  if (valueEqualsFold(s, "inf") || valueEqualsFold(s, "infinity")) {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (!signed_ && valueEqualsFold(s, "nan")) {
    // Quiet NaN with payload 1: the bit pattern existing database files hold in the index keys
    // of "nan" texts, so new keys of the same text match them byte for byte.
    return std::bit_cast<double>(uint64_t{0x7FF8000000000001});
  }
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) {
    s.remove_prefix(2);
    // A hexadecimal mantissa needs its binary exponent.
    if (s.find_first_of("pP") == std::string_view::npos) return std::nullopt;
    if (s.empty() || !(valueDigitOf(s[0]) >= 0 || s[0] == '.')) return std::nullopt;
  } else if (s.empty() || !(valueIsDigit(s[0]) || s[0] == '.')) {
    return std::nullopt;  // also keeps the reader's own words (nan(...), inf) out
  }
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v,
                           hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ptr != s.data() + s.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    if (valueTextOverflows(s, hex)) return std::nullopt;
    v = 0;
  } else if (r.ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

int64_t toInt64(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return v.int64();
    case ValueKind::Float64:
      return valueTruncate(v.float64());
    case ValueKind::Text: {
      std::string_view t = trimWhiteSpace(v.text());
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
