#include "base/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(Utf8Test, DecodeRuneRejectsMalformedSequences) {
  struct Case {
    std::string in;
    char32_t rune;
    int width;
  };
  const Case cases[] = {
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
    DecodedRune r = decodeRune(c.in, 0);
    EXPECT_EQ(r.rune, c.rune) << c.in;
    EXPECT_EQ(r.width, c.width) << c.in;
  }
}

}  // namespace
}  // namespace korvex
