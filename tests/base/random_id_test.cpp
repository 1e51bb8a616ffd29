/*
 * Checks that randomHex(n) yields 2n lowercase hex digits, and that 2000 eight-byte ids are all
 * distinct and together use every digit.
 */
#include "base/random_id.h"

#include <set>

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(RandomIdTest, LengthsAndAlphabet) {
  for (size_t n : {0, 8, 12, 16, 24, 32}) {
    std::string id = randomHex(n);
    // Each of the n bytes becomes two digits, so n = 0 gives an empty string.
    EXPECT_EQ(id.size(), 2 * n);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
}

TEST(RandomIdTest, IdsDoNotRepeatAndUseEveryDigit) {
  std::set<std::string> seen;
  std::set<char> digits;
  for (int i = 0; i < 2000; ++i) {
    std::string id = randomHex(8);
    EXPECT_TRUE(seen.insert(id).second) << "repeated id " << id;
    digits.insert(id.begin(), id.end());
  }
  EXPECT_EQ(digits.size(), 16u);
}

}  // namespace
}  // namespace korvex
