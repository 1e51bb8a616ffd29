/*
 * Formats and parses durations in nanoseconds. Formatting fills a stack buffer from its end
 * backwards (unit, fraction, integer, larger units, sign) and appends the filled tail. Parsing
 * reads number-and-unit pairs and sums their nanoseconds as an unsigned magnitude capped at 2^63,
 * applying the sign only at the end.
 */
#include "base/duration.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"


namespace korvex {
namespace {

constexpr uint64_t kDurNanosecond = 1;
constexpr uint64_t kDurMicrosecond = 1000 * kDurNanosecond;
constexpr uint64_t kDurMillisecond = 1000 * kDurMicrosecond;
constexpr uint64_t kDurSecond = 1000 * kDurMillisecond;
constexpr uint64_t kDurMinute = 60 * kDurSecond;
constexpr uint64_t kDurHour = 60 * kDurMinute;
constexpr uint64_t kDurLimit = uint64_t(1) << 63;  // magnitude of the most negative duration

// Writes the `prec` low decimal digits of v as a fraction ending before buf[w], dropping trailing
// zeros (and the point when all are zero); returns the new start and v without those digits.
int durationFraction(char* buf, int w, uint64_t& v, int prec) {
  // print turns on at the first non-zero digit from the right, so trailing zeros are dropped:
  // v=1500 with prec 3 writes ".5" and leaves v=1.
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    char digit = char(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = char('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

int durationInt(char* buf, int w, uint64_t v) {
  // Zero still writes one digit, so 60 seconds reads "1m0s".
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = char('0' + v % 10);
    v /= 10;
  }
  return w;
}

Error durationInvalid(std::string_view orig) {
  return Error("time: invalid duration " + quotedBytes(orig));
}

bool durationUnit(std::string_view u, uint64_t& unit) {
  if (u == "ns") unit = kDurNanosecond;
  else if (u == "us" || u == "\u00b5s" || u == "\u03bcs") unit = kDurMicrosecond;
  else if (u == "ms") unit = kDurMillisecond;
  else if (u == "s") unit = kDurSecond;
  else if (u == "m") unit = kDurMinute;
  else if (u == "h") unit = kDurHour;
  else return false;
  return true;
}

}  // namespace

void appendDuration(std::string& out, std::chrono::nanoseconds d) {
  char buf[32];
  // 32 bytes hold the longest output, "-2562047h47m16.854775808s" (25 bytes).
  int w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  // Negating in unsigned arithmetic keeps the most negative value: its magnitude 2^63 fits in
  // uint64_t, where -n would overflow int64_t.
  uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  if (u < kDurSecond) {
    // Below one second: one unit (ns, µs or ms) with a fraction.
    if (u == 0) {
      out.append("0s", 2);
      return;
    }
    int prec = 0;
    buf[--w] = 's';
    // Below a microsecond there is no fraction (prec 0); for µs, prec 3 puts the nanoseconds after
    // the point, so 850500ns becomes "850.5µs".
    if (u < kDurMicrosecond) {
      buf[--w] = 'n';
    } else if (u < kDurMillisecond) {
      prec = 3;
      buf[--w] = '\xb5';  // U+00B5 micro sign, UTF-8 C2 B5
      buf[--w] = '\xc2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    w = durationFraction(buf, w, u, prec);
    w = durationInt(buf, w, u);
  } else {
    buf[--w] = 's';
    // From one second on, the nine nanosecond digits become the seconds' fraction and u becomes
    // whole seconds, then split by 60 twice: 3723.5s gives ".5", then 3 seconds, 2 minutes and 1
    // hour, "1h2m3.5s".
    w = durationFraction(buf, w, u, 9);
    w = durationInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = durationInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = durationInt(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  out.append(buf + w, sizeof buf - size_t(w));
}

std::string formatDuration(std::chrono::nanoseconds d) {
  std::string out;
  appendDuration(out, d);
  return out;
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  uint64_t total = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0" (also "-0" or "+0") is the only number accepted without a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return fail(durationInvalid(orig));
  while (!s.empty()) {
    if (!(s[0] == '.' || isAsciiDigit(s[0]))) return fail(durationInvalid(orig));
    // Integer part.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && isAsciiDigit(s[i]); ++i) {
      // Checked before and after each digit so v never wraps; v may reach kDurLimit itself, which
      // only a negative total can keep.
      if (v > kDurLimit / 10) return fail(durationInvalid(orig));
      v = v * 10 + uint64_t(s[i] - '0');
      if (v > kDurLimit) return fail(durationInvalid(orig));
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what 63 bits hold are consumed but ignored.
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      size_t j = 0;
      for (; j < s.size() && isAsciiDigit(s[j]); ++j) {
        if (overflow) continue;
        // Digits that would push f past the limit are consumed but skipped, and scale stops
        // growing with them, so f/scale keeps the value of the digits kept.
        if (f > (kDurLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + uint64_t(s[j] - '0');
        if (y > kDurLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return fail(durationInvalid(orig));  // "." or ".s"
    // Unit: everything up to the next digit or point.
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !isAsciiDigit(s[k])) ++k;
    if (k == 0) return fail(Error("time: missing unit in duration " + quotedBytes(orig)));
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (!durationUnit(u, unit)) {
      return fail(Error("time: unknown unit " + quotedBytes(u) + " in duration " + quotedBytes(orig)));
    }
    // Checked before multiplying so v*unit cannot wrap.
    if (v > kDurLimit / unit) return fail(durationInvalid(orig));
    v *= unit;
    if (f > 0) {
      // A double keeps fractions of an hour exact to the nanosecond.
      v += uint64_t(double(f) * (double(unit) / scale));
      if (v > kDurLimit) return fail(durationInvalid(orig));
    }
    total += v;
    if (total > kDurLimit) return fail(durationInvalid(orig));
  }
  // A negative total may be exactly 2^63; unsigned negation turns it into the most negative int64.
  if (neg) return std::chrono::nanoseconds(int64_t(uint64_t(0) - total));
  // A positive total must stay at or below 2^63-1, the largest int64.
  if (total > kDurLimit - 1) return fail(durationInvalid(orig));
  return std::chrono::nanoseconds(int64_t(total));
}

}  // namespace korvex
