/*
 * Produces Go-style quoted text. appendQ walks a string with decodeRune, escaping each invalid
 * byte as \xNN and handing every valid rune to quoteAppendRune, which picks a backslashed quote,
 * the rune itself, a named escape or a numeric escape by isPrintRune. quoteRune quotes one code
 * point the same way between single quotes, while quotedBytes applies a stricter rule that escapes
 * every byte outside printable ASCII.
 */
#include "base/text/quote.h"

#include <unicode/uchar.h>

#include "base/text/hex.h"
#include "base/text/utf8.h"

namespace korvex {
namespace {

void quoteAppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  appendHexByte(out, b);
}

// Appends a valid rune to a text delimited by `quote`: the quote and the backslash backslashed,
// printable runes as they are, the rest escaped.
void quoteAppendRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<unsigned char>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (isPrintRune(r)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    quoteAppendByteEscape(out, static_cast<unsigned char>(r));
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

}  // namespace

bool isPrintRune(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  constexpr uint32_t kPrintable = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & kPrintable) != 0;
}

void appendQ(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    DecodedRune r = decodeRune(s, i);
    // decodeRune gives width 1 both for an ASCII byte and for an invalid byte; the byte value
    // tells them apart, since an ASCII byte is its own valid rune.
    if (r.width == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      quoteAppendByteEscape(out, static_cast<unsigned char>(s[i]));  // a byte of invalid UTF-8
    } else {
      quoteAppendRune(out, r.rune, '"');
    }
    i += static_cast<size_t>(r.width);
  }
  out.push_back('"');
}

std::string formatQ(std::string_view s) {
  std::string out;
  appendQ(out, s);
  return out;
}

std::string quoteRune(char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  quoteAppendRune(out, r, '\'');
  out.push_back('\'');
  return out;
}

std::string quotedBytes(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80 || b < ' ') {
      // Non-ASCII bytes are escaped a whole sequence at a time, so é (C3 A9) becomes \xc3\xa9; an
      // invalid byte has width 1 and is escaped alone.
      size_t width = b < 0x80 ? 1 : size_t(decodeRune(s, i).width);
      for (size_t j = 0; j < width; ++j) quoteAppendByteEscape(out, static_cast<unsigned char>(s[i + j]));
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
