// Finding aggregate calls in SQL text: whole words outside quoted runs, window calls told apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/query/agg_calls.h"

namespace korvex {
namespace {

// Names match without regard to case and may have spaces before the parenthesis. A name inside a
// longer word, after a dot or in double quotes is not a call, nor is text in single quotes, and an
// unclosed call yields nothing. Arguments run to the matching parenthesis, skipping one inside
// quotes, and calls nested in a found call's arguments are not listed again.
TEST(AggregateCalls, FindsCallsAsTheExpressionReaderSeesThem) {
  struct Case {
    const char* text;
    std::vector<std::string> calls;  // name(args) of each call found, "~" marking a window call
  };
  const Case cases[] = {
      {"COUNT(*)", {"count(*)"}},
      {"SUM(a) + sum (b) AS t", {"sum(a)", "sum(b)"}},
      {"ROUND(AVG(x), 2)", {"avg(x)"}},
      {"'MAX(' || name", {}},
      {"xcount(a), t.max(b), count_x(c)", {}},
      {"\"min\"(a)", {}},
      {"MIN(CASE WHEN a = ')' THEN 1 END)", {"min(CASE WHEN a = ')' THEN 1 END)"}},
      {"SUM(SUM(x)) OVER (ORDER BY g), COUNT(DISTINCT g)", {"~sum(SUM(x))", "count(DISTINCT g)"}},
      {"MAX(a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (const AggCallText& call : findAggregateCalls(c.text)) {
      got.push_back((call.window ? "~" : "") + std::string(aggFnName(call.fn)) + "(" + std::string(call.args) + ")");
    }
    EXPECT_EQ(got, c.calls);
  }
}

// A window call does not group by itself, but a plain call inside its arguments does; calls inside
// a subquery do not count.
TEST(AggregateCalls, GroupsOnlyForItsOwnAggregates) {
  EXPECT_TRUE(hasAggregateCall("city, COUNT(*)"));
  EXPECT_TRUE(hasAggregateCall("SUM(SUM(x)) OVER ()"));  // the inner SUM groups the query
  EXPECT_FALSE(hasAggregateCall("id, COUNT(*) OVER ()"));
  EXPECT_FALSE(hasAggregateCall("id, (SELECT MAX(v) FROM b) AS m"));
  EXPECT_FALSE(hasAggregateCall("'COUNT(*)'"));
}

// DISTINCT or ALL is removed only when it is a whole word, and the rest is trimmed.
TEST(AggregateCalls, SplitsDistinctAndAll) {
  AggArgs a = splitAggArgs(" DISTINCT city ");
  EXPECT_TRUE(a.distinct);
  EXPECT_EQ(a.arg, "city");
  a = splitAggArgs("distinct(city)");
  EXPECT_TRUE(a.distinct);
  EXPECT_EQ(a.arg, "(city)");
  a = splitAggArgs("ALL x");
  EXPECT_FALSE(a.distinct);
  EXPECT_EQ(a.arg, "x");
  a = splitAggArgs("distinct_count");
  EXPECT_FALSE(a.distinct);
  EXPECT_EQ(a.arg, "distinct_count");
}

}  // namespace
}  // namespace korvex
