// Runs the WHERE fuzz target's property checks on generated and mutated clauses, so that every
// build (the sanitizer build above all) exercises them without a fuzzing engine.
#define KORVEX_WHERE_FUZZ_NO_ENTRY
#include "fuzz/where_fuzz.cpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace korvex {
namespace {

// Random runs of these tokens mix keywords and operators with fragments that break parsing: an
// unmatched quote, comment openers, a semicolon, and raw non-ASCII byte sequences.
constexpr std::string_view kWhereFuzzTokens[] = {
    "a",     "b",      "t",        "n",         "t.a",    "1",        "-2.5",    "'x'",    "'007'", "'nan'",
    "NULL",  "TRUE",   "(",        ")",         ",",      " ",        " AND ",   " OR ",   "NOT ",  "NOT(",
    ")AND(", " = ",    " != ",     " <> ",      " < ",    " >= ",     " IN (",   " NOT IN (", " LIKE ", "'h%'",
    "'_'",   " ESCAPE ", "'!'",    " BETWEEN ", " NOT BETWEEN ", " IS NULL", " IS NOT NULL", "UPPER(", " + 1",
    "::int", "||",     ";",        "--",        "'",      "\"",       "\xd0\x98", "\xff",
};

// Hands the string's bytes to whereFuzzOne, the fuzz target's property checks, with the input
// traced for failures.
void whereFuzzRun(const std::string& s) {
  SCOPED_TRACE(s);
  whereFuzzOne(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(WhereFuzzTest, GeneratedClauses) {
  // A fixed seed makes every input reproducible. Each clause has 0 to 23 tokens.
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const size_t tokens = rng() % 24;
    for (size_t k = 0; k < tokens; ++k) s += kWhereFuzzTokens[rng() % std::size(kWhereFuzzTokens)];
    whereFuzzRun(s);
  }
}

TEST(WhereFuzzTest, WellFormedClausesAndTheirNegations) {
  // Conditions that parse, joined at random: the negation property is checked on each.
  constexpr std::string_view kConds[] = {"a = 7",           "b > 2",         "t LIKE 'h%'",     "a IN (1, 7, NULL)",
                                         "b NOT IN ('007')", "n",            "NOT n",           "a BETWEEN 0 AND 9",
                                         "t IS NULL",        "a + 1 > 7",    "t = UPPER('x')",  "b = '007'",
                                         "a NOT BETWEEN 1 AND 2", "NOT a = 7", "(a = 7 OR b = 2.5)"};
  constexpr std::string_view kJoins[] = {" AND ", " OR ", ")AND(", " AND NOT "};
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; ++i) {
    std::string s(kConds[rng() % std::size(kConds)]);
    const size_t more = rng() % 5;
    for (size_t k = 0; k < more; ++k) {
      std::string_view join = kJoins[rng() % std::size(kJoins)];
      std::string_view next = kConds[rng() % std::size(kConds)];
      // A join that starts with ')' wraps the result in parentheses to keep it balanced. For
      // example, "a = 7" joined by ")AND(" with "b > 2" becomes "(a = 7)AND(b > 2)".
      s = join.front() == ')' ? "(" + s + std::string(join) + std::string(next) + ")" : s + std::string(join) + std::string(next);
    }
    whereFuzzRun(s);
  }
}

}  // namespace
}  // namespace korvex
