// Runs the scanner fuzz target's property checks on generated and mutated inputs, so that every
// build (the sanitizer build above all) exercises them without a fuzzing engine.
#include "fuzz/sql_scan_fuzz.cpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace korvex {
namespace {

// Fragments that matter to the scanners: quotes, escapes, parentheses, separators, keywords in
// both cases, white space of every kind, multi-byte and invalid UTF-8.
constexpr std::string_view kScanFuzzTokens[] = {
    "'",    "\"",    "`",   "\\",   "''",       "(",      ")",    ",",        ";",  " ",
    "  ",   "\t",    "\n",  "\r\v\f", "FROM",   "from",   "AS",   " AND ",    "and", "ON CONFLICT",
    "ON  CONFLICT", "select", "(SELECT", "( select ", "::", ".", "x", "_", "1", "1.5e3",
    "NULL", "\xc3\xa9", "\xff", "\xe2\x80\xa8", "LEFT OUTER JOIN", "ORDER BY", "t.id", "\"Name\"",
};

constexpr std::string_view kScanFuzzSeeds[] = {
    "SELECT 'a FROM b' FROM t",
    "'it\\'s FROM x' FROM t",
    "('a\\')b')",
    "(a, ')', (b))",
    "a,(b,c),'d,e'",
    "INSERT INTO t (a, b) VALUES ('C:\\', 'x  y') ON CONFLICT (a) DO NOTHING",
    "SELECT COUNT(*), ( select MAX(x) FROM t WHERE y = ')') FROM u",
    "a left outer join b on a.id = b.id AND (c = 1 AND d = 'x AND y')",
};

std::string scanFuzzGenerate(std::mt19937& rng) {
  std::string s(1, static_cast<char>(rng() & 0xff));  // the selector byte
  size_t tokens = rng() % 40;
  for (size_t i = 0; i < tokens; ++i) s += kScanFuzzTokens[rng() % std::size(kScanFuzzTokens)];
  return s;
}

std::string scanFuzzMutate(std::mt19937& rng) {
  std::string s(1, static_cast<char>(rng() & 0xff));
  s += kScanFuzzSeeds[rng() % std::size(kScanFuzzSeeds)];
  size_t edits = 1 + rng() % 6;
  for (size_t i = 0; i < edits; ++i) {
    size_t at = 1 + rng() % s.size();
    switch (rng() % 3) {
      case 0:  // insert a token
        s.insert(at, kScanFuzzTokens[rng() % std::size(kScanFuzzTokens)]);
        break;
      case 1:  // replace a byte with any byte
        if (at < s.size()) s[at] = static_cast<char>(rng() & 0xff);
        break;
      default:  // delete a few bytes
        if (at < s.size()) s.erase(at, 1 + rng() % 4);
        break;
    }
  }
  return s;
}

TEST(SqlScanFuzzTest, PropertiesHoldOnGeneratedInputs) {
  std::mt19937 rng(20240611);
  for (int i = 0; i < 3000; ++i) {
    std::string input = scanFuzzGenerate(rng);
    std::string failure = fuzz::checkSqlScanProperties(input);
    ASSERT_EQ(failure, "") << "input (after the selector byte): " << input.substr(1);
  }
}

TEST(SqlScanFuzzTest, PropertiesHoldOnMutatedSeeds) {
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string input = scanFuzzMutate(rng);
    std::string failure = fuzz::checkSqlScanProperties(input);
    ASSERT_EQ(failure, "") << "input (after the selector byte): " << input.substr(1);
  }
}

TEST(SqlScanFuzzTest, EntryPointAcceptsEveryLength) {
  // The fuzzer calls the entry with empty and one-byte inputs too.
  std::string bytes;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
              0);
    bytes.push_back(static_cast<char>("'(\\\" ,)`"[i % 8]));
  }
}

}  // namespace
}  // namespace korvex
