// Runs the expression fuzz target's property checks on generated and mutated inputs, so that every
// build (the sanitizer build above all) exercises them without a fuzzing engine.
#define KORVEX_EXPR_FUZZ_NO_ENTRY
#include "fuzz/expr_fuzz.cpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace korvex {
namespace {

// Token pool for generated and mutated inputs. Besides identifiers, literals, operators, keywords
// and call openers, it holds pieces meant to fail: an unclosed quote or backtick, a lone 0xff
// byte, a dotted number and an oversized integer.
constexpr std::string_view kExprFuzzTokens[] = {
    "a",    "b",     "t",     "n",     "d",      "T.a",    "`x`",   "1",     "2.5",   "0",
    "'s'",  "'%a_'", "''",    "\"q\"", "(",      ")",      ",",     ".",     "+",     "-",
    "*",    "/",     "%",     "||",    "::",     "=",      "<>",    "!=",    "<",     ">=",
    " ",    "\n",    "AND",   "OR",    "NOT",    "IS",     "NULL",  "TRUE",  "CASE",  "WHEN",
    "THEN", "ELSE",  "END",   "IN",    "LIKE",   "ILIKE",  "ESCAPE", "CAST",  "AS",    "INT",
    "text", "VARYING", "PRECISION", "SELECT", "ABS(", "ROUND(", "SUBSTRING(", "REPLACE(",
    "CONCAT(", "DATE(", "EXTRACT(", "ANY(", "'{1,2}'", "NOW()", "'+1 month'", "'start of day'",
    "COALESCE(", "NULLIF(", "'nan'", "'1e999'", "99999999999999999999", "1.2.3", "\xc3\xa9",
    "\xff",  "!",    ";",     "'unclosed", "`open",
};

// The first byte of each seed selects the target (0-1 parse, 2 LIKE, 3 time); LIKE seeds hold
// NUL separators, so seeds are kept with their exact sizes.
constexpr char kExprFuzzLike1[] = "\x02" "hello\nworld\x00" "h%o_l%\x00" "\\";
// Each literal is split after its hex escape because the next characters, 5 and 0, are hex digits
// and would otherwise join the escape.
constexpr char kExprFuzzLike2[] = "\x02" "50% off\x00" "50!%%\x00" "!";

// The LIKE seeds are built with sizeof minus one, which drops the array's final NUL but keeps the
// inner ones; a string_view made from the bare char pointer would stop at the first NUL.
const std::string_view kExprFuzzSeeds[] = {
    "\x04" "CASE WHEN a > 1 THEN 'x' || t ELSE CAST(b AS INT) END",
    "\x05" "a IN (1, 2, NULL) AND NOT t LIKE '%o!_' ESCAPE '!' OR d IS NOT NULL",
    "\x04" "SUBSTRING(REPLACE(t, '', '-'), -3, 4) || ROUND(b, 1) || ABS(-a)",
    "\x05" "2 = ANY('{1,2}') AND EXTRACT('dow', d) = 4 AND DATE(d, '+1 month', 'start of year')",
    std::string_view(kExprFuzzLike1, sizeof(kExprFuzzLike1) - 1),
    std::string_view(kExprFuzzLike2, sizeof(kExprFuzzLike2) - 1),
    "\x03" "2024-02-29T23:59:59.123+05:30",
    "\x03" "-1.5 hours",
};

std::string exprFuzzGenerate(std::mt19937& rng) {
  // The first byte is random, so every target gets picked. At most 39 tokens follow, each
  // sometimes followed by a space.
  std::string s(1, static_cast<char>(rng() & 0xff));
  size_t tokens = rng() % 40;
  for (size_t i = 0; i < tokens; ++i) {
    s += kExprFuzzTokens[rng() % std::size(kExprFuzzTokens)];
    if (rng() % 2) s += ' ';
  }
  return s;
}

std::string exprFuzzMutate(std::mt19937& rng) {
  std::string s(kExprFuzzSeeds[rng() % std::size(kExprFuzzSeeds)]);
  size_t edits = 1 + rng() % 6;
  for (size_t i = 0; i < edits; ++i) {
    // at starts at 1, so the target byte at position 0 is never replaced or erased, which also
    // keeps s non-empty for the next modulo. at may equal the size: insert then appends, and the
    // other two edits do nothing.
    size_t at = 1 + rng() % s.size();
    switch (rng() % 3) {
      case 0:
        s.insert(at, kExprFuzzTokens[rng() % std::size(kExprFuzzTokens)]);
        break;
      case 1:
        if (at < s.size()) s[at] = static_cast<char>(rng() & 0xff);
        break;
      default:
        // erase clamps the count at the string's end, so removing up to four bytes near the end
        // stays in bounds.
        if (at < s.size()) s.erase(at, 1 + rng() % 4);
        break;
    }
  }
  return s;
}

int exprFuzzRun(const std::string& s) {
  // The tests require exprFuzzOne to return 0 for every input.
  return exprFuzzOne(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(ExprFuzz, GeneratedInputs) {
  // A fixed seed makes each run see the same inputs, so a failure reproduces; ASSERT stops at the
  // first failing input.
  std::mt19937 rng(20240229);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(exprFuzzRun(exprFuzzGenerate(rng)), 0);
}

TEST(ExprFuzz, MutatedSeeds) {
  std::mt19937 rng(7);
  for (int i = 0; i < 6000; ++i) ASSERT_EQ(exprFuzzRun(exprFuzzMutate(rng)), 0);
}

TEST(ExprFuzz, RandomBytes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    // Each input is 1 to 64 random bytes, any of which may be NUL.
    std::string s(1 + rng() % 64, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xff);
    ASSERT_EQ(exprFuzzRun(s), 0);
  }
}

}  // namespace
}  // namespace korvex
