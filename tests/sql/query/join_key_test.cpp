// Join keys: which values join, and that the hash index finds exactly the positions the equality
// test accepts, in row order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/row.h"
#include "sql/query/join.h"
#include "sql/query/join_key.h"
#include "sql/query/values.h"

namespace korvex {
namespace {

TEST(JoinKeyTest, SameJoinKey) {
  struct Case {
    Value a;
    Value b;
    bool same;
  };
  const Case cases[] = {
      {Value(5), Value(5.0), true},
      {Value(5), Value("5.0"), true},
      {Value(1000000), Value(1e6), true},
      {Value(int64_t{9007199254740993}), Value(9007199254740992.0), false},
      {Value(int64_t{9007199254740993}), Value("9007199254740993"), true},
      {Value(true), Value(1), true},
      {Value(true), Value("true"), true},
      {Value("abc"), Value("abc"), true},
      {Value("abc"), Value("ABC"), false},
      {Value(), Value(), false},
      {Value(), Value(0), false},
      {Value(std::nan("")), Value(std::nan("")), false},
      {Value(-0.0), Value(0), true},
      {Value(0.5), Value("0.50"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(valueText(c.a) + " ~ " + valueText(c.b));
    EXPECT_EQ(sameJoinKey(c.a, c.b), c.same);
    EXPECT_EQ(sameJoinKey(c.b, c.a), c.same);
  }
}

// Every probe finds, in ascending order, exactly the positions whose values sameJoinKey accepts.
TEST(JoinKeyTest, IndexAgreesWithEquality) {
  const std::vector<Value> values = {
      Value(1),          Value(1.0),  Value("1"),   Value(" 1 "), Value(true),     Value("true"),
      Value(false),      Value("0"),  Value(),      Value("abc"), Value(1e6),      Value(1000000),
      Value(2.5),        Value("x"),  Value("abc"), Value(-0.0),  Value(std::nan("")),
      Value(int64_t{9007199254740993}), Value(9007199254740992.0), Value(uint64_t{18446744073709551615ULL}),
  };
  JoinKeyIndex index;
  for (size_t i = 0; i < values.size(); ++i) index.add(values[i], i);
  std::vector<Value> probes = values;
  probes.push_back(Value("false"));
  probes.push_back(Value(3));
  for (const Value& probe : probes) {
    SCOPED_TRACE(valueText(probe));
    std::vector<size_t> expected;
    for (size_t i = 0; i < values.size(); ++i) {
      if (sameJoinKey(probe, values[i])) expected.push_back(i);
    }
    std::vector<size_t> found;
    index.find(probe, found);
    EXPECT_EQ(found, expected);
  }
}

TEST(JoinKeyTest, JoinLookupReadsTheJoinedRowOrTheAccumulatedRow) {
  Row acc;
  acc.append("c.id", Value(1));
  acc.append("customers.id", Value(1));
  acc.append("id", Value(10));
  acc.append("o.total", Value(7));
  acc.append("total", Value(7));
  Row joined;
  joined.append("id", Value(100));
  joined.append("order_id", Value(10));
  struct Case {
    const char* operand;
    std::optional<Value> want;
  };
  const Case cases[] = {
      {"i.order_id", Value(10)},   // qualified by the joined table's alias
      {"items.ID", Value(100)},    // qualified by its name; the column in another case
      {"I.id", Value(100)},
      {"c.id", Value(1)},          // another table's qualifier reads the accumulated row
      {"C.ID", Value(1)},
      {"id", Value(100)},          // unqualified: the joined row has it
      {"total", Value(7)},         // else the accumulated row's bare name
      {"TOTAL", Value(7)},
      {"x.total", std::nullopt},
      {"nosuch", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operand);
    std::optional<Value> got = joinLookup(acc, c.operand, "i", "items", joined);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) EXPECT_TRUE(sameJoinKey(*got, *c.want));
  }
}

}  // namespace
}  // namespace korvex
