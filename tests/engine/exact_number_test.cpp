/*
 * Checks ExactNumber, which holds either an int64 in i or a double in f as isInt says, through two
 * functions. compareExactNumbers must order by exact value, so integers that round to one double
 * stay distinct, a float's fraction counts against an integer, and NaN gives unordered.
 * exactNumberOf reads a Value: integer texts within int64 range stay integers, larger or
 * fractional ones become floats, and text that does not parse whole gives nullopt.
 */
#include "engine/exact_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex {
namespace {

// 2^53 = 9007199254740992. kTwo53 + 1 has no double of its own and rounds to kTwo53, so a
// comparison that converted both sides to double would call those cases equal.
constexpr int64_t kTwo53 = int64_t{1} << 53;

TEST(ExactNumberTest, ComparesByExactValue) {
  using N = ExactNumber;
  const double nan = std::nan("");
  struct Case {
    N a, b;
    std::partial_ordering want;
  };
  const Case cases[] = {
      // Two integers that share one float stay apart.
      {N::ofInt(kTwo53 + 1), N::ofInt(kTwo53), std::partial_ordering::greater},
      {N::ofInt(-kTwo53 - 1), N::ofInt(-kTwo53), std::partial_ordering::less},
      {N::ofInt(7), N::ofInt(7), std::partial_ordering::equivalent},
      // An integer against a float: the float's exact value, its fraction included.
      {N::ofInt(kTwo53 + 1), N::ofFloat(9007199254740992.0), std::partial_ordering::greater},
      {N::ofFloat(9007199254740992.0), N::ofInt(kTwo53 + 1), std::partial_ordering::less},
      {N::ofInt(kTwo53), N::ofFloat(9007199254740992.0), std::partial_ordering::equivalent},
      {N::ofInt(2), N::ofFloat(2.5), std::partial_ordering::less},
      {N::ofInt(3), N::ofFloat(2.5), std::partial_ordering::greater},
      {N::ofInt(-2), N::ofFloat(-2.5), std::partial_ordering::greater},
      {N::ofInt(-3), N::ofFloat(-2.5), std::partial_ordering::less},
      {N::ofInt(0), N::ofFloat(-0.0), std::partial_ordering::equivalent},
      // The ends of the integer range against floats at and beyond them.
      {N::ofInt(std::numeric_limits<int64_t>::max()), N::ofFloat(0x1p63), std::partial_ordering::less},
      {N::ofInt(std::numeric_limits<int64_t>::min()), N::ofFloat(-0x1p63), std::partial_ordering::equivalent},
      {N::ofInt(std::numeric_limits<int64_t>::min()), N::ofFloat(-HUGE_VAL), std::partial_ordering::greater},
      {N::ofInt(0), N::ofFloat(HUGE_VAL), std::partial_ordering::less},
      // NaN is unordered against everything, itself included.
      {N::ofInt(1), N::ofFloat(nan), std::partial_ordering::unordered},
      {N::ofFloat(nan), N::ofInt(1), std::partial_ordering::unordered},
      {N::ofFloat(nan), N::ofFloat(nan), std::partial_ordering::unordered},
      {N::ofFloat(1.5), N::ofFloat(2.5), std::partial_ordering::less},
      // Unsigned integers beyond the signed range become floats, and still order by value.
      {N::ofUint(18446744073709551615u), N::ofInt(std::numeric_limits<int64_t>::max()), std::partial_ordering::greater},
      {N::ofUint(uint64_t(kTwo53) + 1), N::ofInt(kTwo53), std::partial_ordering::greater},
  };
  for (const Case& c : cases) {
    // The conditional has type double, so the trace prints large integers rounded: kTwo53 + 1
    // shows the same as kTwo53.
    SCOPED_TRACE(::testing::Message() << (c.a.isInt ? c.a.i : c.a.f) << " vs " << (c.b.isInt ? c.b.i : c.b.f));
    EXPECT_EQ(compareExactNumbers(c.a, c.b), c.want);
  }
}

TEST(ExactNumberTest, ReadsValuesKeepingIntegers) {
  struct Case {
    Value v;
    std::optional<ExactNumber> want;
  };
  // The text 9007199254740993.0 shows that a fraction part, even a zero one, makes a float, which
  // then rounds down to kTwo53.
  const Case cases[] = {
      {Value(kTwo53 + 1), ExactNumber::ofInt(kTwo53 + 1)},
      {Value("9007199254740993"), ExactNumber::ofInt(kTwo53 + 1)},
      {Value("-9223372036854775808"), ExactNumber::ofInt(std::numeric_limits<int64_t>::min())},
      {Value("+5"), ExactNumber::ofInt(5)},
      // Beyond the integer range, or not an integer: a float.
      {Value("9223372036854775808"), ExactNumber::ofFloat(0x1p63)},
      {Value("9007199254740993.0"), ExactNumber::ofFloat(9007199254740992.0)},
      {Value("1e3"), ExactNumber::ofFloat(1000.0)},
      {Value(2.5), ExactNumber::ofFloat(2.5)},
      {Value(true), ExactNumber::ofInt(1)},
      {Value(uint64_t{7}), ExactNumber::ofInt(7)},
      // Texts are read whole, without trimming.
      {Value(" 5"), std::nullopt},
      {Value("abc"), std::nullopt},
      {Value(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(defaultText(c.v));
    std::optional<ExactNumber> got = exactNumberOf(c.v);
    // ASSERT returns from the test on a mismatch, so the dereferences of want below never meet an
    // empty optional.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->isInt, c.want->isInt);
    // Equality goes through compareExactNumbers, so it holds whichever of i or f is set; isInt is
    // checked just above, so an integer cannot pass as an equal float.
    EXPECT_EQ(compareExactNumbers(*got, *c.want), std::partial_ordering::equivalent);
  }
}

}  // namespace
}  // namespace korvex
