// Text functions. Text is UTF-8; lengths and positions count code points, an invalid byte
// counting as one character that comes out of a rebuilt text as U+FFFD.
#include <cmath>
#include <vector>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/unicode_case.h"
#include "sql/expr/expr.h"
#include "sql/expr/functions_family.h"

namespace korvex::sqlfn {
namespace {

// Simple (one character to one character) Unicode case mapping; bytes that are not valid UTF-8
// become U+FFFD first, as everywhere text is taken character by character.
Value strMapCase(const Value& v, bool up) {
  std::string s = exprToString(v);
  if (!isValidUtf8(s)) s = replaceInvalidUtf8(s);
  return Value(up ? toUpperUnicode(s) : toLowerUnicode(s));
}

std::vector<char32_t> strRunes(std::string_view s) {
  std::vector<char32_t> runes;
  runes.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      runes.push_back(static_cast<unsigned char>(s[i++]));
      continue;
    }
    DecodedRune d = decodeRune(s, i);
    runes.push_back(d.rune);
    i += static_cast<size_t>(d.width);
  }
  return runes;
}


}  // namespace

Value upper(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  return strMapCase(a[0], true);
}

Value lower(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  return strMapCase(a[0], false);
}

Value trim(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  return Value(trimWhiteSpace(exprToString(a[0])));
}

Value ltrim(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  return Value(trimLeftBytes(exprToString(a[0]), kBlankOrNewline));
}

Value rtrim(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  std::string s = exprToString(a[0]);
  s.resize(trimRightBytes(s, kBlankOrNewline).size());
  return Value(std::move(s));
}

Value length(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  return Value(static_cast<int64_t>(runeCount(exprToString(a[0]))));
}

Value octetLength(std::span<Value> a) {
  if (a[0].isNull()) return Value();
  if (a[0].isText()) return Value(static_cast<int64_t>(a[0].text().size()));
  return Value(static_cast<int64_t>(exprToString(a[0]).size()));
}

Value substring(std::span<Value> a) {
  if (a[0].isNull() || a[1].isNull()) return Value();
  FloatReading from = toFloatExpr(a[1]);
  if (!from.numeric || std::isnan(from.value)) return Value();
  std::vector<char32_t> runes = strRunes(exprToString(a[0]));
  const double n = static_cast<double>(runes.size());
  // Positions are worked out on floats, which hold every count a text can have exactly, so no
  // argument however large can overflow them.
  double start = std::trunc(from.value) - 1;
  if (start < 0) start = 0;
  std::string out;
  if (start >= n) return Value(std::move(out));
  double end = n;
  if (a.size() >= 3) {
    if (a[2].isNull()) return Value();
    FloatReading len = toFloatExpr(a[2]);
    if (!len.numeric || std::isnan(len.value)) return Value();
    end = start + std::trunc(len.value);
    if (end > n) end = n;
    if (end < start) end = start;
  }
  const size_t s = static_cast<size_t>(start), e = static_cast<size_t>(end);
  for (size_t i = s; i < e; ++i) appendRune(out, runes[i]);
  return Value(std::move(out));
}

Value replace(std::span<Value> a) {
  if (a[0].isNull() || a[1].isNull() || a[2].isNull()) return Value();
  const std::string s = exprToString(a[0]);
  const std::string from = exprToString(a[1]);
  const std::string to = exprToString(a[2]);
  // Count first, so an oversized result is refused before anything is built.
  size_t count = 0;
  if (from.empty()) {
    // Every character takes at most four bytes: a lower bound of the result size needs no pass.
    long double least = static_cast<long double>(s.size()) +
                        static_cast<long double>(s.size() / 4 + 1) * static_cast<long double>(to.size());
    if (least > static_cast<long double>(kMaxExprTextBytes)) return Value();
    for (size_t i = 0; i < s.size(); ++count) {
      i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : static_cast<size_t>(decodeRune(s, i).width);
    }
    ++count;  // once more at the end
  } else {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + from.size())) ++count;
  }
  if (count == 0) return Value(s);
  const long double size = static_cast<long double>(s.size()) +
                           static_cast<long double>(count) * (static_cast<long double>(to.size()) -
                                                              static_cast<long double>(from.size()));
  if (size > static_cast<long double>(kMaxExprTextBytes)) return Value();
  std::string out;
  out.reserve(static_cast<size_t>(size));
  if (from.empty()) {
    for (size_t i = 0; i < s.size();) {
      out += to;
      size_t w = static_cast<unsigned char>(s[i]) < 0x80 ? 1 : static_cast<size_t>(decodeRune(s, i).width);
      out.append(s, i, w);
      i += w;
    }
    out += to;
    return Value(std::move(out));
  }
  size_t pos = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, pos)) {
    out.append(s, pos, at - pos);
    out += to;
    pos = at + from.size();
  }
  out.append(s, pos, std::string::npos);
  return Value(std::move(out));
}

Value concat(std::span<Value> a) {
  std::string out;
  for (const Value& v : a) {
    if (v.isNull()) continue;
    appendExprString(out, v);
    if (out.size() > kMaxExprTextBytes) return Value();
  }
  return Value(std::move(out));
}

Value concatWs(std::span<Value> a) {
  const std::string sep = exprToString(a[0]);
  std::string out;
  bool any = false;
  for (size_t i = 1; i < a.size(); ++i) {
    if (a[i].isNull()) continue;
    if (any) out += sep;
    appendExprString(out, a[i]);
    any = true;
    if (out.size() > kMaxExprTextBytes) return Value();
  }
  return Value(std::move(out));
}

}  // namespace korvex::sqlfn
