// Expression grammar, evaluation and the value conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "sql/expr/expr_lexer.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/expr_parser.h"
#include "support/expr_test_support.h"

namespace korvex {
namespace {

using exprtest::evalDesc;
using exprtest::MapResolver;
using exprtest::parseShow;

// Expression text and the expected printed tree, error text or described value.
struct TextCase {
  const char* in;
  const char* want;
};

// BETWEEN expands into two comparisons that repeat the operand, and NOT BETWEEN into their
// reversed comparisons joined by OR. IS TRUE and IS NOT FALSE become CASE nodes whose ELSE gives
// the answer when the operand is not matched.
TEST(ExprParse, Trees) {
  // Comparisons chain to the left, and runs of OR or AND become one flat node, so "a OR b AND c OR
  // d" has three operands. Unary minus binds tighter than * but looser than ::, and || sits
  // between + and =. A leading + folds into the literal and <> prints as !=. Function names print
  // in upper case. A type's length, an unclosed "(10" after ::, and a bare trailing :: are all
  // dropped.
  const TextCase cases[] = {
      {"a <> b", "(!= a b)"},
      {"a != b", "(!= a b)"},
      {"a = b = c", "(= (= a b) c)"},
      {"a < b < c", "(< (< a b) c)"},
      {"NOT a = b", "(NOT (= a b))"},
      {"a AND NOT b", "(AND a (NOT b))"},
      {"a OR b AND c OR d", "(OR a (AND b c) d)"},
      {"-x * y", "(* (- x) y)"},
      {"-x::INT", "(- (CAST x INT))"},
      {"+5", "[int 5]"},
      {"a || b = c", "(= (|| a b) c)"},
      {"a + b || c", "(|| (+ a b) c)"},
      {"1 + 2 * 3 - 4 / 5 % 6", "(- (+ [int 1] (* [int 2] [int 3])) (% (/ [int 4] [int 5]) [int 6]))"},
      {"x IN ()", "(IN x)"},
      {"x NOT IN (1, 'a')", "(NOTIN x [int 1] [text a])"},
      {"x NOT LIKE 'a%' ESCAPE '!'", "(NOT (LIKE x [text a%] ESC !))"},
      {"x ILIKE y", "(ILIKE x y)"},
      {"x IS NULL", "(ISNULL x)"},
      {"x IS NOT NULL", "(ISNOTNULL x)"},
      {"pg_catalog.format_type(a, b)", "(FORMAT_TYPE a b)"},
      {"t.col", "t.col"},
      {"t.`end`", "t.end"},
      {"`we``ird`", "we``ird"},
      {"current_date", "(CURRENT_DATE)"},
      {"CURRENT_DATE()", "(CURRENT_DATE)"},
      {"f()", "(F)"},
      {"x::varchar(255)", "(CAST x VARCHAR)"},
      {"x::", "x"},
      {"x::double precision", "(CAST x DOUBLE PRECISION)"},
      {"x::CHARACTER VARYING(20)", "(CAST x CHARACTER VARYING)"},
      {"x::int::text", "(CAST (CAST x INT) TEXT)"},
      {"x::numeric(10", "(CAST x NUMERIC)"},
      {"CAST(x AS VARCHAR(20))", "(CAST x VARCHAR)"},
      {"CAST(x AS DOUBLE PRECISION)", "(CAST x DOUBLE PRECISION)"},
      {"CAST(x AS NULL)", "(CAST x NULL)"},
      {"CASE END", "(CASE)"},
      {"CASE WHEN a THEN 1 WHEN b THEN 2 ELSE 3 END", "(CASE a=>[int 1] b=>[int 2] ELSE [int 3])"},
      {"'it''s'", "[text it's]"},
      {"''", "[text ]"},
      {"\"abc\"", "[text abc]"},
      {"1.5", "[float 1.5]"},
      {"1.", "[float 1]"},
      {"((a))", "a"},
      {"TRUE", "[bool true]"},
      {"null", "NULL"},
      {"a\t=\r\nb", "(= a b)"},
      // Words built from the other nodes: NOT runs, BETWEEN (its operand read twice), IS TRUE / FALSE.
      {"NOT not a", "(NOT (NOT a))"},
      {"x BETWEEN 1 AND 2 AND y", "(AND (AND (>= x [int 1]) (<= x [int 2])) y)"},
      {"a + 1 NOT BETWEEN b AND 5", "(OR (< (+ a [int 1]) b) (> (+ a [int 1]) [int 5]))"},
      {"x IS TRUE", "(CASE x=>[bool true] ELSE [bool false])"},
      {"x IS NOT FALSE", "(CASE (NOT x)=>[bool false] ELSE [bool true])"},
  };
  for (const auto& c : cases) EXPECT_EQ(parseShow(c.in), c.want) << c.in;
}

// Every parse error text, and the edge cases that produce them.
TEST(ExprParse, Errors) {
  const TextCase cases[] = {
      {"", "unexpected token \"\""},
      {"   ", "unexpected token \"\""},
      {"'abc", "unterminated string at 0"},
      {"a = '", "unterminated string at 4"},
      {"x + `abc", "unterminated backtick at 4"},
      {"a ! b", "unexpected character '!' at 2"},
      {"a; b", "unexpected character ';' at 1"},
      {"\xC3\xA9", "unexpected character '\xC3\x83' at 0"},
      {"a\x01", "unexpected character '\\x01' at 1"},
      {"\x85", "unexpected character '\\u0085' at 0"},
      {"a b", "trailing tokens after expression (next: \"b\")"},
      {"x LIKE 'a' ESCAPE b", "ESCAPE requires a string literal (got \"b\")"},
      {"x IS NOT 5", "IS [NOT] must be followed by NULL, TRUE or FALSE"},
      {"x IS DISTINCT y", "IS [NOT] DISTINCT must be followed by FROM"},
      {"x BETWEEN 1", "BETWEEN: expected AND, got \"\""},
      {"x NOT BETWEEN 1 OR 2", "BETWEEN: expected AND, got \"OR\""},
      {"NOT", "unexpected token \"\""},
      {"f(a b)", "expected ')' after function args"},
      {"f(a,", "unexpected token \"\""},
      {"t.end", "expected identifier after '.'"},
      {"t.5", "expected identifier after '.'"},
      {"(a", "expected ')' after expression"},
      {"count(*)", "unexpected token \"*\""},
      {"CAST(x INT)", "expected AS in CAST"},
      {"CAST(x AS 5)", "expected type name in CAST"},
      {"CAST(x AS VARCHAR(20", "unterminated type in CAST"},
      {"CAST(x AS INT", "expected ')' after CAST"},
      {"CAST(x AS CHARACTER VARYING(20))", "expected ')' after CAST"},
      {"CASE WHEN a 1 END", "CASE WHEN: expected THEN, got \"1\""},
      {"CASE WHEN a THEN 1", "CASE: expected END, got \"\""},
      {"CASE x WHEN 1 END", "CASE WHEN: expected THEN, got \"END\""},
      {"- -5", "unexpected token \"-\""},
      {"x ~ '('", "invalid regular expression: missing ): ("},
      {"x !~* 'a{2,1}'", "invalid regular expression: invalid repetition size: {2,1}"},
      {"x ~ '(a)\\1'", "invalid regular expression: invalid escape sequence: \\1"},
      {"x ~ y", "the pattern of the ~ operator must be a text literal"},
      {"x in (SELECT 1)", "trailing tokens after expression (next: \"in\")"},
      {"x IN (1, 2", "trailing tokens after expression (next: \"IN\")"},
      {"x IN (1 +)", "trailing tokens after expression (next: \"IN\")"},
      {"x NOT IN (1", "trailing tokens after expression (next: \"NOT\")"},
      {"x NOT y", "trailing tokens after expression (next: \"NOT\")"},
      {"a.b.c", "trailing tokens after expression (next: \".\")"},
      {"x::5", "trailing tokens after expression (next: \"5\")"},
      {"1e3", "trailing tokens after expression (next: \"e3\")"},
      {"1.5.2", "strconv.ParseFloat: parsing \"1.5.2\": invalid syntax"},
      {"99999999999999999999", "strconv.ParseInt: parsing \"99999999999999999999\": value out of range"},
  };
  // parseShow prefixes every message with "error: ", so the table leaves it out.
  for (const auto& c : cases) EXPECT_EQ(parseShow(c.in), std::string("error: ") + c.want) << c.in;
}

TEST(ExprParse, TokensCarryTextAndUpperForm) {
  // Seven tokens are expected: sel, `Nm`, <>, 'a''b', 1.2.3, :: and the end token. Backticks are
  // stripped, <> is stored as !=, a doubled quote becomes one quote, and a string has no upper
  // form. The dotted number stays one Number token, for the parser to reject.
  auto toks = tokenize("sel `Nm` <> 'a''b' 1.2.3 ::");
  ASSERT_TRUE(toks.has_value());
  ASSERT_EQ(toks->size(), 7u);
  EXPECT_EQ((*toks)[0].typ, TokType::Ident);
  EXPECT_EQ((*toks)[0].upper, "SEL");
  EXPECT_EQ((*toks)[1].val, "Nm");
  EXPECT_EQ((*toks)[1].upper, "NM");
  EXPECT_EQ((*toks)[2].val, "!=");
  EXPECT_EQ((*toks)[3].typ, TokType::String);
  EXPECT_EQ((*toks)[3].val, "a'b");
  EXPECT_EQ((*toks)[3].upper, "");
  EXPECT_EQ((*toks)[4].typ, TokType::Number);
  EXPECT_EQ((*toks)[4].val, "1.2.3");
  EXPECT_EQ((*toks)[5].val, "::");
  EXPECT_EQ((*toks)[6].typ, TokType::End);
}

TEST(ExprParse, DeepNestingIsRefusedNotOverflowed) {
  // Each of the first three shapes nests 20000 levels deep, and the parser must return an error
  // rather than run out of stack.
  const int deep = 20000;
  std::string parens = std::string(deep, '(') + "1" + std::string(deep, ')');
  EXPECT_NE(parseShow(parens).find("error: expression nested too deeply"), std::string::npos);
  std::string calls;
  for (int i = 0; i < deep; ++i) calls += "abs(";
  calls += "1" + std::string(deep, ')');
  EXPECT_NE(parseShow(calls).find("nested too deeply"), std::string::npos);
  std::string cases;
  for (int i = 0; i < deep; ++i) cases += "CASE WHEN 1 THEN ";
  EXPECT_NE(parseShow(cases).find("nested too deeply"), std::string::npos);
  // A long chain of one operator grows the tree without nesting: refused by height.
  std::string sum = "1";
  for (int i = 0; i < deep; ++i) sum += "+1";
  // Left-associative + makes each addition the parent of the one before, so 20000 terms give a
  // tree about 20000 levels high.
  EXPECT_NE(parseShow(sum).find("nested too deeply"), std::string::npos);
  // Long OR / AND chains stay flat, so generated conditions of any length parse and evaluate.
  std::string ors = "x = 0";
  for (int i = 1; i < 20000; ++i) ors += " OR x = " + std::to_string(i);
  MapResolver row{{"x", Value(19999)}};
  // Only the last alternative, x = 19999, matches, so evaluation has to get past all the earlier
  // ones in the flat OR.
  EXPECT_EQ(evalDesc(ors, row), "bool true");
  // Trees just below the height bound evaluate (and are destroyed) by plain recursion.
  std::string tall = "1";
  // The loop adds kMaxExprHeight - 11 terms to the leading 1, so the sum is kMaxExprHeight - 10.
  for (int i = 1; i < kMaxExprHeight - 10; ++i) tall += "+1";
  EXPECT_EQ(evalDesc(tall), "int " + std::to_string(kMaxExprHeight - 10));
  // Nesting within the bound is fine.
  EXPECT_EQ(evalDesc(std::string(100, '(') + "2" + std::string(100, ')')), "int 2");
}

TEST(ExprEval, Operators) {
  // Arithmetic reads text as a float, so '5' + 1 is float 6 and 'abc' + 1 is NULL. Division always
  // gives a float, and dividing or taking a modulo by zero gives NULL. Whole operands such as 2.0
  // + 3 give an int, but 2.5 + 0.5 stays a float. Negation gives a float unless the magnitude is
  // past 2^53: -9007199254740992 is a float, -9007199254740993 an int. Division goes through
  // float, so 9007199254740993 / 1 loses its last digit.
  const TextCase cases[] = {
      {"2 + 3", "int 5"},
      {"2.0 + 3", "int 5"},
      {"2.5 + 0.5", "float 3"},
      {"'5' + 1", "float 6"},
      {"'abc' + 1", "NULL"},
      {"7 / 2", "float 3.5"},
      {"6 / 3", "float 2"},
      {"1 / 0", "NULL"},
      {"5 % 0", "NULL"},
      {"7 % 3", "int 1"},
      {"-7 % 3", "int -1"},
      {"7.5 % 2", "float 1.5"},
      {"-5", "float -5"},
      {"-'3'", "float -3"},
      {"-'x'", "NULL"},
      {"-0", "float -0"},
      {"- NULL", "NULL"},
      {"TRUE + TRUE", "float 2"},
      // Integers beyond 2^53 (9007199254740992) keep every digit through arithmetic, negation and
      // comparison; a float compares with them by its exact value.
      {"9007199254740993 + 0", "int 9007199254740993"},
      {"9007199254740992 + 1", "int 9007199254740993"},
      {"3002399751580331 * 3", "int 9007199254740993"},
      {"9007199254740995 - 2", "int 9007199254740993"},
      {"9007199254740993 % 10", "int 3"},
      {"-9223372036854775807 % -1", "int 0"},
      {"9007199254740992.0 + 1", "int 9007199254740993"},
      {"9007199254740993 / 1", "float 9007199254740992"},
      {"-9007199254740993", "int -9007199254740993"},
      {"-9007199254740992", "float -9007199254740992"},
      {"9007199254740993 = 9007199254740992", "bool false"},
      {"9007199254740993 > 9007199254740992", "bool true"},
      {"9007199254740993 > 9007199254740992.0", "bool true"},
      {"9007199254740992 = 9007199254740992.0", "bool true"},
      {"'9007199254740993' = 9007199254740992", "bool false"},
      {"' 9007199254740993 ' = 9007199254740993", "bool true"},
      {"9223372036854775807 < 9223372036854775808.0", "bool true"},
      {"9007199254740993 IN (9007199254740992, 9007199254740994)", "bool false"},
      {"9007199254740993 IN (9007199254740992, '9007199254740993')", "bool true"},
      // Whole results beyond the integer range stay floats instead of being squeezed into one.
      {"9223372036854775807 * 4", "float 36893488147419103000"},
      {"9223372036854775807 + 1", "float 9223372036854776000"},
      {"-9223372036854775807 - 1", "int -9223372036854775808"},
      {"'10' < '9'", "bool false"},
      {"'a' < 'b'", "bool true"},
      {"'B' < 'a'", "bool true"},
      {"'ab' < 'abc'", "bool true"},
      {"TRUE = 1", "bool true"},
      {"'abc' = 'ABC'", "bool false"},
      {"' 5 ' = 5", "bool true"},
      {"'nan' = 'nan'", "bool false"},
      {"'nan' != 'nan'", "bool true"},
      {"'nan' < 1", "bool false"},
      {"NULL = NULL", "NULL"},
      {"1 < NULL", "NULL"},
      {"NULL OR TRUE", "bool true"},
      {"NULL OR NULL", "bool false"},
      {"NULL AND TRUE", "bool false"},
      {"1 AND 'yes'", "bool true"},
      {"0 OR 'false'", "bool false"},
      {"NOT NULL", "NULL"},
      {"NOT 'x'", "bool false"},
      {"NULL IS NULL", "bool true"},
      {"1 IS NOT NULL", "bool true"},
      {"NULL IS DISTINCT FROM NULL", "bool false"},
      {"NULL IS DISTINCT FROM 1", "bool true"},
      {"5 IS DISTINCT FROM 5.0", "bool false"},
      {"5 IS DISTINCT FROM '5'", "bool false"},
      {"'a' IS DISTINCT FROM 'b'", "bool true"},
      {"'a' IS NOT DISTINCT FROM 'a'", "bool true"},
      {"NULL IS NOT DISTINCT FROM 0", "bool false"},
      {"1 IS DISTINCT FROM 1 + 1 AND TRUE", "bool true"},
      {"'x' || NULL", "NULL"},
      {"1 || 2", "text 12"},
      {"1.5 || 'a'", "text 1.5a"},
      {"1e21", "error: trailing tokens after expression (next: \"e21\")"},
      {"100000000000000000000.0 || ''", "text 100000000000000000000"},
      {"0.0000001 || ''", "text 0.0000001"},
      {"TRUE || FALSE", "text truefalse"},
      {"2 IN (1, NULL, 2)", "bool true"},
      {"3 NOT IN (1, NULL)", "bool true"},
      {"NULL IN (1)", "NULL"},
      {"'1' IN (1.0)", "bool true"},
      {"'a' IN ('A', 'a')", "bool true"},
      {"5 IN ()", "bool false"},
      {"5 NOT IN ()", "bool true"},
      {"CASE WHEN NULL THEN 1 ELSE 2 END", "int 2"},
      {"CASE WHEN 'false' THEN 1 END", "NULL"},
      {"CASE WHEN 0 THEN 1 ELSE 2 END", "int 2"},
      {"CASE WHEN 'no' THEN 1 END", "int 1"},
      {"CASE END", "NULL"},
      {"CASE WHEN 1 = 2 THEN 'a' WHEN 2 = 2 THEN 'b' ELSE 'c' END", "text b"},
      {"unknown_fn(1)", "NULL"},
      {"2 BETWEEN 1 AND 2", "bool true"},
      {"'b' BETWEEN 'a' AND 'c'", "bool true"},
      {"3 BETWEEN 1 AND 2", "bool false"},
      {"3 NOT BETWEEN 1 AND 2", "bool true"},
      {"NULL BETWEEN 1 AND 2", "bool false"},
      {"NULL NOT BETWEEN 1 AND 2", "bool false"},
      {"NOT NOT 1", "bool true"},
      {"NOT NOT NULL", "NULL"},
      {"1 = 1 IS TRUE", "bool true"},
      {"NULL IS TRUE", "bool false"},
      {"NULL IS NOT TRUE", "bool true"},
      {"NULL IS FALSE", "bool false"},
      {"NULL IS NOT FALSE", "bool true"},
      {"0 IS FALSE", "bool true"},
      {"'yes' IS NOT FALSE", "bool true"},
  };
  // Texts that read as numbers compare numerically, so '10' < '9' is false; other texts compare
  // bytewise, so 'B' < 'a'. AND and OR give a bool from each side's truth, with NULL counting as
  // false, so NULL OR NULL is false while NOT NULL stays NULL. NULL BETWEEN 1 AND 2 expands to two
  // comparisons with NULL, both NULL, joined by AND, which gives false; NOT BETWEEN's OR gives
  // false too.
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

TEST(ExprEval, Casts) {
  // Casts to int cut toward zero: 12.7 becomes 12 and -12.7 becomes -12. Text cast to bool is
  // trimmed first. DATE and JSON keep the value as text, while MONEY and REAL go through float.
  // '1e300' and '-inf' clamp to the int64 limits, but '1e999' gives NULL, matching toFloatExpr's
  // non-numeric reading of it in ToFloatExpr.
  const TextCase cases[] = {
      {"CAST('12.7' AS INT)", "int 12"},
      {"CAST(-12.7 AS INTEGER)", "int -12"},
      {"CAST('abc' AS INT)", "NULL"},
      {"CAST(TRUE AS INT)", "int 1"},
      {"CAST(NULL AS INT)", "NULL"},
      {"CAST(2 AS BOOLEAN)", "bool false"},
      {"CAST(1.0 AS BOOL)", "bool true"},
      {"CAST(' Yes ' AS BOOL)", "bool true"},
      {"CAST('t' AS BOOL)", "bool true"},
      {"CAST(FALSE AS BOOL)", "bool false"},
      {"CAST(1.5 AS TEXT)", "text 1.5"},
      {"CAST(7 AS DATE)", "text 7"},
      {"CAST('x' AS JSON)", "text x"},
      {"CAST('2.5' AS DOUBLE PRECISION)", "float 2.5"},
      {"CAST(3 AS MONEY)", "float 3"},
      {"CAST('x' AS REAL)", "NULL"},
      {"'42'::bigint", "int 42"},
      {"4.9::SMALLINT", "int 4"},
      // Integers have no NaN; infinities and huge values take the nearest limit.
      {"CAST('nan' AS INT)", "NULL"},
      {"CAST('1e300' AS BIGINT)", "int 9223372036854775807"},
      {"CAST('-inf' AS INT)", "int -9223372036854775808"},
      {"CAST('1e999' AS INT)", "NULL"},
      // An integer, or a text writing one, keeps every digit beyond 2^53.
      {"CAST(9007199254740993 AS BIGINT)", "int 9007199254740993"},
      {"CAST(' 9007199254740993 ' AS INT)", "int 9007199254740993"},
      {"CAST('-9223372036854775808' AS INT8)", "int -9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

TEST(ExprEval, LikeMatching) {
  // LIKE is case-sensitive and ILIKE folds case, Cyrillic included. _ matches one character, not
  // one byte, and 'ж' is two bytes. Regex characters such as . ( ) * are literal. An escape at the
  // pattern's end makes it match nothing, even identical text, and a two-character escape like
  // '##' works as a unit. Numbers match through their text.
  const TextCase cases[] = {
      {"'abc' LIKE 'A%'", "bool false"},
      {"'abc' ILIKE 'A%'", "bool true"},
      {"'abc' LIKE 'a_c'", "bool true"},
      {"'abc' LIKE '%b%'", "bool true"},
      {"'abc' LIKE '%c'", "bool true"},
      {"'abc' LIKE 'ab'", "bool false"},
      {"'abc' LIKE 'abc'", "bool true"},
      {"'' LIKE ''", "bool true"},
      {"'' LIKE '%'", "bool true"},
      {"'a' LIKE ''", "bool false"},
      {"'aXbXc' LIKE 'a%b%c'", "bool true"},
      {"'abab' LIKE '%ab%ab'", "bool true"},
      {"'aba' LIKE 'ab%ba'", "bool false"},
      {"'ж' LIKE '_'", "bool true"},
      {"'ЖУК' ILIKE 'жук'", "bool true"},
      {"'a.c' LIKE 'a.c'", "bool true"},
      {"'abc' LIKE 'a.c'", "bool false"},
      {"'a(b)*' LIKE 'a(b)*'", "bool true"},
      {"'50%' LIKE '50!%' ESCAPE '!'", "bool true"},
      {"'500' LIKE '50!%' ESCAPE '!'", "bool false"},
      {"'a_b' LIKE 'a\\_b' ESCAPE '\\'", "bool true"},
      {"'axb' LIKE 'a\\_b' ESCAPE '\\'", "bool false"},
      {"'a.b' LIKE 'a!.b' ESCAPE '!'", "bool true"},
      {"'ab' LIKE 'a!' ESCAPE '!'", "bool false"},
      {"'a!' LIKE 'a!' ESCAPE '!'", "bool false"},
      {"'a%b' LIKE 'a##%b' ESCAPE '##'", "bool true"},
      {"'ab' NOT LIKE 'a%'", "bool false"},
      {"NULL LIKE 'a'", "NULL"},
      {"'a' LIKE NULL", "NULL"},
      {"12 LIKE '1%'", "bool true"},
      {"1.5 LIKE '1._'", "bool true"},
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;

  // Neither % nor _ crosses a line break.
  MapResolver row{{"t", Value("a\nb")}, {"p", Value("a%b")}, {"q", Value("a_b")}, {"bad", Value("a\xFF")}};
  // The columns supply a text with a line break, non-literal patterns and an invalid byte.
  EXPECT_EQ(evalDesc("t LIKE 'a%b'", row), "bool false");
  EXPECT_EQ(evalDesc("t LIKE 'a_b'", row), "bool false");
  EXPECT_EQ(evalDesc("t LIKE p", row), "bool false");
  EXPECT_EQ(evalDesc("t LIKE q", row), "bool false");
  EXPECT_EQ(evalDesc("t LIKE 'a\nb'", row), "bool true");
  // Even a lone % fails on a text that holds a line break.
  EXPECT_EQ(evalDesc("t LIKE '%'", row), "bool false");
  // An invalid byte of the text is one character.
  EXPECT_EQ(evalDesc("bad LIKE 'a_'", row), "bool true");
  EXPECT_EQ(evalDesc("bad LIKE 'a%'", row), "bool true");
  EXPECT_EQ(evalDesc("bad ILIKE 'A_'", row), "bool true");
  // A pattern that is not valid UTF-8 is not a valid expression: it matches nothing.
  EXPECT_FALSE(likeMatch("a\xFF", "a\xFF", false, ""));
}

TEST(ExprEval, LikeIsLinearOnHostilePatterns) {
  // Patterns that make backtracking matchers exponential finish at once here.
  std::string text(5000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "%a";
  pattern += "%b";
  // With no b in the text, a backtracking matcher would try every split of the 5000 a's among the
  // 31 wildcards; here the answer must come back false at once. The second call passes true as its
  // third argument and uses _ wildcards instead.
  EXPECT_FALSE(likeMatch(text, pattern, false, ""));
  std::string withOne;
  for (int i = 0; i < 30; ++i) withOne += "%_";
  withOne += "b";
  EXPECT_FALSE(likeMatch(text, withOne, true, ""));
}

TEST(ExprEval, ColumnLookupOrder) {
  // Lookup tries the name as written, then in lower case, then the lower-cased part after the last
  // period. So T.Total becomes t.total, other.qty becomes qty, and `T.X` goes through t.x to x.
  // PRICE lowercases to price, which the map does not hold.
  MapResolver row{{"Price", Value(10)}, {"qty", Value(3)}, {"t.total", Value(7)},
                  {"missing", Value()}, {"x", Value(1)}};
  const TextCase cases[] = {
      {"Price * qty", "int 30"},
      {"QTY", "int 3"},             // lower case is tried second
      {"T.Total", "int 7"},         // qualified name in lower case
      {"other.qty", "int 3"},       // the part after the last period
      {"`T.X`", "int 1"},           // lower-cased, then after the period
      {"missing", "NULL"},          // present and NULL
      {"nothere", "NULL"},
      {"PRICE", "NULL"},            // neither as written nor in lower case
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in, row), c.want) << c.in;

  // A column that exists and holds NULL ends the lookup: later spellings are not tried.
  MapResolver shadow{{"A", Value()}, {"a", Value(5)}};
  EXPECT_EQ(evalDesc("A", shadow), "NULL");
  EXPECT_EQ(evalDesc("a", shadow), "int 5");
}

TEST(ExprEval, ValueListsFromAnyAndSome) {
  // A braced text is split at commas and each element trimmed, but quotes stay part of the
  // element, so '{"x"}' does not hold x. '2' and 2.0 both find the element 2. NULL = ANY is false,
  // while NULL != ANY is true. A non-text argument such as 5 is compared as itself, and NULL, '{}'
  // or a second argument give false.
  const TextCase cases[] = {
      {"2 = ANY('{1,2,3}')", "bool true"},
      {"4 = ANY('{1,2,3}')", "bool false"},
      {"4 <> ANY('{1,2,3}')", "bool true"},
      {"2.0 = ANY('{1,2}')", "bool true"},
      {"'2' = SOME('{1,2}')", "bool true"},
      {"'x' = ANY('{ 1 , x }')", "bool true"},
      {"'x' = ANY('{\"x\"}')", "bool false"},
      {"NULL = ANY('{1}')", "bool false"},
      {"NULL != ANY('{1}')", "bool true"},
      {"1 < ANY('{2}')", "bool false"},
      {"1 = ANY('{1}', 2)", "bool false"},
      {"1 = ANY(NULL)", "bool false"},
      {"1 = ANY('{}')", "bool false"},
      {"5 = ANY(5)", "bool true"},
      {"1 = CASE WHEN TRUE THEN ANY('{1}') END", "bool true"},
      // Outside a comparison a list is seen through its text.
      {"ANY('{1, a}')", "text {[1 a]}"},
      {"ANY('{1}') IS NULL", "bool false"},
  };
  for (const auto& c : cases) EXPECT_EQ(evalDesc(c.in), c.want) << c.in;
}

TEST(ExprConvert, ToFloatExpr) {
  struct Case {
    Value v;
    double want;
    bool numeric;
  };
  // numeric tells whether the whole text was a number; surrounding whitespace is trimmed. Single
  // underscores between digits are skipped, while doubled or leading ones make the text
  // non-numeric. Hex floats are read: 0x1p4 is 1 × 2^4 = 16. Overflow such as 1e999 gives
  // ±HUGE_VAL but counts as non-numeric, a written infinity is numeric, and the underflow 1e-999
  // is a numeric 0. Other non-numeric inputs read as 0.
  const Case cases[] = {
      {Value(true), 1, true},
      {Value(int64_t{-4}), -4, true},
      {Value(2.5), 2.5, true},
      {Value(" \t12.5\n"), 12.5, true},
      {Value("1_000"), 1000, true},
      {Value("1__0"), 0, false},
      {Value("_1"), 0, false},
      {Value("0x1p4"), 16, true},
      {Value("-Infinity"), -HUGE_VAL, true},
      {Value("1e999"), HUGE_VAL, false},
      {Value("-1e999"), -HUGE_VAL, false},
      {Value("1e-999"), 0, true},
      {Value("12abc"), 0, false},
      {Value(""), 0, false},
      {Value(), 0, false},
  };
  for (const auto& c : cases) {
    FloatReading f = toFloatExpr(c.v);
    EXPECT_EQ(f.numeric, c.numeric) << defaultText(c.v);
    EXPECT_EQ(f.value, c.want) << defaultText(c.v);
  }
  // NaN is checked on its own because it never equals itself, so EXPECT_EQ could not match it.
  EXPECT_TRUE(std::isnan(toFloatExpr(Value("NaN")).value));
}

TEST(ExprConvert, TextAndTruth) {
  // Whole floats print without a decimal point, and large or tiny ones without an exponent: 1e21
  // in full, 1e-7 as 0.0000001. Negative zero keeps its sign, NaN and infinity print as NaN and
  // -Inf, and NULL prints as empty text.
  EXPECT_EQ(exprToString(Value()), "");
  EXPECT_EQ(exprToString(Value(int64_t{-12})), "-12");
  EXPECT_EQ(exprToString(Value(false)), "false");
  EXPECT_EQ(exprToString(Value(0.1)), "0.1");
  EXPECT_EQ(exprToString(Value(2.0)), "2");
  EXPECT_EQ(exprToString(Value(1e21)), "1000000000000000000000");
  EXPECT_EQ(exprToString(Value(1e-7)), "0.0000001");
  EXPECT_EQ(exprToString(Value(-0.0)), "-0");
  EXPECT_EQ(exprToString(Value(std::nan(""))), "NaN");
  EXPECT_EQ(exprToString(Value(-HUGE_VAL)), "-Inf");

  struct Case {
    Value v;
    bool want;
  };
  // NULL, zero, empty text, and "0" or "false" in any case are false. NaN is true, and so are
  // other texts such as "no", "f" and " 0", whose leading space keeps it from matching "0".
  const Case truth[] = {
      {Value(), false},        {Value(true), true},   {Value(int64_t{0}), false},
      {Value(int64_t{-1}), true}, {Value(0.0), false}, {Value(std::nan("")), true},
      {Value(""), false},      {Value("0"), false},   {Value("FaLsE"), false},
      {Value("no"), true},     {Value("f"), true},    {Value(" 0"), true},
  };
  for (const auto& c : truth) EXPECT_EQ(exprTruthy(c.v), c.want) << defaultText(c.v);
}

TEST(ExprMarkers, Table) {
  struct Case {
    const char* in;
    bool want;
  };
  // Operators, calls, parentheses, IS NULL, CASE WHEN and current_time count as expression
  // markers. A bare word, now, a single pipe, text inside quotes, an unclosed quote, a ')' before
  // its '(' and "a, b(c)" do not, though ",a+b" does.
  const Case cases[] = {
      {"a+b", true},          {"2024-01-31", true}, {"-5", true},        {"f(x)", true},
      {"a || b", true},       {"x IS NULL", true},  {"a", false},        {"b(c)", true},
      {"a, b(c)", false},     {"(1)", true},        {"'a+b'", false},    {"hello", false},
      {"'(x)' IS NULL", true}, {",a+b", true},      {"a)+b", false},     {"case when", true},
      {"CASE WHEN", true},    {"now", false},       {"current_time", true}, {"'it''s+'", false},
      {"a|b", false},         {"'unclosed + x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasExprMarkers(c.in), c.want) << c.in;
}

TEST(ExprEval, TreesAreReusableAcrossRows) {
  // The tree is parsed once and evaluated against five rows, so eval must leave it unchanged. For
  // i = 3, 3.0 * 2 + 1 is whole and is described as int 7.
  auto e = parseExpression("price * qty + 1");
  ASSERT_TRUE(e.has_value());
  for (int i = 0; i < 5; ++i) {
    MapResolver row{{"price", Value(double(i))}, {"qty", Value(int64_t{2})}};
    EXPECT_EQ(exprtest::describe((*e)->eval(row)), "int " + std::to_string(2 * i + 1));
  }
}

}  // namespace
}  // namespace korvex
