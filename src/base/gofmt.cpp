#include "base/gofmt.h"

#include <charconv>
#include <cmath>

namespace korvex {
namespace {

constexpr char kGofmtHex[] = "0123456789abcdef";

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
void gofmtLayoutF(std::string& out, const GofmtDigits& g, int prec) {
  if (g.neg) out.push_back('-');
  if (g.dp > 0) {
    int m = g.nd < g.dp ? g.nd : g.dp;
    out.append(g.d, size_t(m));
    if (m < g.dp) out.append(size_t(g.dp - m), '0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      int j = g.dp + i - 1;
      out.push_back(j >= 0 && j < g.nd ? g.d[j] : '0');
    }
  }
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

// ---- UTF-8 ----

DecodedRune decodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune bad{kRuneError, 1};
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b0 < 0xC2) return bad;  // continuation byte or overlong 2-byte lead
  if (b0 < 0xE0) {
    if (!cont(1)) return bad;
    return {char32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
  }
  if (b0 < 0xF0) {
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (!cont(1, lo, hi) || !cont(2)) return bad;
    return {char32_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
  }
  if (b0 < 0xF5) {
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return bad;
    return {char32_t((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)), 4};
  }
  return bad;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(char(r));
  } else if (r < 0x800) {
    out.push_back(char(0xC0 | (r >> 6)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(char(0xE0 | (r >> 12)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (r >> 18)));
    out.push_back(char(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(char(0x80 | (r & 0x3F)));
  }
}

bool isPrintRune(char32_t r) {
  if (r < 0x7F) return r >= 0x20;
  if (r <= 0x9F) return false;  // DEL and the C1 controls
  if (r < 0x0600) return r != 0xA0 && r != 0xAD;
  auto in = [r](char32_t lo, char32_t hi) { return r >= lo && r <= hi; };
  if (r < 0x10000) {
    // Format characters, space separators and line/paragraph separators.
    if (in(0x0600, 0x0605) || r == 0x061C || r == 0x06DD || r == 0x070F || in(0x0890, 0x0891) ||
        r == 0x08E2 || r == 0x1680 || r == 0x180E || in(0x2000, 0x200F) || in(0x2028, 0x202F) ||
        in(0x205F, 0x206F) || r == 0x3000 || r == 0xFEFF || in(0xFFF0, 0xFFFB)) {
      return false;
    }
    if (in(0xD800, 0xF8FF)) return false;  // surrogates and the private-use area
    if (in(0xFDD0, 0xFDEF) || r >= 0xFFFE) return false;
    return true;
  }
  if ((r & 0xFFFE) == 0xFFFE) return false;  // the last two code points of every plane
  if (r == 0x110BD || r == 0x110CD || in(0x13430, 0x1343F) || in(0x1BCA0, 0x1BCA3) ||
      in(0x1D173, 0x1D17A)) {
    return false;
  }
  if (in(0x40000, 0xDFFFF)) return false;  // unassigned planes
  if (r >= 0xE0000) return in(0xE0100, 0xE01EF);  // tags and private use; variation selectors print
  return r <= 0x10FFFF;
}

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

// ---- %q ----

void appendQ(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t r = b;
    int width = 1;
    if (b >= 0x80) {
      DecodedRune dr = decodeRune(s, i);
      r = dr.rune;
      width = dr.width;
      if (width == 1) {  // a byte of invalid UTF-8
        out += "\\x";
        out.push_back(kGofmtHex[b >> 4]);
        out.push_back(kGofmtHex[b & 0xF]);
        ++i;
        continue;
      }
    }
    i += size_t(width);
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(char(r));
      continue;
    }
    if (isPrintRune(r)) {
      out.append(s.data() + i - size_t(width), size_t(width));
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          out.push_back(kGofmtHex[r >> 4]);
          out.push_back(kGofmtHex[r & 0xF]);
        } else if (r < 0x10000) {
          out += "\\u";
          for (int sh = 12; sh >= 0; sh -= 4) out.push_back(kGofmtHex[(r >> sh) & 0xF]);
        } else {
          out += "\\U";
          for (int sh = 28; sh >= 0; sh -= 4) out.push_back(kGofmtHex[(r >> sh) & 0xF]);
        }
    }
  }
  out.push_back('"');
}

std::string formatQ(std::string_view s) {
  std::string out;
  appendQ(out, s);
  return out;
}

std::string quotedBytes(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 || b < ' ') {
      size_t width = b < 0x80 ? 1 : size_t(decodeRune(s, i).width);
      for (size_t j = 0; j < width; ++j) {
        auto c = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out.push_back(kGofmtHex[c >> 4]);
        out.push_back(kGofmtHex[c & 0xF]);
      }
      i += width;
      continue;
    }
    if (b == '"' || b == '\\') out.push_back('\\');
    out.push_back(char(b));
    ++i;
  }
  out.push_back('"');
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
