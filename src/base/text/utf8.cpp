/*
 * Decodes and encodes UTF-8 under one rule held by decodeRune: any byte that does not start a
 * complete, shortest-form, non-surrogate sequence up to U+10FFFF decodes as (U+FFFD, 1).
 * decodeLastRune, isValidUtf8, replaceInvalidUtf8 and runeCount all step through text by the
 * widths it returns, so a bad byte is consumed alone and the following byte is tried as a fresh
 * start.
 */
#include "base/text/utf8.h"

namespace korvex {

DecodedRune decodeRune(std::string_view s, size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  size_t n = s.size() - pos;
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  constexpr DecodedRune bad{kRuneError, 1};
  // Byte i must exist and fall within lo..hi; a sequence cut off by the end of s fails here and
  // reads as bad.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (b0 < 0xC2) return bad;  // continuation byte or overlong 2-byte lead
  if (b0 < 0xE0) {
    if (!cont(1)) return bad;
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 with width 2.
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
  // U+00E9 takes the two-byte branch and yields C3 A9.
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

DecodedRune decodeLastRune(std::string_view s) {
  const size_t end = s.size();
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // The sequence starts at the nearest byte that is no continuation byte, at most four bytes back.
  const size_t limit = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  DecodedRune r = decodeRune(s, start);
  // A lead byte whose sequence is cut short or runs past the end, or continuation bytes with no
  // lead within four bytes, give a width that does not reach end exactly, so only the last byte is
  // reported as invalid.
  if (start + static_cast<size_t>(r.width) != end) return {kRuneError, 1};
  return r;
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune r = decodeRune(s, i);
    // ASCII was skipped above, so width 1 here can only mean an invalid byte.
    if (r.width == 1) return false;
    i += static_cast<size_t>(r.width);
  }
  return true;
}

std::string replaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    DecodedRune r = decodeRune(s, i);
    if (r.width == 1) {
      appendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, static_cast<size_t>(r.width)));
    }
    i += static_cast<size_t>(r.width);
  }
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : static_cast<size_t>(decodeRune(s, i).width);
  }
  return n;
}

}  // namespace korvex
