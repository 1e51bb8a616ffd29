// Result values: numeric reading, order, row order and de-duplication.
#include <gtest/gtest.h>

#include <cmath>

#include "sql/query/values.h"

namespace korvex {
namespace {

// valueText prints NULL as <nil> and booleans in lower case. Whole floats print without a
// fraction. From 1e6 up and below 1e-4, floats switch to exponent form with a sign and two digits,
// keeping every digit needed: 1234567.0 gives 1.234567e+06.
TEST(Values, TextForm) {
  EXPECT_EQ(valueText(Value()), "<nil>");
  EXPECT_EQ(valueText(Value(int64_t{5})), "5");
  EXPECT_EQ(valueText(Value(5.0)), "5");
  EXPECT_EQ(valueText(Value(1e6)), "1e+06");
  EXPECT_EQ(valueText(Value(1234567.0)), "1.234567e+06");
  EXPECT_EQ(valueText(Value(1e-5)), "1e-05");
  EXPECT_EQ(valueText(Value(0.0001)), "0.0001");
  EXPECT_EQ(valueText(Value(false)), "false");
  EXPECT_EQ(valueText(Value("5")), "5");
}

// toFloatVal reads text strictly and accepts neither leading blanks nor trailing characters. It
// takes hex floats and the words Inf and nan. It refuses overflow to infinity but keeps underflow
// as 0. true gives 1, and NULL gives none.
TEST(Values, ToFloatVal) {
  struct Case {
    Value v;
    std::optional<double> want;
  };
  const Case cases[] = {
      {Value("12"), 12},           {Value("-3.5e2"), -350},   {Value("0x1p4"), 16},
      {Value("Inf"), HUGE_VAL},    {Value(" 12"), std::nullopt}, {Value("12abc"), std::nullopt},
      {Value(""), std::nullopt},   {Value("1e999"), std::nullopt}, {Value("1e-999"), 0},
      {Value(true), 1},            {Value(uint64_t{7}), 7},   {Value(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(toFloatVal(c.v), c.want) << defaultText(c.v);
  // NaN is checked apart, since it never equals itself and EXPECT_EQ on the optional would fail.
  auto nan = toFloatVal(Value("nan"));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// TRUE and FALSE are read in any letter case with surrounding blanks, but a number only without a
// leading blank.
TEST(Values, CondLiteralToFloat) {
  EXPECT_EQ(condLiteralToFloat("TRUE"), 1.0);
  EXPECT_EQ(condLiteralToFloat(" false "), 0.0);
  EXPECT_EQ(condLiteralToFloat("2.5"), 2.5);
  EXPECT_EQ(condLiteralToFloat("yes"), std::nullopt);
  EXPECT_EQ(condLiteralToFloat(" 2"), std::nullopt);
}

// compareValues returns -1, 0 or 1, with NULL below every value and equal to NULL. Values that
// both read as numbers compare as numbers, so 9 is below 10 as text and true equals 1. Other pairs
// compare as case-sensitive text, so B comes before a. NaN against 3 gives 0.
TEST(Values, CompareValues) {
  struct Case {
    Value a, b;
    int want;
  };
  const Case cases[] = {
      {Value(), Value(), 0},
      {Value(), Value(int64_t{1}), -1},
      {Value("a"), Value(), 1},
      {Value(int64_t{9}), Value("10"), -1},
      {Value("10"), Value("9"), 1},
      {Value(true), Value(int64_t{1}), 0},
      {Value("abc"), Value("abd"), -1},
      {Value("10"), Value("10a"), -1},
      {Value("B"), Value("a"), -1},
      {Value(std::nan("")), Value(int64_t{3}), 0},
      {Value(2.5), Value("x"), -1},  // "2.5" < "x" as text
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareValues(c.a, c.b), c.want) << defaultText(c.a) << " vs " << defaultText(c.b);
  }
}

// Each SortKey holds a column index and a descending flag. compareRows walks the keys in order and
// answers at the first one that differs. Descending puts NULL after a value.
TEST(Values, CompareRows) {
  ResultRow a{Value(int64_t{1}), Value("x")};
  ResultRow b{Value(int64_t{1}), Value("y")};
  const SortKey byFirst[] = {{0, false}};
  const SortKey bySecondDesc[] = {{0, false}, {1, true}};
  EXPECT_EQ(compareRows(a, b, byFirst), 0);
  EXPECT_GT(compareRows(a, b, bySecondDesc), 0);
  const SortKey nullsLastDesc[] = {{0, true}};
  EXPECT_GT(compareRows(ResultRow{Value()}, ResultRow{Value(int64_t{3})}, nullsLastDesc), 0);
}

// deduplicateRows keeps the first row of each group whose columns have the same text forms, in
// input order. 1, 1.0 and text 1 are one row, but NULL differs from the text <nil>. Columns stay
// apart, so a b | c differs from a | b c. 1e6 prints as 1e+06 and so differs from 1000000, and ten
// rows leave seven.
TEST(Values, DeduplicateRows) {
  std::vector<ResultRow> rows{
      {Value(int64_t{1}), Value("x")},
      {Value(1.0), Value("x")},  // same text forms: a repeat
      {Value("1"), Value("x")},  // so is the text 1
      {Value("a b"), Value("c")},
      {Value("a"), Value("b c")},  // different values that would print alike as a list
      {Value(), Value("x")},
      {Value("<nil>"), Value("x")},  // a text that prints like NULL is not NULL
      {Value(), Value("x")},
      {Value(1e6)},
      {Value(int64_t{1000000})},  // 1e+06 and 1000000 differ
  };
  std::vector<ResultRow> out = deduplicateRows(rows);
  ASSERT_EQ(out.size(), 7u);
  // Int64 here shows the first of the three repeats is the one kept.
  EXPECT_EQ(out[0][0].kind(), ValueKind::Int64);
  EXPECT_EQ(out[1][0].text(), "a b");
  EXPECT_EQ(out[2][1].text(), "b c");
  EXPECT_TRUE(out[3][0].isNull());
  EXPECT_EQ(out[4][0].text(), "<nil>");
  EXPECT_EQ(out[5][0].kind(), ValueKind::Float64);
  EXPECT_EQ(out[6][0].kind(), ValueKind::Int64);
}

}  // namespace
}  // namespace korvex
