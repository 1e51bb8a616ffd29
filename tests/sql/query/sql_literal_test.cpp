/*
 * Checks the SQL text sqlLiteral writes for each kind of Value. NULL and booleans are upper-case
 * words and integers cover the full unsigned 64-bit range. Floats are plain decimals with no
 * exponent, and non-finite floats become quoted words. Text goes in single quotes with inner
 * quotes doubled and backslashes kept as they are.
 */
#include "sql/query/sql_literal.h"

#include <gtest/gtest.h>

#include <limits>

namespace korvex {
namespace {

TEST(SqlLiteral, WritesValuesThatReadBack) {
  struct Case {
    Value v;
    const char* want;
  };
  const Case cases[] = {
      {Value(), "NULL"},
      {Value(int64_t{-42}), "-42"},
      {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value(true), "TRUE"},
      {Value(3.0), "3"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1000000000000000000000"},
      {Value(1.5e-7), "0.00000015"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "'NaN'"},
      {Value(-std::numeric_limits<double>::infinity()), "'-Infinity'"},
      {Value(std::string("it's")), "'it''s'"},
      {Value(std::string("a\\")), "'a\\'"},
      {Value(std::string("x) OR (1=1")), "'x) OR (1=1'"},
  };
  for (const Case& c : cases) EXPECT_EQ(sqlLiteral(c.v), c.want);
}

}  // namespace
}  // namespace korvex
