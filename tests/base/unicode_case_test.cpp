#include "base/unicode_case.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(UnicodeCaseTest, LowerAndUpper) {
  struct Case { const char* in; const char* lower; const char* upper; };
  const Case cases[] = {
      {"Users", "users", "USERS"},
      {"ПОЛЬЗОВАТЕЛИ_2024", "пользователи_2024", "ПОЛЬЗОВАТЕЛИ_2024"},
      {"пользователи", "пользователи", "ПОЛЬЗОВАТЕЛИ"},
      // An ASCII run before the first other letter.
      {"Select Ñandú", "select ñandú", "SELECT ÑANDÚ"},
      // Simple one-to-one mappings: ß has no single upper-case rune and stays as it is.
      {"ÄÖÜ Straße", "äöü straße", "ÄÖÜ STRAßE"},
      // Bytes that are not UTF-8 pass through unchanged, and the letters around them still map.
      {"A\xff" "b", "a\xff" "b", "A\xff" "B"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.in), c.lower) << c.in;
    EXPECT_EQ(toUpperUnicode(c.in), c.upper) << c.in;
    std::string buf;
    EXPECT_EQ(lowerUnicodeView(c.in, buf), c.lower) << c.in;
  }
}

}  // namespace
}  // namespace korvex
