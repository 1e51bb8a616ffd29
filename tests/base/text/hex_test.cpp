/*
 * Tests hex encoding of byte strings in lower or upper case, and appendHex for fixed-width
 * numbers. Also tests the value of each character as a digit, and decoding, which refuses odd
 * lengths and any non-digit.
 */
#include "base/text/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(HexTest, EncodesEveryByte) {
  EXPECT_EQ(hexEncode(""), "");
  EXPECT_EQ(hexEncode(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
  EXPECT_EQ(hexEncode("\xab\xcd", HexCase::Upper), "ABCD");
  std::string out = "x";
  // appendHex pads to the given width and appends after the existing "x": 0x1F600 at width 8 gives
  // "0001f600", and 0xE9 at width 4 in upper case gives "00E9".
  appendHex(out, 0x1F600, 8);
  appendHex(out, 0xE9, 4, HexCase::Upper);
  EXPECT_EQ(out, "x0001f60000E9");
}

TEST(HexTest, DigitValues) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Any byte outside the three digit ranges must give -1.
    int want = -1;
    if (b >= '0' && b <= '9') want = b - '0';
    if (b >= 'a' && b <= 'f') want = b - 'a' + 10;
    if (b >= 'A' && b <= 'F') want = b - 'A' + 10;
    EXPECT_EQ(hexDigitValue(c), want) << b;
  }
}

TEST(HexTest, Decode) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"", std::string()},
      {"00ff7F", std::string("\x00\xff\x7f", 3)},
      {"AbCd", std::string("\xab\xcd")},
      {"abc", std::nullopt},   // odd length
      {"0g", std::nullopt},    // not a digit
      {"+1", std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDecode(c.in), c.out) << c.in;
  const std::string all = [] {
    std::string s;
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    return s;
  }();
  // All 256 byte values must survive a round trip through either case.
  EXPECT_EQ(hexDecode(hexEncode(all)), all);
  EXPECT_EQ(hexDecode(hexEncode(all, HexCase::Upper)), all);
}

}  // namespace
}  // namespace korvex
