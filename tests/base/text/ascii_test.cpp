#include "base/text/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(AsciiTest, CaseMapsOnlyAsciiLetters) {
  struct Case {
    std::string in;
    std::string lower;
    std::string upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Hello, World 42_", "hello, world 42_", "HELLO, WORLD 42_"},
      {"@[`{", "@[`{", "@[`{"},           // the bytes around the letter ranges
      {"ÄÖü ıſ", "ÄÖü ıſ", "ÄÖü ıſ"},     // non-ASCII letters keep every byte
      {std::string("\xff\x00Z", 3), std::string("\xff\x00z", 3), std::string("\xff\x00Z", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toAsciiLower(c.in), c.lower) << c.in;
    EXPECT_EQ(toAsciiUpper(c.in), c.upper) << c.in;
  }
}

TEST(AsciiTest, CharacterClasses) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool space = b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
    EXPECT_EQ(isAsciiSpace(c), space) << b;
    EXPECT_EQ(isAsciiDigit(c), b >= '0' && b <= '9') << b;
    EXPECT_EQ(isAsciiLetter(c), (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) << b;
  }
}

TEST(AsciiTest, FoldedComparisons) {
  struct Case {
    std::string text;
    std::string word;
    bool equal;
    bool prefix;
    size_t found;
  };
  constexpr size_t npos = std::string_view::npos;
  const Case cases[] = {
      {"", "", true, true, 0},
      {"select", "SELECT", true, true, 0},
      {"SeLeCt *", "select", false, true, 0},
      {"x select", "SELECT", false, false, 2},
      {"sel", "select", false, false, npos},
      {"[", "{", false, false, npos},          // '[' and '{' differ by the case bit but are no letters
      {"É", "é", false, false, npos},          // non-ASCII letters are not folded
      {"a\xC3\xA9", "A\xC3\xA9", true, true, 0},
      // first letters of both cases before the match, and a match at the very end
      {"vA Va vaX VAL", "val", false, false, 10},
      {"Vvalue", "VAL", false, false, 1},
      {"aaA", "aa", false, true, 0},
      {"xxAa", "aa", false, false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFoldAscii(c.text, c.word), c.equal) << c.text << " / " << c.word;
    EXPECT_EQ(startsWithFoldAscii(c.text, c.word), c.prefix) << c.text << " / " << c.word;
    EXPECT_EQ(findFoldAscii(c.text, c.word), c.found) << c.text << " / " << c.word;
  }
}

TEST(AsciiTest, MatchAndFindStayInsideTheText) {
  EXPECT_TRUE(matchFoldAsciiAt("a AND b", 2, "and"));
  EXPECT_FALSE(matchFoldAsciiAt("a AN", 2, "and"));
  EXPECT_FALSE(matchFoldAsciiAt("ab", 3, ""));  // a position past the end matches nothing
  EXPECT_TRUE(matchFoldAsciiAt("ab", 2, ""));
  EXPECT_EQ(findFoldAscii("val VAL", "val", 1), 4u);
  EXPECT_EQ(findFoldAscii("val", "val", 4), std::string_view::npos);
}

TEST(AsciiTest, SkipAsciiSpace) {
  EXPECT_EQ(skipAsciiSpace("", 0), 0u);
  EXPECT_EQ(skipAsciiSpace(" \t\n\v\f\rx", 0), 6u);
  EXPECT_EQ(skipAsciiSpace("a  b", 1), 3u);
  EXPECT_EQ(skipAsciiSpace("a  ", 1), 3u);
  EXPECT_EQ(skipAsciiSpace("\xC2\xA0x", 0), 0u);  // a no-break space is not ASCII space
}

}  // namespace
}  // namespace korvex
