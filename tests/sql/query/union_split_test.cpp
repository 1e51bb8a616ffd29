// The split of a statement at its top-level UNION keywords: branches, UNION ALL flags and the tail
// that orders and pages the whole union.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/query/union.h"

namespace korvex {
namespace {

TEST(UnionSplitTest, Splits) {
  struct Case {
    const char* sql;
    std::vector<std::string> branches;  // empty: not a union
    std::vector<bool> all;
    const char* tail;
  };
  const Case cases[] = {
      {"SELECT 1 UNION SELECT 2", {"SELECT 1", "SELECT 2"}, {false}, ""},
      {"SELECT 1 union all SELECT 2 UNION SELECT 3", {"SELECT 1", "SELECT 2", "SELECT 3"}, {true, false}, ""},
      {"SELECT a FROM t UNION SELECT a FROM u ORDER BY a LIMIT 2",
       {"SELECT a FROM t", "SELECT a FROM u"},
       {false},
       "ORDER BY a LIMIT 2"},
      // The first of ORDER BY, LIMIT, OFFSET that is present starts the tail.
      {"SELECT 1 UNION SELECT 2 OFFSET 1 LIMIT 5", {"SELECT 1", "SELECT 2 OFFSET 1"}, {false}, "LIMIT 5"},
      {"SELECT 1 UNION (SELECT a FROM t ORDER BY a LIMIT 1)",
       {"SELECT 1", "(SELECT a FROM t ORDER BY a LIMIT 1)"},
       {false},
       ""},
      // A branch may be named ALL... only after UNION ALL's own blank.
      {"SELECT 1 UNION ALLx", {"SELECT 1", "ALLx"}, {false}, ""},
      {"SELECT 'a UNION b'", {}, {}, ""},
      {"SELECT \"union\" FROM t", {}, {}, ""},
      {"SELECT * FROM t WHERE id IN (SELECT 1 UNION SELECT 2)", {}, {}, ""},
      {"SELECT 1 UNIONS SELECT 2", {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto split = splitTopLevelUnion(c.sql);
    ASSERT_TRUE(split.has_value()) << split.error().message();
    if (c.branches.empty()) {
      EXPECT_FALSE(split->has_value());
      continue;
    }
    ASSERT_TRUE(split->has_value());
    EXPECT_EQ((*split)->branches, c.branches);
    EXPECT_EQ((*split)->all, c.all);
    EXPECT_EQ((*split)->tail, c.tail);
  }
}

}  // namespace
}  // namespace korvex
