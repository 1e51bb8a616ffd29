#include "sql/query/where.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// A compact description of a condition list: "col op val" per condition, "[a,b]" for Vals,
// "|" after a condition with OrNext, groups as "(...)" or "NOT(...)", "ci" for case-insensitive,
// "colref" for a right operand that is a column.
std::string describe(const std::vector<WhereCondition>& conds);

std::string describeOne(const WhereCondition& c) {
  if (!c.Sub.empty()) return std::string(c.Negate ? "NOT" : "") + "(" + describe(c.Sub) + ")";
  std::string out = c.Col + " " + c.Op;
  if (!c.Val.empty()) out += " " + c.Val;
  if (!c.Vals.empty()) {
    out += " [";
    for (size_t i = 0; i < c.Vals.size(); ++i) out += (i ? "," : "") + c.Vals[i];
    out += "]";
  }
  if (!c.Esc.empty()) out += " esc " + c.Esc;
  if (c.CI) out += " ci";
  if (c.ValIsCol) out += " colref";
  if (c.BoolLit) out += *c.BoolLit ? " bool:true" : " bool:false";
  return out;
}

std::string describe(const std::vector<WhereCondition>& conds) {
  std::string out;
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i) out += "; ";
    out += describeOne(conds[i]);
    if (conds[i].OrNext) out += " |";
  }
  return out;
}

TEST(WhereParseTest, Clauses) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"a = 1 AND b = 2 OR c = 3 AND d = 4", "a = 1; b = 2 |; c = 3; d = 4"},
      {"a = 1 OR b = 2 AND c = 3", "a = 1 |; b = 2; c = 3"},
      {"a = 1 OR b = 2 OR c = 3", "a = 1 |; b = 2 |; c = 3"},
      {"x BETWEEN 1 AND 5 AND y = 2", "x BETWEEN [1,5]; y = 2"},
      {"y = 2 OR x BETWEEN 1 AND 5 AND z = 3", "y = 2 |; x BETWEEN [1,5]; z = 3"},
      {"name = 'O''Brien AND co'", "name = O'Brien AND co"},
      {"(a = 1 OR b = 2) AND c = 3", "(a = 1 |; b = 2); c = 3"},
      {"((a = 1))", "a = 1"},
      {"NOT (a = 1)", "NOT(a = 1)"},
      {"NOT (a = 1 OR b = 2)", "NOT(a = 1 |; b = 2)"},
      {"active", "active TRUE"},
      {"NOT active", "active FALSE"},
      {"1", "1 ="},
      {"foo bar", "foo bar ="},
      {"NOT a = 1", "NOT a = 1"},
      {"LOWER(name) = 'Bob'", "name = Bob ci"},
      {"name = UPPER('bob')", "name = bob ci"},
      {"LOWER(name) < 'm'", "name < m"},
      {"name <> 'x'", "name != x"},
      {"a = '>='", "a = >="},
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
      {"flag = 'true'", "flag = true"},
      {"flag != false", "flag != false bool:false"},
      // Keywords against a parenthesis: only IN is recognised there.
      {"a IN(1,2)", "a IN [1,2]"},
      {"a NOT IN('x', 'y')", "a NOT_IN [x,y]"},
      {"a in(1) AND b = 2", "a IN [1]; b = 2"},
      // Right operands that name columns.
      {"price > cost", "price > cost colref"},
      {"t.price <= o.cost", "price <= o.cost colref"},
      {"LOWER(a) = LOWER(b)", "a = b ci colref"},
      {"a = 'b'", "a = b"},
      {"a = \"b\"", "a = b"},
      {"a = 5", "a = 5"},
      {"a = 1e5", "a = 1e5"},
      {"a = NULL", "a = NULL"},
      {"a < now()", "a < now()"},
      {"a = 2024-01-01", "a = 2024-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(describe(parseWhereConditions(c.text)), c.want);
  }
}

TEST(WhereParseTest, RawColumnAndExpression) {
  auto conds = parseWhereConditions("t.price::int > 5 AND length(name) > 3 AND length(name > 3");
  ASSERT_EQ(conds.size(), 3u);
  EXPECT_EQ(conds[0].RawCol, "t.price::int");
  EXPECT_EQ(conds[0].Col, "price");
  EXPECT_FALSE(conds[0].ColExpr);
  EXPECT_EQ(conds[1].Col, "length(name)");
  EXPECT_TRUE(conds[1].ColExpr);
  EXPECT_FALSE(conds[2].ColExpr);  // does not parse: the column lookup is used instead

  auto group = parseWhereConditions("(a = 1 OR b = 2) AND c = 3");
  ASSERT_EQ(group.size(), 2u);
  EXPECT_TRUE(group[0].SubHasOr);
  EXPECT_FALSE(group[0].Negate);
  EXPECT_TRUE(group[0].Col.empty());
  EXPECT_TRUE(group[0].Op.empty());

  auto like = parseSingleCondition("name LIKE 'a%'");
  EXPECT_TRUE(like.Like);  // compiled once, with the condition
}

TEST(WhereParseTest, TextHelpers) {
  struct Paren {
    const char* text;
    const char* want;
  };
  for (const Paren& p : std::initializer_list<Paren>{
           {"((a))", "a"}, {" ( (a = 1) ) ", "a = 1"}, {"(a) AND (b)", "(a) AND (b)"},
           {"(a = ')')", "a = ')'"}, {"(a = '(')", "a = '('"}, {"(", "("}, {"()", ""}}) {
    EXPECT_EQ(stripEnclosingParens(p.text), p.want) << p.text;
  }
  EXPECT_TRUE(containsTopLevelBool("a = 1 or b = 2"));
  EXPECT_FALSE(containsTopLevelBool("a = 'x AND y'"));
  EXPECT_FALSE(containsTopLevelBool("f(a AND b)"));
  EXPECT_TRUE(findUnquotedParen("f(x)"));
  EXPECT_FALSE(findUnquotedParen("'f(x)'"));

  struct Flag {
    const char* text;
    bool want;
  };
  for (const Flag& f : std::initializer_list<Flag>{{"active", true}, {"t.flag", true}, {"'flag'", true},
                                                   {"1", false}, {"1.5", false}, {"a b", false},
                                                   {"имя", false}, {"", false}}) {
    EXPECT_EQ(isBareColumnRef(f.text), f.want) << f.text;
  }
  for (const Flag& f : std::initializer_list<Flag>{{"'x'", true}, {"\"x\"", true}, {"-5", true},
                                                   {"+-1.5", true}, {"1.2.3", true}, {"-", false},
                                                   {"1e5", false}, {"abc", false}, {"", false}}) {
    EXPECT_EQ(isLiteralOperand(f.text), f.want) << f.text;
  }
  for (const Flag& f : std::initializer_list<Flag>{{"cost", true}, {"o.cost", true}, {"цена", true},
                                                   {"_x", true}, {"true", false}, {"NULL", false},
                                                   {"inf", false}, {"5", false}, {"'x'", false},
                                                   {"a b", false}, {"f(x)", false}, {"1x", false},
                                                   {"current_date", false}, {"CURRENT_TIMESTAMP", false}}) {
    EXPECT_EQ(isWhereColumnName(f.text), f.want) << f.text;
  }

  EXPECT_EQ(unwrapCaseFunc(" lower( name ) "), "name");
  EXPECT_EQ(unwrapCaseFunc("UPPER(a) || UPPER(b)"), "UPPER(a) || UPPER(b)");
  EXPECT_EQ(unwrapCaseFunc("UPPERX(a)"), "UPPERX(a)");
  EXPECT_EQ(whereLiteralValue(" 'it''s' "), "it''s");
  EXPECT_EQ(whereLiteralValue("'x\""), "'x\"");
  EXPECT_EQ(whereLiteralValue("name"), "name");

  EXPECT_EQ(parseInList("('a', 'b''c', 3)"), (std::vector<std::string>{"a", "b'c", "3"}));
  EXPECT_EQ(parseInList("()"), (std::vector<std::string>{""}));
  LikePatternText lp = parseLikePattern("LOWER('A_%') ESCAPE '\\'");
  EXPECT_EQ(lp.pattern, "A_%");
  EXPECT_EQ(lp.esc, "\\");
}

TEST(WhereParseTest, WhereMaps) {
  WhereMap m = parseWhereMap("id = 5 AND Name = 'x' AND LOWER(c) = 'y' AND 1 = 1 AND flag = true AND a = b");
  ASSERT_EQ(m.size(), 3u);
  ASSERT_TRUE(m.get("id"));
  EXPECT_EQ(m.get("id")->text(), "5");
  ASSERT_TRUE(m.get("name"));
  EXPECT_EQ(m.get("name")->text(), "x");
  ASSERT_TRUE(m.get("flag"));
  EXPECT_EQ(m.get("flag")->kind(), ValueKind::Bool);
  EXPECT_TRUE(m.get("flag")->boolean());

  EXPECT_FALSE(simpleEqualityWhere("id = 5 AND Name = 'x' AND LOWER(c) = 'y' AND 1 = 1"));
  EXPECT_FALSE(simpleEqualityWhere("a = 1 OR b = 2"));
  EXPECT_FALSE(simpleEqualityWhere("price = cost"));
  EXPECT_FALSE(simpleEqualityWhere("  "));
  auto ok = simpleEqualityWhere("t.id = 5 AND id = 6 AND name = 'n'");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->get("id")->text(), "6");  // the later condition wins

  std::vector<std::string_view> pieces = splitByAND("COUNT(*) > 1 and name = 'x AND y' AND (a AND b)");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"COUNT(*) > 1", "name = 'x AND y'", "(a AND b)"}));
  EXPECT_EQ(splitByAND(""), (std::vector<std::string_view>{""}));
}

}  // namespace
}  // namespace korvex
