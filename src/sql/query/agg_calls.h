// Aggregate calls in SQL text: COUNT, SUM, AVG, MIN and MAX written in a select item, HAVING or
// ORDER BY, found the way the expression reader would see them (a whole word outside quoted runs,
// then an opening parenthesis), so that a literal 'MAX(' or a column named xcount( is no call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

enum class AggFn : uint8_t { Count, Sum, Avg, Min, Max };

// "count", "sum", ...
std::string_view aggFnName(AggFn fn);

// One call as written. [begin, end) spans the name through the closing parenthesis.
struct AggCallText {
  AggFn fn = AggFn::Count;
  size_t begin = 0;
  size_t end = 0;
  std::string_view args;  // between the parentheses, trimmed, DISTINCT / ALL included
  // Followed by OVER: a window call over the rows, not an aggregate of this query.
  bool window = false;
};

// The calls of the text that are not inside another aggregate call, in text order. The text of a
// window call's OVER clause is not looked into.
std::vector<AggCallText> findAggregateCalls(std::string_view text);

// Whether the text holds an aggregate call of its own query: one that is no window call, at any
// depth (an aggregate inside a window call's arguments counts), outside parenthesised subqueries.
bool hasAggregateCall(std::string_view text);

// One call's arguments: DISTINCT set and taken off; ALL taken off.
struct AggArgs {
  bool distinct = false;
  std::string_view arg;  // trimmed
};
AggArgs splitAggArgs(std::string_view args);

}  // namespace korvex
