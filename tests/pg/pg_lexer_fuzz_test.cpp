// Runs the PostgreSQL lexer fuzz target's property checks on generated inputs, so that every build
// (the sanitizer build above all) exercises them without a fuzzing engine.
#define KORVEX_PG_LEXER_FUZZ_NO_ENTRY
#include "fuzz/pg_lexer_fuzz.cpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace korvex {
namespace {

constexpr std::string_view kPgLexerFuzzPieces[] = {
    "SELECT", "x",   "E",    "e",    "'",    "''",  "\\",  "\\'", "E'",  "$",   "$$",  "$a$", "$1",
    "$2",     "$0",  "\"",   "\"\"", "`",    "--",  "/*",  "*/",  ";",   "-",   "/",   "*",   " ",
    "\n",     "\t",  "(",    ")",    ",",    "1",   "\\x", "\\u", "\\0", "\xc3\xa9", "\xff", "u&",
};

std::string pgLexerFuzzGenerate(std::mt19937& rng) {
  std::string s;
  size_t pieces = rng() % 30;
  for (size_t i = 0; i < pieces; ++i) s += kPgLexerFuzzPieces[rng() % std::size(kPgLexerFuzzPieces)];
  return s;
}

TEST(PgLexerFuzz, GeneratedInputs) {
  std::mt19937 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    std::string input = pgLexerFuzzGenerate(rng);
    ASSERT_EQ(fuzz::checkPgLexerProperties(input), "") << input;
  }
}

TEST(PgLexerFuzz, RandomBytes) {
  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    std::string input(rng() % 48, '\0');
    for (char& c : input) c = static_cast<char>(rng() & 0xff);
    ASSERT_EQ(fuzz::checkPgLexerProperties(input), "") << input;
  }
}

}  // namespace
}  // namespace korvex
