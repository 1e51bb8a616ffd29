/*
 * Tests the WHERE parser. parseWhereConditions turns clause text into a list of WhereCondition,
 * which describe and describeOne flatten into a compact string for comparison. ANDed conditions
 * are separate entries, an OR is flagged on its left condition, and groups nest as Sub lists.
 * Further tests cover parse errors and the nesting bound, the raw-column and expression fields,
 * the text helpers, and the equality maps built by parseWhereMap and simpleEqualityWhere.
 */
#include "sql/query/where.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// A compact description of a condition list: "col op val" per condition, "[a,b]" for Vals and IN
// items, "|" after a condition with OrNext, groups as "(...)" or "NOT(...)", "quoted" for a quoted
// right operand, "colref" for a right operand that is a column, "expr" for an expression.
std::string describe(const std::vector<WhereCondition>& conds);

std::string describeOne(const WhereCondition& c) {
  // A group shows only Negate and its nested list. Col, Op and the other fields of a group are not
  // printed.
  if (!c.Sub.empty()) return std::string(c.Negate ? "NOT" : "") + "(" + describe(c.Sub) + ")";
  std::string out = c.Col + " " + c.Op;
  if (!c.Val.empty()) out += " " + c.Val;
  // IN items come from the compiled list when In is set; otherwise Vals holds the BETWEEN bounds.
  const std::vector<std::string> items = c.In ? c.In->items() : c.Vals;
  if (!items.empty()) {
    out += " [";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    out += "]";
  }
  if (!c.Esc.empty()) out += " esc " + c.Esc;
  if (c.ValQuoted) out += " quoted";
  if (c.ValIsCol) out += " colref";
  if (c.ColExpr) out += " expr";
  if (c.BoolLit) out += *c.BoolLit ? " bool:true" : " bool:false";
  return out;
}

std::string describe(const std::vector<WhereCondition>& conds) {
  std::string out;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i) out += "; ";
    out += describeOne(conds[i]);
    // AND is the default join, so "a = 1 AND b = 2 OR c = 3" prints "a = 1; b = 2 |; c = 3".
    if (conds[i].OrNext) out += " |";
  }
  return out;
}

TEST(WhereParseTest, Clauses) {
  struct Case {
    const char* text;
    const char* want;
  };
  // A bare column parses with Op TRUE, and its negation with Op FALSE. The literal 1 gets Op = and
  // an empty Val. An expression keeps its whole text in Col with Op TRUE. A qualifier and cast are
  // dropped ("t.price::int" becomes "price"). ILIKE becomes LIKE, and UPPER around a NOT LIKE
  // column is removed.
  const Case cases[] = {
      {"", ""},
      {"a = 1 AND b = 2 OR c = 3 AND d = 4", "a = 1; b = 2 |; c = 3; d = 4"},
      {"a = 1 OR b = 2 AND c = 3", "a = 1 |; b = 2; c = 3"},
      {"a = 1 OR b = 2 OR c = 3", "a = 1 |; b = 2 |; c = 3"},
      {"x BETWEEN 1 AND 5 AND y = 2", "x BETWEEN [1,5]; y = 2"},
      {"y = 2 OR x BETWEEN 1 AND 5 AND z = 3", "y = 2 |; x BETWEEN [1,5]; z = 3"},
      {"name = 'O''Brien AND co'", "name = O'Brien AND co quoted"},
      {"(a = 1 OR b = 2) AND c = 3", "(a = 1 |; b = 2); c = 3"},
      {"((a = 1))", "a = 1"},
      {"NOT (a = 1)", "NOT(a = 1)"},
      {"NOT (a = 1 OR b = 2)", "NOT(a = 1 |; b = 2)"},
      {"active", "active TRUE"},
      {"NOT active", "active FALSE"},
      {"1", "1 ="},
      // NOT applies to the condition after it.
      {"NOT a = 1", "NOT(a = 1)"},
      {"NOT age > 30 AND b = 2", "NOT(age > 30); b = 2"},
      {"NOT NOT active", "NOT(active FALSE)"},
      {"(NOT a = 1)", "NOT(a = 1)"},
      {"age NOT BETWEEN 25 AND 35", "age NOT_BETWEEN [25,35]"},
      // A comparison with an expression on either side is one expression, functions applied.
      {"LOWER(name) = 'Bob'", "LOWER(name) = 'Bob' TRUE expr"},
      {"name = UPPER('bob')", "name = UPPER('bob') TRUE expr"},
      {"LOWER(name) < 'm'", "LOWER(name) < 'm' TRUE expr"},
      {"age + 0 > 100", "age + 0 > 100 TRUE expr"},
      {"age = id + 29", "age = id + 29 TRUE expr"},
      {"DATE(created) = CURRENT_DATE", "DATE(created) = CURRENT_DATE TRUE expr"},
      {"f(a > 1) = true", "f(a > 1) = true TRUE expr"},
      {"length(name) IS NULL", "length(name) IS_NULL expr"},
      {"name <> 'x'", "name != x quoted"},
      {"a = '>='", "a = >= quoted"},
      {"a >= 5", "a >= 5"},
      {"t.price::int > 5", "price > 5"},
      {"x IN (1, 'a,b', 3)", "x IN [1,a,b,3]"},
      {"x NOT IN ()", "x NOT_IN []"},
      {"x LIKE 'a!%' ESCAPE '!'", "x LIKE a!% esc !"},
      {"x ILIKE 'A%'", "x LIKE A%"},
      {"x NOT ILIKE 'A%'", "x NOT_LIKE A%"},
      {"UPPER(x) NOT LIKE 'A%'", "x NOT_LIKE A%"},
      {"x LIKE '% IN %'", "x LIKE % IN %"},
      {"x IS NULL", "x IS_NULL"},
      {"t.x IS NOT NULL", "x IS_NOT_NULL"},
      {"flag = TRUE", "flag = TRUE bool:true"},
      {"flag = 'true'", "flag = true quoted"},
      {"flag != false", "flag != false bool:false"},
      // Keywords against a parenthesis.
      {"a IN(1,2)", "a IN [1,2]"},
      {"NOT(a = 1)", "NOT(a = 1)"},
      {"(a = 1)AND(b = 2)", "a = 1; b = 2"},
      {"(a = 1)or(b = 2)", "a = 1 |; b = 2"},
      {"a = 1 AND(b = 2 OR(c = 3))", "a = 1; (b = 2 |; c = 3)"},
      {"x BETWEEN(1)AND(5)", "x BETWEEN [1,5]"},
      {"x LIKE('a%')", "x LIKE a%"},
      {"a NOT IN('x', 'y')", "a NOT_IN [x,y]"},
      {"a in(1) AND b = 2", "a IN [1]; b = 2"},
      // Right operands that name columns.
      {"price > cost", "price > cost colref"},
      {"t.price <= o.cost", "price <= o.cost colref"},
      {"LOWER(a) = LOWER(b)", "LOWER(a) = LOWER(b) TRUE expr"},
      {"a = 'b'", "a = b quoted"},
      {"a = \"b\"", "a = b quoted"},
      {"a = 5", "a = 5"},
      {"a = 1e5", "a = 1e5"},
      {"a = NULL", "a = NULL"},
      {"a < now()", "a < now() TRUE expr"},
      {"a = 2024-01-01", "a = 2024-01-01 TRUE expr"},
      {"x IN (1, NULL, 'NULL')", "x IN [1,NULL,NULL]"},
      // Keywords in any letter case, and their words inside literals only.
      {"x between 1 and 5", "x BETWEEN [1,5]"},
      {"x not in (1)", "x NOT_IN [1]"},
      {"x like 'a%'", "x LIKE a%"},
      {"a = 'LIKE'", "a = LIKE quoted"},
      {"a <= 'x IN y'", "a <= x IN y quoted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto conds = parseWhereConditions(c.text);
    ASSERT_TRUE(conds) << conds.error().message();
    EXPECT_EQ(describe(*conds), c.want);
  }
}

TEST(WhereParseTest, RawColumnAndExpression) {
  // RawCol keeps the operand as written, while Col holds the stripped name. An expression
  // condition keeps its whole text in Col.
  auto conds = parseWhereConditions("t.price::int > 5 AND length(name) > 3");
  ASSERT_TRUE(conds);
  ASSERT_EQ(conds->size(), 2u);
  EXPECT_EQ((*conds)[0].RawCol, "t.price::int");
  EXPECT_EQ((*conds)[0].Col, "price");
  EXPECT_FALSE((*conds)[0].ColExpr);
  EXPECT_EQ((*conds)[1].Col, "length(name) > 3");
  EXPECT_TRUE((*conds)[1].ColExpr);

  auto group = parseWhereConditions("(a = 1 OR b = 2) AND c = 3");
  ASSERT_TRUE(group);
  ASSERT_EQ(group->size(), 2u);
  // A group has empty Col and Op, and SubHasOr records that its own list contains an OR.
  EXPECT_TRUE((*group)[0].SubHasOr);
  EXPECT_FALSE((*group)[0].Negate);
  EXPECT_TRUE((*group)[0].Col.empty());
  EXPECT_TRUE((*group)[0].Op.empty());

  auto like = parseSingleCondition("name LIKE 'a%'");
  ASSERT_TRUE(like);
  EXPECT_TRUE(like->Like);  // compiled once, with the condition
}

// Text that is not one condition per operand fails the clause instead of becoming a literal or a
// column named after it.
TEST(WhereParseTest, RefusesWhatIsNoCondition) {
  // Each message must contain the fragment given. Semicolons and comments are rejected rather than
  // skipped.
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"id = 1; DROP TABLE people", "\";\""},
      {"id = 1 -- comment", "comment"},
      {"id = 1 /* c */", "comment"},
      {"foo bar", "cannot read"},
      {"id = 1 2", "cannot read"},
      {"length(name > 3", "cannot read"},
      {"a = 1 AND", "cannot read"},
      {"a = 1 OR OR b = 2", "cannot read"},
      {"a = 1 AND () AND b = 2", "empty condition"},
      {"a = ", "both sides"},
      {"x IN (1, 2) garbage", "parenthesised list"},
      {"x IN (1 2)", "not a literal"},
      {"x IN (SELECT id FROM t)", "not a literal"},
      {"x BETWEEN 1 AND 2 garbage", "BETWEEN bound"},
      {"x BETWEEN 1", "without AND"},
      {"x LIKE 'a' garbage", "LIKE pattern"},
      {"x LIKE 'a' ESCAPE '!' x", "ESCAPE"},
      {"NOT ()", "empty condition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto conds = parseWhereConditions(c.text);
    ASSERT_FALSE(conds);
    EXPECT_NE(conds.error().message().find(c.error), std::string::npos) << conds.error().message();
  }
}

std::string parseRepeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Nesting is bounded (never a stack overflow); parentheses around one condition are only peeled.
TEST(WhereParseTest, NestingIsBounded) {
  // The four shapes nest 10000 deep: NOT with and without a blank, AND groups and OR groups.
  const std::string deepNot = parseRepeat("NOT (", 10000) + "age > 1" + parseRepeat(")", 10000);
  const std::string deepAnd = parseRepeat("(x = 1 AND ", 10000) + "age > 1" + parseRepeat(")", 10000);
  const std::string deepOr = parseRepeat("(x = 1 OR ", 10000) + "age > 1" + parseRepeat(")", 10000);
  const std::string deepNotNoBlank = parseRepeat("NOT(", 10000) + "age > 1" + parseRepeat(")", 10000);
  for (const std::string* text : {&deepNot, &deepAnd, &deepOr, &deepNotNoBlank}) {
    auto conds = parseWhereConditions(*text);
    ASSERT_FALSE(conds);
    EXPECT_NE(conds.error().message().find("nested too deeply"), std::string::npos) << conds.error().message();
  }
  // The bound itself: 128 levels parse, 129 do not.
  EXPECT_TRUE(parseWhereConditions(parseRepeat("NOT (", 128) + "a = 1" + parseRepeat(")", 128)));
  EXPECT_FALSE(parseWhereConditions(parseRepeat("NOT (", 129) + "a = 1" + parseRepeat(")", 129)));

  // 100000 parentheses around one condition are peeled without counting toward the bound. Around
  // an OR pair, they leave a single group.
  auto peeled = parseWhereConditions(parseRepeat("(", 100000) + "age > 1" + parseRepeat(")", 100000));
  ASSERT_TRUE(peeled);
  EXPECT_EQ(describe(*peeled), "age > 1");
  auto peeledGroup = parseWhereConditions(parseRepeat("( ", 100000) + "a = 1 OR b = 2" + parseRepeat(" )", 100000));
  ASSERT_TRUE(peeledGroup);
  EXPECT_EQ(describe(*peeledGroup), "(a = 1 |; b = 2)");
}

TEST(WhereParseTest, TextHelpers) {
  struct Paren {
    const char* text;
    const char* want;
  };
  // A pair is stripped only if it encloses the whole text, with quoted parentheses ignored. "(a)
  // AND (b)" stays as it is because its first ')' closes early. A lone "(" is kept, and "()"
  // becomes empty.
  for (const Paren& p : std::initializer_list<Paren>{
           {"((a))", "a"}, {" ( (a = 1) ) ", "a = 1"}, {"(a) AND (b)", "(a) AND (b)"}, {"((a) AND (b))", "(a) AND (b)"},
           {"(a = ')')", "a = ')'"}, {"(a = '(')", "a = '('"}, {"(", "("}, {"()", ""}}) {
    EXPECT_EQ(stripEnclosingParens(p.text), p.want) << p.text;
  }
  // Finds AND or OR in any letter case, outside quotes and parentheses only.
  EXPECT_TRUE(containsTopLevelBool("a = 1 or b = 2"));
  EXPECT_FALSE(containsTopLevelBool("a = 'x AND y'"));
  EXPECT_FALSE(containsTopLevelBool("f(a AND b)"));
  EXPECT_TRUE(findUnquotedParen("f(x)"));
  EXPECT_FALSE(findUnquotedParen("'f(x)'"));

  struct Flag {
    const char* text;
    bool want;
  };
  // isBareColumnRef also accepts a quoted name. It rejects numbers, names containing spaces, and
  // non-ASCII letters.
  for (const Flag& f : std::initializer_list<Flag>{{"active", true}, {"t.flag", true}, {"'flag'", true},
                                                   {"1", false}, {"1.5", false}, {"a b", false},
                                                   {"имя", false}, {"", false}}) {
    EXPECT_EQ(isBareColumnRef(f.text), f.want) << f.text;
  }
  // A literal is quoted text or a run of signs, digits and dots, so "1.2.3" passes while "1e5" and
  // a lone "-" do not.
  for (const Flag& f : std::initializer_list<Flag>{{"'x'", true}, {"\"x\"", true}, {"-5", true},
                                                   {"+-1.5", true}, {"1.2.3", true}, {"-", false},
                                                   {"1e5", false}, {"abc", false}, {"", false}}) {
    EXPECT_EQ(isLiteralOperand(f.text), f.want) << f.text;
  }
  // Column names may use non-ASCII letters and a leading underscore. Keywords such as true, NULL,
  // inf and current_date are not column names.
  for (const Flag& f : std::initializer_list<Flag>{{"cost", true}, {"o.cost", true}, {"цена", true},
                                                   {"_x", true}, {"true", false}, {"NULL", false},
                                                   {"inf", false}, {"5", false}, {"'x'", false},
                                                   {"a b", false}, {"f(x)", false}, {"1x", false},
                                                   {"current_date", false}, {"CURRENT_TIMESTAMP", false}}) {
    EXPECT_EQ(isWhereColumnName(f.text), f.want) << f.text;
  }

  // unwrapCaseFunc removes one LOWER or UPPER call, in any case and with spaces inside, when it
  // spans the whole operand; anything else comes back unchanged. whereLiteralValue strips matching
  // outer quotes but keeps doubled quotes.
  EXPECT_EQ(unwrapCaseFunc(" lower( name ) "), "name");
  EXPECT_EQ(unwrapCaseFunc("UPPER(a) || UPPER(b)"), "UPPER(a) || UPPER(b)");
  EXPECT_EQ(unwrapCaseFunc("UPPERX(a)"), "UPPERX(a)");
  EXPECT_EQ(whereLiteralValue(" 'it''s' "), "it''s");
  EXPECT_EQ(whereLiteralValue("'x\""), "'x\"");
  EXPECT_EQ(whereLiteralValue("name"), "name");

  // parseInList undoubles quotes. "()" yields one empty item, and a missing ')' fails.
  // parseLikePattern removes the LOWER wrapper and returns pattern and escape unquoted.
  EXPECT_EQ(parseInList("('a', 'b''c', 3)"), (std::vector<std::string>{"a", "b'c", "3"}));
  EXPECT_EQ(parseInList("()"), (std::vector<std::string>{""}));
  EXPECT_FALSE(parseInList("(1, 2"));
  LikePatternText lp = parseLikePattern("LOWER('A_%') ESCAPE '\\'");
  EXPECT_EQ(lp.pattern, "A_%");
  EXPECT_EQ(lp.esc, "\\");
}

TEST(WhereParseTest, WhereMaps) {
  // Only id, name (keyed in lower case) and flag (as a Bool) are kept. The LOWER call, 1 = 1 and
  // the column-to-column a = b are left out.
  WhereMap m = parseWhereMap("id = 5 AND Name = 'x' AND LOWER(c) = 'y' AND 1 = 1 AND flag = true AND a = b");
  ASSERT_EQ(m.size(), 3u);
  ASSERT_TRUE(m.get("id"));
  EXPECT_EQ(m.get("id")->text(), "5");
  ASSERT_TRUE(m.get("name"));
  EXPECT_EQ(m.get("name")->text(), "x");
  ASSERT_TRUE(m.get("flag"));
  EXPECT_EQ(m.get("flag")->kind(), ValueKind::Bool);
  EXPECT_TRUE(m.get("flag")->boolean());

  // simpleEqualityWhere fails the whole clause if any part is not a plain equality, if it contains
  // OR, or if it is blank.
  EXPECT_FALSE(simpleEqualityWhere("id = 5 AND Name = 'x' AND LOWER(c) = 'y' AND 1 = 1"));
  EXPECT_FALSE(simpleEqualityWhere("a = 1 OR b = 2"));
  EXPECT_FALSE(simpleEqualityWhere("price = cost"));
  EXPECT_FALSE(simpleEqualityWhere("  "));
  // The qualifier is dropped, so t.id and id share one key.
  auto ok = simpleEqualityWhere("t.id = 5 AND id = 6 AND name = 'n'");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->get("id")->text(), "6");  // the later condition wins

  // Splits at top-level AND in any letter case, not inside quotes or parentheses. An empty input
  // yields one empty piece.
  std::vector<std::string_view> pieces = splitByAND("COUNT(*) > 1 and name = 'x AND y' AND (a AND b)");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"COUNT(*) > 1", "name = 'x AND y'", "(a AND b)"}));
  EXPECT_EQ(splitByAND(""), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace korvex
