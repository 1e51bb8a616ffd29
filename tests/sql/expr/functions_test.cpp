// The scalar function library: numbers, text, NULL handling and the catalog helpers.
#include <gtest/gtest.h>

#include "support/expr_test_support.h"

namespace korvex {
namespace {

using exprtest::evalDesc;

// One expression and what evalDesc must return for it: the type word and the value, or just NULL.
struct FnCase {
  const char* in;
  const char* want;
};

// A wrong argument count or a text that does not read as a number gives NULL rather than an error,
// though SQRT and MOD read 'abc' and 'x' as 0. ROUND rounds halves away from zero. Its digit count
// ignores NULL or a non-numeric text, so 2.567 keeps 0 digits and gives int 3, and it drops a
// fraction, so 1.9 keeps 1 digit and gives 2.6. A result past the int64 range clamps, as for
// CEIL('1e300').
TEST(Functions, Numbers) {
  const FnCase cases[] = {
      {"ABS(2 - 5)", "int 3"},
      {"ABS(-3)", "float 3"},  // a unary minus gives a float
      {"ABS(-2.5)", "float 2.5"},
      {"ABS('-3')", "float 3"},
      {"ABS('x')", "NULL"},
      {"ABS(NULL)", "NULL"},
      {"ABS(1, 2)", "NULL"},
      {"ABS()", "NULL"},
      {"ABS(-9223372036854775807 - 1)", "int 9223372036854775807"},  // clamped
      {"ROUND(2.5)", "int 3"},
      {"ROUND(-2.5)", "int -3"},
      {"ROUND(1.2345, 2)", "float 1.23"},
      {"ROUND(1234, -2)", "int 1200"},
      {"ROUND('abc')", "NULL"},
      {"ROUND(2.567, NULL)", "int 3"},
      {"ROUND(2.567, 'x')", "int 3"},
      {"ROUND(2.567, 1.9)", "float 2.6"},
      {"ROUND(1.5, 1000)", "float 1.5"},
      {"ROUND(123, -1000)", "int 0"},
      {"ROUND('nan')", "NULL"},
      {"CEIL(1.2)", "int 2"},
      {"CEILING(-1.2)", "int -1"},
      {"FLOOR(-1.2)", "int -2"},
      {"FLOOR('7.9')", "int 7"},
      {"CEIL('x')", "NULL"},
      {"CEIL('1e300')", "int 9223372036854775807"},
      {"SQRT(-1)", "NULL"},
      {"SQRT('abc')", "float 0"},
      {"SQRT(16)", "float 4"},
      {"SQRT(NULL)", "NULL"},
      {"MOD(7, 3)", "float 1"},
      {"MOD(-7, 3)", "float -1"},
      {"MOD(5, 0)", "NULL"},
      {"MOD(NULL, 2)", "NULL"},
      {"MOD('x', 2)", "float 0"},
      {"POWER(2, 10)", "float 1024"},
      {"POW(2, 0.5) > 1.41", "bool true"},
      {"POW(2, NULL)", "NULL"},
      // Functions that leave an integer whole keep the digits of one beyond 2^53.
      {"ABS(0 - 9007199254740993)", "int 9007199254740993"},
      {"CEIL(9007199254740993)", "int 9007199254740993"},
      {"FLOOR(9007199254740993)", "int 9007199254740993"},
      {"ROUND(9007199254740993)", "int 9007199254740993"},
      {"ROUND(9007199254740993, 0)", "int 9007199254740993"},
  };
  // The streamed expression names the failing case, since every case shares this one assertion.
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

// Lengths count characters, not bytes: OCTET_LENGTH of five two-byte letters is 10 while LENGTH is
// 5, and a number is measured in its text form, so 12.5 is 4 characters. SUBSTRING counts from 1;
// a start below 1 is raised to 1 with the length kept, so (-5, 2) gives ab, and a negative length
// gives empty text. An empty REPLACE pattern puts the replacement before every character and at
// the end. CONCAT skips NULLs; CONCAT_WS treats a NULL separator as empty but needs at least one
// value after it.
TEST(Functions, Text) {
  const FnCase cases[] = {
      {"LENGTH('привет')", "int 6"},
      {"CHAR_LENGTH('мир')", "int 3"},
      {"LEN('abc')", "int 3"},
      {"OCTET_LENGTH('жуков')", "int 10"},
      {"LENGTH('жуков')", "int 5"},
      {"LENGTH(12.5)", "int 4"},
      {"LENGTH(NULL)", "NULL"},
      {"UPPER('жук abc')", "text ЖУК ABC"},
      {"UCASE('straße')", "text STRAßE"},  // no one-character upper case of ß
      {"LOWER('ЖУК ABC')", "text жук abc"},
      {"LCASE(TRUE)", "text true"},
      {"UPPER(NULL)", "NULL"},
      {"TRIM('  a b \t')", "text a b"},
      {"LTRIM('  a ')", "text a "},
      {"RTRIM('  a ')", "text   a"},
      {"SUBSTRING('hello', 2)", "text ello"},
      {"SUBSTRING('hello', 2, 3)", "text ell"},
      {"SUBSTRING('hello', 10)", "text "},
      {"SUBSTRING('hello', 2, -1)", "text "},
      {"SUBSTRING('hello', NULL)", "NULL"},
      {"SUBSTRING('hello', 'x')", "NULL"},
      {"SUBSTRING('hello', 2, NULL)", "NULL"},
      {"SUBSTRING('abc', 0, 2)", "text ab"},
      {"SUBSTRING('abc', -5, 2)", "text ab"},
      {"SUBSTR('привет', 2, 3)", "text рив"},
      {"MID('hello', 5, 100)", "text o"},
      {"SUBSTRING('hello', 2, '1e300')", "text ello"},
      {"SUBSTRING('hello', '-1e300', 2)", "text he"},
      {"SUBSTRING('hello')", "NULL"},
      {"REPLACE('aaa', 'aa', 'b')", "text ba"},
      {"REPLACE('ab', '', '-')", "text -a-b-"},
      {"REPLACE('жж', '', '.')", "text .ж.ж."},
      {"REPLACE('abc', 'x', 'y')", "text abc"},
      {"REPLACE('abc', NULL, 'y')", "NULL"},
      {"CONCAT('a', NULL, 1)", "text a1"},
      {"CONCAT()", "text "},
      {"CONCAT(1.5, TRUE)", "text 1.5true"},
      {"CONCAT_WS('-', 'a', NULL, 'b')", "text a-b"},
      {"CONCAT_WS(NULL, 'a', 'b')", "text ab"},
      {"CONCAT_WS('-')", "NULL"},
      {"CONCAT_WS('-', NULL)", "text "},
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;

  // Invalid bytes count as one character each and come out of a rebuilt text as U+FFFD.
  exprtest::MapResolver row{{"t", Value("a\xFF" "b")}};
  // The three characters are a, the bad byte and b.
  EXPECT_EQ(evalDesc("LENGTH(t)", row), "int 3");
  // Position 2 is the bad byte, so the result starts with its replacement.
  EXPECT_EQ(evalDesc("SUBSTRING(t, 2)", row), "text \xEF\xBF\xBD" "b");
  // Only the valid letters change case; the bad byte still comes out replaced.
  EXPECT_EQ(evalDesc("UPPER(t)", row), "text A\xEF\xBF\xBD" "B");
}

TEST(Functions, OversizedTextsAreNotBuilt) {
  // 200 characters, then 40,400; the next level would need 1.6 GB and is refused unbuilt.
  std::string seed = "'" + std::string(200, 'x') + "'";
  // Each of the 200 positions and the end gets a copy of seed: 200 + 201 × 200 = 40,400
  // characters.
  std::string once = "REPLACE(" + seed + ", '', " + seed + ")";
  EXPECT_EQ(evalDesc("LENGTH(" + once + ")"), "int 40400");
  EXPECT_EQ(evalDesc("REPLACE(" + once + ", '', " + once + ")"), "NULL");
  // Every character of once is x, so each is swapped for all of once: 40,400 × 40,400 is again
  // about 1.6 billion, and this path is refused as well.
  EXPECT_EQ(evalDesc("REPLACE(" + once + ", 'x', " + once + ")"), "NULL");
}

// COALESCE keeps 0 as a value, and IFNULL with one argument gives NULL. NULLIF treats '1' and 1 as
// equal but compares integers by their exact digits. FORMAT_TYPE shows its second argument less 4
// as a length (24 gives 20, 36 gives 32, 5 gives 1) and omits the length for -1, NULL, text or no
// argument. It names an unknown or non-numeric type text. An unknown function gives NULL instead
// of failing.
TEST(Functions, NullHandlingAndCatalog) {
  const FnCase cases[] = {
      {"COALESCE(NULL, 0, 1)", "int 0"},
      {"COALESCE(NULL, NULL)", "NULL"},
      {"COALESCE()", "NULL"},
      {"IFNULL(NULL, 'x')", "text x"},
      {"IFNULL(2, 'x')", "int 2"},
      {"NULLIF_INV(NULL, 3)", "int 3"},
      {"IFNULL(1)", "NULL"},
      {"NULLIF(1, 1.0)", "NULL"},
      {"NULLIF('a', 'b')", "text a"},
      {"NULLIF('1', 1)", "NULL"},
      {"NULLIF(9007199254740993, 9007199254740992)", "int 9007199254740993"},  // integers compare exactly
      {"NULLIF(9007199254740993, '9007199254740993')", "NULL"},
      {"NULLIF(NULL, '')", "NULL"},
      {"NULLIF('', NULL)", "NULL"},
      {"FORMAT_TYPE(1043, 24)", "text character varying(20)"},
      {"FORMAT_TYPE(1043, 36)", "text character varying(32)"},
      {"FORMAT_TYPE(1043, -1)", "text character varying"},
      {"FORMAT_TYPE(1043)", "text character varying"},
      {"FORMAT_TYPE(1042, 5)", "text character(1)"},
      {"FORMAT_TYPE(23.9)", "text integer"},
      {"FORMAT_TYPE(701, 'x')", "text double precision"},
      {"FORMAT_TYPE('x')", "text text"},
      {"FORMAT_TYPE(99999)", "text text"},
      {"pg_catalog.format_type(16, NULL)", "text boolean"},
      {"PG_TABLE_IS_VISIBLE(5)", "int 5"},
      {"PG_GET_EXPR('d', 1)", "text d"},
      {"pg_catalog.cast('x')", "text x"},
      {"no_such_function(1)", "NULL"},
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvex
