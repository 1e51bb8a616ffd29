#include "base/text/quote.h"

#include "base/text/utf8.h"

namespace korvex {
namespace {

constexpr char kGofmtHex[] = "0123456789abcdef";

}  // namespace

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

}  // namespace korvex
