#include "base/text/trim.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text/utf8.h"

namespace korvex {
namespace {

TEST(TrimTest, WhiteSpaceIsTheUnicodeSet) {
  // Every rune is checked against the list of white-space code points.
  auto listed = [](char32_t r) {
    return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0xA0 || r == 0x1680 ||
           (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F ||
           r == 0x3000;
  };
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (isSpaceRune(r) != listed(r)) ADD_FAILURE() << std::hex << uint32_t(r);
  }
  EXPECT_FALSE(isSpaceRune(0x110000));
  EXPECT_FALSE(isSpaceRune(0x200B));  // the zero-width space is a format character
}

TEST(TrimTest, TrimWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},                     // no-break space, ideographic space
      {"\xe2\x80\xa8x\xc2\x85", "x"},                     // line separator, NEL
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},                 // zero-width space stays
      {"\xa0x\xa0", "\xa0x\xa0"},                         // a bare continuation byte is no space
      {"x\xc2", "x\xc2"},                                 // nor a truncated sequence
      {"x\xe2\x80\x80\xe2\x80\x80", "x"},                 // en quads, one after the other
      {"\xff \xff", "\xff \xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhiteSpace(c.in), c.out) << c.in;
}

TEST(TrimTest, ByteSets) {
  EXPECT_EQ(trimAsciiSpace(" \t\v\fa b\r\n"), "a b");
  EXPECT_EQ(trimAsciiSpace("\xc2\xa0" "a"), "\xc2\xa0" "a");
  EXPECT_EQ(trimAsciiSpace("   "), "");
  EXPECT_EQ(trimBytes("\"`name`\"", "\"`"), "name");
  EXPECT_EQ(trimBytes("'\"'", "'\""), "");
  EXPECT_EQ(trimBytes("", "'"), "");
  EXPECT_EQ(trimBytes("abc", ""), "abc");
  EXPECT_EQ(trimLeftBytes(" \n x \n ", " \n"), "x \n ");
  EXPECT_EQ(trimRightBytes(" \n x \n ", " \n"), " \n x");
  EXPECT_EQ(trimLeftBytes("xx", "x"), "");
  EXPECT_EQ(trimRightBytes("xx", "x"), "");
}

}  // namespace
}  // namespace korvex
