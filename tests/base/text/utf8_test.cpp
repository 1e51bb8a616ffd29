/*
 * Checks the UTF-8 helpers. decodeRune reads forward from an offset and decodeLastRune reads the
 * final rune; both return a rune and its width in bytes. On malformed input they return kRuneError
 * with width 1, so a caller steps over one byte. isValidUtf8, replaceInvalidUtf8, runeCount and
 * appendRune are checked against that same one-byte rule.
 */
#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

struct RuneCase {
  std::string in;
  char32_t rune;
  int width;
};

void expectRune(DecodedRune got, const RuneCase& want) {
  EXPECT_EQ(got.rune, want.rune) << want.in;
  EXPECT_EQ(got.width, want.width) << want.in;
}

// A genuine replacement character decodes to the same value as an error but with width 3. Only the
// width tells the two apart.
TEST(Utf8Test, DecodeRuneRejectsMalformedSequences) {
  // Each text is one sequence, so reading it from either end gives the same rune.
  const RuneCase cases[] = {
      {"A", 'A', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc0\x80", kRuneError, 1},          // overlong
      {"\xe0\x80\x80", kRuneError, 1},      // overlong
      {"\xed\xa0\x80", kRuneError, 1},      // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\x80", kRuneError, 1},              // stray continuation
      {"\xe2\x82", kRuneError, 1},          // truncated
      {"\xef\xbf\xbd", kRuneError, 3},      // a genuine U+FFFD
  };
  for (const auto& c : cases) {
    expectRune(decodeRune(c.in, 0), c);
    expectRune(decodeLastRune(c.in), c);
  }
}

// If the bytes before the end cannot form one rune that ends there, only the last byte is
// consumed. For example, a two-byte lead followed by two continuation bytes gives an error of
// width 1.
TEST(Utf8Test, DecodeLastRuneLooksAtMostFourBytesBack) {
  const RuneCase cases[] = {
      {"x\xc3\xa9", 0xE9, 2},
      {"\x80\x80\x80\x80\x80", kRuneError, 1},  // continuation bytes only
      {"\xc3\xa9\xa9", kRuneError, 1},          // one continuation byte too many
      {"\xf0\x9f\x98\x80\x80", kRuneError, 1},
  };
  for (const auto& c : cases) expectRune(decodeLastRune(c.in), c);
}

TEST(Utf8Test, ValidityReplacementAndCount) {
  struct Case {
    std::string in;
    bool valid;
    std::string replaced;
    size_t runes;
  };
  const Case cases[] = {
      {"", true, "", 0},
      {"plain", true, "plain", 5},
      {"d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80", true, "d\xc3\xa9j\xc3\xa0 \xf0\x9f\x98\x80", 6},
      {"\xef\xbf\xbd", true, "\xef\xbf\xbd", 1},
      {"a\xff", false, "a\xef\xbf\xbd", 2},
      {"\xe2\x82z", false, "\xef\xbf\xbd\xef\xbf\xbdz", 3},  // each byte of a cut sequence counts
      {"\xc0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd", 2},     // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(replaceInvalidUtf8(c.in), c.replaced) << c.in;
    EXPECT_EQ(runeCount(c.in), c.runes) << c.in;
    // Each invalid byte becomes one replacement rune, so the count is the same before and after
    // replacement. The cut three-byte sequence counts as two errors plus z, which gives three.
    EXPECT_EQ(runeCount(replaceInvalidUtf8(c.in)), c.runes) << c.in;
  }
}

// The values sit at the edges of each encoded length, one to four bytes. A decoded width equal to
// the string size shows appendRune wrote exactly one complete rune.
TEST(Utf8Test, AppendRuneRoundTrips) {
  for (char32_t r : {char32_t(0), char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800),
                     char32_t(0xFFFF), char32_t(0x10000), char32_t(0x10FFFF)}) {
    std::string s;
    appendRune(s, r);
    DecodedRune d = decodeRune(s, 0);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(static_cast<size_t>(d.width), s.size());
  }
}

}  // namespace
}  // namespace korvex
