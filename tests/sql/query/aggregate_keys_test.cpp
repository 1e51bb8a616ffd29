// Group, DISTINCT and UNION keys: which values are one key, and that equal keys hash alike.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sql/query/values.h"

namespace korvex {
namespace {

// Two values and whether keyCellOf should make them one key.
struct KeyCase {
  Value a;
  Value b;
  bool same;
};

// Keys agree when the values' text forms agree. Int 5, 5.0 and '5' all read 5, but '05' and '5.0'
// do not; a float of a million reads 1e+06, and -0.0 reads -0. NULL is its own key, apart from
// every text. Integers compare by all their digits, so 2^53 + 1 stays apart from 2^53, and
// unsigned values meet signed ones with the same digits.
TEST(AggregateKeys, SameKeyExactlyWhenTextFormsAgree) {
  const KeyCase cases[] = {
      {Value(int64_t{5}), Value(5.0), true},
      {Value(int64_t{5}), Value("5"), true},
      {Value(5.0), Value("5"), true},
      {Value("5"), Value("5.0"), false},
      {Value("05"), Value(int64_t{5}), false},
      {Value(1.5), Value("1.5"), true},
      {Value(1e6), Value(int64_t{1000000}), false},  // 1e+06 against 1000000
      {Value(1e6), Value("1e+06"), true},
      {Value(-0.0), Value(0.0), false},  // -0 against 0
      {Value(-0.0), Value("-0"), true},
      {Value("-0"), Value(int64_t{0}), false},
      {Value(std::nan("")), Value("NaN"), true},
      {Value(std::numeric_limits<double>::infinity()), Value("+Inf"), true},
      {Value(true), Value("true"), true},
      {Value(true), Value(int64_t{1}), false},
      {Value(), Value("<nil>"), false},
      {Value(), Value(), true},
      {Value(int64_t{9007199254740993}), Value(int64_t{9007199254740992}), false},
      {Value(int64_t{9007199254740993}), Value("9007199254740993"), true},
      {Value(uint64_t{18446744073709551615u}), Value("18446744073709551615"), true},
      {Value(uint64_t{18446744073709551615u}), Value(int64_t{9223372036854775807}), false},
      {Value(uint64_t{7}), Value(int64_t{7}), true},
      {Value("abc"), Value("abc"), true},
      {Value("abc"), Value("ABC"), false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(defaultText(c.a) + " / " + defaultText(c.b));
    const KeyCell x = keyCellOf(c.a);
    const KeyCell y = keyCellOf(c.b);
    EXPECT_EQ(x == y, c.same);
    // Equal keys must hash equally; unequal keys may share a hash, so that direction is not
    // checked.
    if (c.same) EXPECT_EQ(keyCellHash(x), keyCellHash(y));
  }
}

// Lists compare value by value. So a|b then c differs from a then b|c, although joining each with
// | gives one text, and a list with an extra trailing NULL differs too.
TEST(AggregateKeys, ListsAgreeValueByValue) {
  const std::vector<Value> ab_c{Value("a|b"), Value("c")};
  const std::vector<Value> a_bc{Value("a"), Value("b|c")};
  const std::vector<Value> ab_c_again{Value("a|b"), Value("c")};
  EXPECT_FALSE(sameKeyValues(ab_c, a_bc));
  EXPECT_TRUE(sameKeyValues(ab_c, ab_c_again));
  EXPECT_EQ(valuesKeyHash(ab_c), valuesKeyHash(ab_c_again));
  EXPECT_FALSE(sameKeyValues(std::vector<Value>{Value(), Value("x")}, std::vector<Value>{Value("<nil>"), Value("x")}));
  EXPECT_FALSE(sameKeyValues(std::vector<Value>{Value("a")}, std::vector<Value>{Value("a"), Value()}));
}

}  // namespace
}  // namespace korvex
