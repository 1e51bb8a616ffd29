#include "base/gofmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace korvex {
namespace {

// The shortest decimal digits that read back as the same double: value = 0.d1d2d3... x 10^dp.
// Zero has no digits (nd = 0, dp = 0), which is what the layout rules below expect.
struct GofmtDigits {
  char d[24];
  int nd = 0;
  int dp = 0;
  bool neg = false;
};

GofmtDigits gofmtShortest(double v) {
  GofmtDigits g;
  g.neg = std::signbit(v);
  if (v == 0) return g;
  char buf[40];
  // Scientific form keeps the digit count small (to_chars' fixed form would print every exact digit).
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') ++p;
  g.d[g.nd++] = *p++;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p != 'e') g.d[g.nd++] = *p++;
  }
  ++p;  // 'e'
  bool expNeg = *p == '-';
  ++p;
  int exp = 0;
  while (p < end) exp = exp * 10 + (*p++ - '0');
  g.dp = (expNeg ? -exp : exp) + 1;
  return g;
}

// d.ddd e±XX with `prec` digits after the point and at least two exponent digits.
void gofmtLayoutE(std::string& out, const GofmtDigits& g, int prec) {
  if (g.neg) out.push_back('-');
  out.push_back(g.nd != 0 ? g.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = g.nd < prec + 1 ? g.nd : prec + 1;
    if (i < m) {
      out.append(g.d + i, size_t(m - i));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back('e');
  int exp = g.nd == 0 ? 0 : g.dp - 1;
  if (exp < 0) {
    out.push_back('-');
    exp = -exp;
  } else {
    out.push_back('+');
  }
  if (exp < 10) {
    out.push_back('0');
    out.push_back(char('0' + exp));
  } else if (exp < 100) {
    out.push_back(char('0' + exp / 10));
    out.push_back(char('0' + exp % 10));
  } else {
    out.push_back(char('0' + exp / 100));
    out.push_back(char('0' + exp / 10 % 10));
    out.push_back(char('0' + exp % 10));
  }
}

// Plain decimal with `prec` digits after the point, padding with zeros where the digits run out.
// The text is sized first and filled in place: result sets write one number per float cell.
void gofmtLayoutF(std::string& out, const GofmtDigits& g, int prec) {
  const size_t whole = g.dp > 0 ? size_t(g.dp) : 1;
  const size_t fraction = prec > 0 ? size_t(prec) + 1 : 0;
  const size_t at = out.size();
  const size_t size = at + size_t(g.neg) + whole + fraction;
  // The size is not taken from the callback's second argument: GCC 12's library passes the
  // capacity there.
  out.resize_and_overwrite(size, [&](char* data, size_t) {
    char* p = data + at;
    if (g.neg) *p++ = '-';
    if (g.dp > 0) {
      const int m = g.nd < g.dp ? g.nd : g.dp;
      p = std::copy_n(g.d, m, p);
      p = std::fill_n(p, g.dp - m, '0');
    } else {
      *p++ = '0';
    }
    if (prec > 0) {
      *p++ = '.';
      // Digit j of the fraction is digit dp + j of the digits: zeros before the first and after
      // the last.
      const int lead = std::min(prec, std::max(0, -g.dp));
      p = std::fill_n(p, lead, '0');
      const int from = std::max(0, g.dp);
      const int taken = std::max(0, std::min(g.nd - from, prec - lead));
      p = std::copy_n(g.d + from, taken, p);
      std::fill_n(p, prec - lead - taken, '0');
    }
    return size;
  });
}

int gofmtFractionDigits(const GofmtDigits& g) { return g.nd > g.dp ? g.nd - g.dp : 0; }

bool gofmtNonFinite(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

}  // namespace

// ---- floats ----

bool appendFloatJson(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  GofmtDigits g = gofmtShortest(v);
  double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    size_t start = out.size();
    gofmtLayoutE(out, g, g.nd > 0 ? g.nd - 1 : 0);
    // Exponents below ten lose their leading zero: e-07 becomes e-7.
    size_t n = out.size() - start;
    char* b = out.data() + start;
    if (n >= 4 && b[n - 4] == 'e' && b[n - 3] == '-' && b[n - 2] == '0') {
      b[n - 2] = b[n - 1];
      out.pop_back();
    }
    return true;
  }
  gofmtLayoutF(out, g, gofmtFractionDigits(g));
  return true;
}

std::string unsupportedFloatText(double v) {
  std::string text = "json: unsupported value: ";
  appendFloatV(text, v);
  return text;
}

void appendFloatV(std::string& out, double v) {
  if (gofmtNonFinite(out, v)) return;
  GofmtDigits g = gofmtShortest(v);
  int exp = g.dp - 1;
  if (exp < -4 || exp >= 6) {
    gofmtLayoutE(out, g, g.nd > 0 ? g.nd - 1 : 0);
  } else {
    gofmtLayoutF(out, g, gofmtFractionDigits(g));
  }
}

std::string formatFloatV(double v) {
  std::string out;
  appendFloatV(out, v);
  return out;
}

void appendFloatPlain(std::string& out, double v) {
  if (gofmtNonFinite(out, v)) return;
  GofmtDigits g = gofmtShortest(v);
  gofmtLayoutF(out, g, gofmtFractionDigits(g));
}

std::string formatFloatPlain(double v) {
  std::string out;
  appendFloatPlain(out, v);
  return out;
}

// ---- %v ----

void appendV(std::string& out, std::string_view s) { out.append(s); }
void appendV(std::string& out, bool b) { out += b ? "true" : "false"; }
void appendV(std::string& out, double v) { appendFloatV(out, v); }
void appendV(std::string& out, std::nullptr_t) { out += "<nil>"; }

void appendSigned(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void appendUnsigned(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

}  // namespace korvex
