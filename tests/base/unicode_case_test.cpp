#include "base/unicode_case.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(UnicodeCaseTest, LowerAndUpper) {
  struct Case { const char* in; const char* lower; const char* upper; };
  const Case cases[] = {
      {"Users", "users", "USERS"},
      {"ПОЛЬЗОВАТЕЛИ_2024", "пользователи_2024", "ПОЛЬЗОВАТЕЛИ_2024"},
      {"ÄÖÜ Straße", "äöü straße", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toLowerUnicode(c.in), c.lower) << c.in;
  }
  EXPECT_EQ(toUpperUnicode("Users"), "USERS");
  EXPECT_EQ(toUpperUnicode("пользователи"), "ПОЛЬЗОВАТЕЛИ");
  // Invalid UTF-8 bytes pass through unchanged.
  EXPECT_EQ(toLowerUnicode(std::string("A\xff" "B", 3)), std::string("a\xff" "b", 3));
}

}  // namespace
}  // namespace korvex
