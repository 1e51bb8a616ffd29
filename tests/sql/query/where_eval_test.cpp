/*
 * Tests WHERE evaluation. Clauses are parsed with parseWhereConditions and evaluated against Rows
 * through matchConditionsAll with a WhereRowLookup. Inside holds, the compiled NumberComparisons
 * path is checked against that general answer whenever compile accepts the clause. Further tests
 * cover column binding with bindWhereColumns, the plain and forced row filters, the LIKE matcher,
 * the truthiness and ordering helpers, range push-down through rangeSpecFromConditions, and the
 * NumberPrefilter over encoded row images. Each table-driven case runs under SCOPED_TRACE, so a
 * failure names the clause that caused it.
 */
#include "sql/query/where_eval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/row_codec.h"
#include "sql/query/where.h"

namespace korvex {
namespace {

// Sets each named column in the order given. What a repeated name does is up to Row::set.
Row makeRow(std::initializer_list<std::pair<const char*, Value>> cols) {
  Row r;
  for (const auto& [name, v] : cols) r.set(name, v);
  return r;
}

// On a parse error this records a non-fatal failure and returns an empty list. The calling test
// keeps running and then evaluates an empty condition list rather than aborting.
std::vector<WhereCondition> parsed(std::string_view clause) {
  auto conds = parseWhereConditions(clause);
  if (!conds) {
    ADD_FAILURE() << clause << ": " << conds.error().message();
    return {};
  }
  return std::move(*conds);
}

// Whether the row satisfies the clause; where the clause compiles to number comparisons, the
// compiled test must answer the same.
bool holds(std::string_view clause, const Row& row) {
  std::vector<WhereCondition> conds = parsed(clause);
  // The general answer takes its OR flag from conditionsHaveOr and reads columns through a
  // WhereRowLookup over the row. This answer is the one returned.
  const bool general = matchConditionsAll(conds, conditionsHaveOr(conds), WhereRowLookup(row));
  // compile gives nothing for clauses outside its narrow form (see
  // NumberComparisonsCompileOnlyTheirForm), and then only the general path is exercised.
  if (std::optional<NumberComparisons> numeric = NumberComparisons::compile(conds)) {
    EXPECT_EQ(numeric->matches(row), general) << "compiled number comparisons disagree";
  }
  return general;
}

TEST(WhereEvalTest, ConditionsOnRows) {
  // nullRow holds a NULL Value in v. million holds 1e6 as a float, so its text form is exercised
  // by LIKE and IN.
  const Row nullRow = makeRow({{"v", Value()}});
  const Row million = makeRow({{"v", Value(1000000.0)}});
  struct Case {
    const char* clause;
    const Row* row;
    bool want;
  };
  // These numbers are stored as text. "10" reads as a number, but "abc" and "9x" do not, which
  // forces a bytewise comparison. For example, "x > 10" is true because "9x" is compared byte by
  // byte with "10", and '9' sorts after '1'.
  const Row textTen = makeRow({{"v", Value("10")}, {"w", Value("abc")}, {"x", Value("9x")}});
  // The row mixes a non-ASCII four-letter text, an embedded newline, mixed case, a literal percent
  // sign, a boolean, and a column whose name has an upper-case letter. These cover LIKE, the case
  // functions and the lookup order.
  const Row names = makeRow({{"name", Value("Иван")}, {"nl", Value("a\nb")}, {"mixed", Value("ABCdef")},
                             {"pct", Value("a%")}, {"flag", Value(true)}, {"Upper", Value(1)}});
  // Cases point at the rows above, which outlive the loop. Each row is shared by many clauses.
  const Case cases[] = {
      // NULL matches nothing, and neither do the negations of those tests (as != does not).
      {"v = 5", &nullRow, false},
      {"v != 5", &nullRow, false},
      {"v < 5", &nullRow, false},
      {"v IN (1)", &nullRow, false},
      {"v LIKE '%'", &nullRow, false},
      {"v BETWEEN 1 AND 2", &nullRow, false},
      {"LOWER(v) = 'x'", &nullRow, false},
      {"v", &nullRow, false},
      {"v NOT IN (1)", &nullRow, false},
      {"v NOT LIKE 'a%'", &nullRow, false},
      {"LOWER(v) != 'x'", &nullRow, false},
      {"NOT v", &nullRow, false},
      {"NOT (v = 5)", &nullRow, false},
      {"NOT v = 5", &nullRow, false},
      {"v NOT BETWEEN 1 AND 2", &nullRow, false},
      {"NOT (v = 5 OR v IS NULL)", &nullRow, false},
      {"NOT (v = 5 AND v IS NOT NULL)", &nullRow, true},  // unknown AND false is false
      {"v = 5 OR v IS NULL", &nullRow, true},
      {"NOT (v IS NULL)", &nullRow, false},
      {"v IS NULL", &nullRow, true},
      {"v IS NOT NULL", &nullRow, false},
      // Floats read back from storage: text form 1e+06, numbers compared as numbers.
      {"v LIKE '1%'", &million, true},
      {"v LIKE '100%'", &million, false},
      {"v IN ('1000000')", &million, true},
      {"v IN(5, 1e6)", &million, true},
      {"v = 1000000", &million, true},
      {"v BETWEEN 999999.5 AND 1000000", &million, true},
      {"v BETWEEN '1' AND '2'", &million, false},
      // Text against literals: numerically when both read as numbers, else byte by byte.
      {"v > 9", &textTen, true},
      {"w > 5", &textTen, true},
      {"x < 10", &textTen, false},
      {"x > 10", &textTen, true},
      {"v BETWEEN 9 AND 11", &textTen, true},
      {"w BETWEEN 'abb' AND 'abd'", &textTen, true},
      {"1 = 0", &textTen, false},
      {"1 = 1", &textTen, true},
      {"TRUE", &textTen, true},
      {"NOT TRUE", &textTen, false},
      {"(TRUE)", &textTen, true},
      {"'x' = 'x'", &textTen, true},
      {"missing = 'missing'", &textTen, true},  // a name the row lacks is its own text
      {"v = 10 OR w = 'zzz'", &textTen, true},
      {"v = 11 OR w = 'zzz'", &textTen, false},
      {"(v = 11 OR w = 'abc') AND x = '9x'", &textTen, true},
      {"NOT (v = 10)", &textTen, false},
      // The WHERE LIKE: characters, any letter case, '%' across line breaks.
      {"name LIKE 'Ив__н'", &names, false},
      {"name LIKE 'Ив_н'", &names, true},
      {"name LIKE '____'", &names, true},
      {"name ILIKE 'иван'", &names, true},
      {"mixed LIKE 'abc%'", &names, true},
      {"nl LIKE 'a%b'", &names, true},
      {"pct LIKE 'a!%' ESCAPE '!'", &names, true},
      {"mixed LIKE 'a!%' ESCAPE '!'", &names, false},
      {"pct LIKE 'a%!' ESCAPE '!'", &names, false},
      // UPPER and LOWER are applied; the comparison keeps letter case.
      {"LOWER(name) = 'ИВАН'", &names, false},
      {"LOWER(name) = 'иван'", &names, true},
      {"UPPER(mixed) = 'abcDEF'", &names, false},
      {"UPPER(mixed) = 'ABCDEF'", &names, true},
      {"UPPER(mixed) != 'abcDEF'", &names, true},
      {"mixed = UPPER('abcdef')", &names, false},
      // Booleans compare as 1 / 0; truthiness of a bare column.
      {"flag = true", &names, true},
      {"flag = 1", &names, true},
      {"flag != TRUE", &names, false},
      {"flag", &names, true},
      {"NOT flag", &names, false},
      // Column lookup: as written, then without qualifier, then in lower case.
      {"t.upper = 1", &names, false},
      {"Upper = 1", &names, true},
      {"t.Upper::int = 1", &names, true},
      {"FLAG = true", &names, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    // holds also cross-checks the compiled number path where it applies, so each case tests both
    // evaluators.
    EXPECT_EQ(holds(c.clause, *c.row), c.want);
  }
}

// Stored numbers against numeric literals, for every operator: integers stay exact beyond 2^53
// (where a float comparison would call neighbours equal), a NaN satisfies only !=, -0 equals 0.
TEST(WhereEvalTest, NumbersAgainstNumericLiterals) {
  // big is 2^53+1, which a double cannot represent; converting it would round it to 2^53. "big =
  // 9007199254740992" must therefore be false, which holds only if integers are compared exactly.
  const Row row = makeRow({{"big", Value(int64_t{9007199254740993})},
                           {"f", Value(0.5)},
                           {"nan", Value(std::nan(""))},
                           {"negzero", Value(-0.0)}});
  // The literal 0.5000000000000001 parses to the double just above 0.5, so "f <
  // 0.5000000000000001" is true while "f != 0.5" is false. A NaN fails =, < and >=, yet satisfies
  // !=.
  const std::pair<const char*, bool> cases[] = {
      {"big = 9007199254740993", true},       {"big = 9007199254740992", false},
      {"big > 9007199254740992", true},       {"big = 9007199254740992.0", false},
      {"big > 9007199254740992.0", true},     {"big <= 9007199254740994", true},
      {"f < 0.5000000000000001", true},       {"f <= 0.5", true},
      {"f >= 0.5", true},                     {"f != 0.5", false},
      {"f > 0", true},                        {"f = 1", false},
      {"f < 1e-3", false},                    {"f > -1", true},
      {"nan = 1", false},                     {"nan < 1", false},
      {"nan >= 1", false},                    {"nan != 1", true},
      {"negzero = 0", true},                  {"negzero < 0", false},
      {"negzero >= 0.0", true},
  };
  for (const auto& [clause, want] : cases) {
    SCOPED_TRACE(clause);
    // The same row serves every clause; holds verifies the compiled path as well.
    EXPECT_EQ(holds(clause, row), want);
  }
}

// Only ANDed comparisons of an operand with a number literal compile; the rows they are tested on
// above (texts that read as numbers, NULL, absent and qualified names, NaN, integers beyond 2^53)
// must get the general evaluation's answers.
TEST(WhereEvalTest, NumberComparisonsCompileOnlyTheirForm) {
  // Compiles: a single column (qualified or parenthesised) compared with a number, with quoted
  // number text, or with a boolean. Does not compile: OR, column against column, functions,
  // non-numeric text, IN, BETWEEN, LIKE, IS NULL, or a parenthesised group.
  const std::pair<const char*, bool> cases[] = {
      {"v < 1", true},          {"v >= 1 AND w != -2.5e3", true}, {"t.v = 1", true},
      {"(v < 1)", true},        {"v = '1'", true},                {"v < 1 OR w > 2", false},
      {"v < w", false},         {"LOWER(v) = 1", false},          {"v = 'x'", false},
      {"v IN (1, 2)", false},   {"v BETWEEN 1 AND 2", false},     {"v < 1 AND w LIKE '1'", false},
      {"v IS NULL", false},     {"(v < 1 AND w < 2)", false},     {"v = true", true},
  };
  for (const auto& [clause, compiles] : cases) {
    SCOPED_TRACE(clause);
    std::vector<WhereCondition> conds = parsed(clause);
    // Only acceptance is checked here. The answers of accepted clauses are covered through holds
    // in the tests above.
    EXPECT_EQ(NumberComparisons::compile(conds).has_value(), compiles);
  }
}

TEST(WhereEvalTest, RightOperandNamesColumn) {
  struct Case {
    const char* clause;
    Row row;
    bool want;
  };
  // Each case owns its Row. A NULL right column makes both > and != false. The float 9.0 equals
  // the text "9" numerically. Qualifiers on either side are dropped for the lookup, so "t.price >=
  // o.cost" reads price and cost.
  const Case cases[] = {
      {"price > cost", makeRow({{"price", Value(10.0)}, {"cost", Value(9.0)}}), true},
      {"price > cost", makeRow({{"price", Value(5.0)}, {"cost", Value(9.0)}}), false},
      {"price > cost", makeRow({{"price", Value(10.0)}, {"cost", Value()}}), false},
      {"price != cost", makeRow({{"price", Value(10.0)}, {"cost", Value()}}), false},
      {"price = cost", makeRow({{"price", Value(9.0)}, {"cost", Value("9")}}), true},
      {"t.price >= o.cost", makeRow({{"price", Value(9)}, {"cost", Value(9.0)}}), true},
      {"a = b", makeRow({{"a", Value("x")}, {"b", Value("x")}}), true},
      {"a = b", makeRow({{"a", Value("x")}, {"b", Value("y")}}), false},
      {"a < b", makeRow({{"a", Value("abc")}, {"b", Value("abd")}}), true},
      {"LOWER(a) = LOWER(b)", makeRow({{"a", Value("Bob")}, {"b", Value("BOB")}}), true},
      {"LOWER(a) != LOWER(b)", makeRow({{"a", Value("Bob")}, {"b", Value()}}), false},
      // Literal right-hand sides stay literals.
      {"a = 'b'", makeRow({{"a", Value("b")}, {"b", Value("zzz")}}), true},
      {"a = 5", makeRow({{"a", Value(5.0)}, {"5", Value(1)}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    // holds checks the compiled path too, though column-to-column clauses never compile.
    EXPECT_EQ(holds(c.clause, c.row), c.want);
  }
}

TEST(WhereEvalTest, BindChecksColumnsAgainstTable) {
  // Clause names bind after dropping any qualifier or cast and ignoring letter case, so "Price"
  // and "t.cost::int" bind. An error message names the column as written, qualifier included, as
  // "x.zz" shows.
  const std::vector<std::string> columns = {"id", "price", "cost", "name", "added"};
  struct Case {
    const char* clause;
    const char* error;  // empty: binds
  };
  const Case cases[] = {
      {"price > cost", ""},
      {"Price > 5 AND t.cost::int < 3", ""},
      {"1 = 1", ""},
      {"'x' = 'y'", ""},
      {"true", ""},
      {"length(name) > 3", ""},
      {"name LIKE 'a%' AND id IN (1, 2) AND added IS NULL", ""},
      {"price > costs", "column \"costs\" does not exist"},
      {"nosuch = 5", "column \"nosuch\" does not exist"},
      {"active", "column \"active\" does not exist"},
      {"NOT active", "column \"active\" does not exist"},
      {"id = 1 AND (price > 1 OR x.zz = 2)", "column \"x.zz\" does not exist"},
      {"name = active", "column \"active\" does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    std::vector<WhereCondition> conds = parsed(c.clause);
    Status s = bindWhereColumns(conds, columns);
    // An empty expected message means the clause must bind. Otherwise the bind error must match
    // the expected message exactly.
    if (*c.error == '\0') {
      EXPECT_TRUE(s.has_value()) << s.error().message();
    } else {
      // ASSERT ends the test before error() would be read from a Status that holds a value.
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().message(), c.error);
    }
  }
}

TEST(WhereEvalTest, BoundColumnAbsentFromRowIsNull) {
  // A row written before the column "added" existed carries no entry for it.
  const std::vector<std::string> columns = {"id", "added", "cost"};
  // old has only id, so the bound columns added and cost are both absent from it.
  const Row old = makeRow({{"id", Value(1.0)}});
  struct Case {
    const char* clause;
    bool bound;
    bool unbound;
  };
  const Case cases[] = {
      {"added IS NULL", true, false},
      {"added IS NOT NULL", false, true},
      {"added = 'added'", false, true},
      {"id < cost", false, true},
      {"added IN ('added')", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    std::vector<WhereCondition> conds = parsed(c.clause);
    // Unbound, a name the row lacks reads as its own text, so "added = 'added'" holds. For "id <
    // cost", 1 is compared with the text "cost", and a number sorts below non-numeric text, so it
    // is true. false is passed as the OR flag because no clause here contains OR.
    EXPECT_EQ(matchConditionsAll(conds, false, WhereRowLookup(old)), c.unbound);
    // bindWhereColumns updates conds in place. Evaluating the same list again then reads the
    // absent bound columns as NULL, which flips every case.
    ASSERT_TRUE(bindWhereColumns(conds, columns).has_value());
    EXPECT_EQ(matchConditionsAll(conds, false, WhereRowLookup(old)), c.bound);
  }
}

TEST(WhereEvalTest, RowFilters) {
  // Reads column a of each surviving row as an integer. The output lists rows in order, and 1
  // appears twice because the first and last rows share a = 1.
  auto ids = [](const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(toInt64(*r.get("a")));
    return out;
  };
  // Four rows; the third has a NULL b, so no comparison on b keeps it.
  const std::vector<Row> base = {makeRow({{"a", Value(1.0)}, {"b", Value(5.0)}}),
                                 makeRow({{"a", Value(2.0)}, {"b", Value(1.0)}}),
                                 makeRow({{"a", Value(3.0)}, {"b", Value()}}),
                                 makeRow({{"a", Value(1.0)}, {"b", Value(1.0)}})};
  struct Case {
    const char* clause;
    std::vector<int64_t> filtered;  // filterRowsByConditions
    std::vector<int64_t> forced;    // filterRowsByConditionsForced
  };
  // filterRowsByConditions skips top-level plain equalities, so "a = 1" keeps all four rows. The
  // forced variant evaluates everything and keeps only the a = 1 rows. For "a = b", only the last
  // row has equal values (1 and 1).
  const Case cases[] = {
      {"", {1, 2, 3, 1}, {1, 2, 3, 1}},
      // Plain equalities were answered by the engine's read: not evaluated again.
      {"a = 1", {1, 2, 3, 1}, {1, 1}},
      {"a = 2 AND b < 5", {2, 1}, {2}},
      // Inside a group nothing is skipped.
      {"(a = 1 AND b > 2)", {1}, {1}},
      {"NOT (a = 1)", {2, 3}, {2, 3}},
      {"a = 2 OR b = 5", {1, 2}, {1, 2}},
      {"1 = 0", {}, {}},
      {"a = b", {1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    std::vector<WhereCondition> conds = parsed(c.clause);
    // Both filters work in place, so each one starts from a fresh copy of base.
    std::vector<Row> rows = base;
    filterRowsByConditions(rows, conds);
    EXPECT_EQ(ids(rows), c.filtered);
    rows = base;
    filterRowsByConditionsForced(rows, conds);
    EXPECT_EQ(ids(rows), c.forced);
  }
}

TEST(WhereEvalTest, LikeMatcher) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* esc;
    bool want;
  };
  // Matching ignores letter case and counts characters, not bytes: "é" matches a single '_'. The
  // escape may be more than one character ("##"). An escape at the end of the pattern never
  // matches. With no escape, a backslash is literal, so "a_\\b" needs four characters and "a\\b"
  // has only three.
  const Case cases[] = {
      {"abc", "abc", "", true},       {"ABC", "abc", "", true},         {"abc", "ABC", "", true},
      {"abc", "a_c", "", true},       {"ac", "a_c", "", false},         {"", "%", "", true},
      {"", "", "", true},             {"a", "", "", false},             {"abc", "%b%", "", true},
      {"abcabc", "%bc", "", true},    {"abcab", "%bc", "", false},      {"ab", "a%b%", "", true},
      {"aXbXc", "a%b%c", "", true},   {"abab", "%ab%ab%", "", true},    {"aba", "%ab%ab%", "", false},
      {"aa", "a%a", "", true},        {"a", "a%a", "", false},          {"abc", "%%%", "", true},
      {"a%", "a!%", "!", true},       {"ab", "a!%", "!", false},        {"a!", "a!", "!", false},
      {"a", "a!", "!", false},        {"a", "%a!", "!", false},         {"a_b", "a\\_b", "\\", true},
      {"axb", "a\\_b", "\\", false},  {"a%b", "a##%b", "##", true},     {"a#b", "a##%b", "##", false},
      {"A%B", "a!%b", "!", true},     {"Иван", "ив__н", "", false},      {"Иван", "ив_н", "", true},
      {"a\nb", "a%b", "", true},      {"a\nb", "a_b", "", true},        {"x.yq", "x.y_", "", true},
      {"xzyq", "x.y_", "", false},    {"(a)", "(_)", "", true},         {"a+b*", "a_b*", "", true},
      {"é", "_", "", true},          {"é", "__", "", false},            {"a\\b", "a_\\b", "", false},
      {"a\\b", "a\\_", "", true},     {"[x]", "[_]", "", true},         {"aaab", "%a_b", "", true},
      {"aaab", "_%ab", "", true},     {"ab", "_%ab", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " LIKE " + c.pattern + " ESCAPE " + c.esc);
    // The trace joins text, pattern and escape, so a failing case prints all three.
    EXPECT_EQ(matchLikeEsc(c.text, c.pattern, c.esc), c.want);
  }
}

TEST(WhereEvalTest, ValueHelpers) {
  struct Truth {
    Value v;
    bool want;
  };
  // Text truthiness accepts " Yes " after trimming, "t", "TRUE" and "1", but not "2" or "no". A
  // number is truthy when it is non-zero, so -0.5 counts as true.
  const Truth truths[] = {{Value(" Yes "), true}, {Value("t"), true},   {Value("TRUE"), true},
                          {Value("1"), true},     {Value("2"), false},  {Value("no"), false},
                          {Value(2), true},       {Value(0.0), false},  {Value(-0.5), true},
                          {Value(), false},       {Value(false), false}, {Value(uint64_t{3}), true}};
  for (const Truth& t : truths) EXPECT_EQ(isTruthyVal(t.v), t.want) << defaultText(t.v);

  struct Order {
    Value a, b;
    int want;
  };
  // NULL compares equal to empty text and below -5. true equals 1. A number sorts below text that
  // does not read as a number. Numeric text, trimmed as " 9 " is, compares numerically, so 10 is
  // greater than "9".
  const Order orders[] = {{Value(), Value(""), 0},       {Value(), Value(-5), -1},
                          {Value(true), Value(1), 0},    {Value(10), Value("abc"), -1},
                          {Value(10), Value("9"), 1},    {Value(" 9 "), Value(10), -1},
                          {Value("b"), Value("a"), 1},   {Value(1.5), Value(1.5), 0},
                          // Integers beyond 2^53 keep their order against neighbours and floats.
                          {Value(int64_t{9007199254740993}), Value(int64_t{9007199254740992}), 1},
                          {Value(int64_t{9007199254740993}), Value(9007199254740992.0), 1},
                          {Value("9007199254740992"), Value(int64_t{9007199254740993}), -1}};
  for (const Order& o : orders) {
    EXPECT_EQ(compareCatalogVals(o.a, o.b), o.want) << defaultText(o.a) << " vs " << defaultText(o.b);
  }

  // compareCondition takes a stored value, an operator and the literal's text. NULL fails even !=,
  // and LIKE yields false here.
  EXPECT_TRUE(compareCondition(Value(true), "=", "true"));
  EXPECT_TRUE(compareCondition(Value("abc"), ">", "5"));
  EXPECT_FALSE(compareCondition(Value(), "!=", "5"));
  EXPECT_FALSE(compareCondition(Value(1), "LIKE", "1"));
}

// rangeSpecFromConditions accepts only ANDed bounds on one column against literals, with at most
// one lower and one upper bound. The column comes back unqualified and lower-cased. For example,
// "x >= 5 AND x < 10" gives lower "5" inclusive and upper "10" exclusive. A repeated bound, a
// second column, equality, OR or a column on the right yields nothing.
TEST(WhereEvalTest, RangePushDown) {
  struct Case {
    const char* clause;
    bool ok;
    const char* column;
    const char* lower;  // nullptr: none
    bool lowerInclusive;
    const char* upper;
    bool upperInclusive;
  };
  const Case cases[] = {
      {"x >= 5 AND x < 10", true, "x", "5", true, "10", false},
      {"X > 1 AND t.x < 5", true, "x", "1", false, "5", false},
      {"x <= 7", true, "x", nullptr, false, "7", true},
      {"x BETWEEN 1 AND 5", true, "x", "1", true, "5", true},
      {"x > 1 AND x > 2", false, "", nullptr, false, nullptr, false},
      {"x > 1 AND y < 2", false, "", nullptr, false, nullptr, false},
      {"x = 1", false, "", nullptr, false, nullptr, false},
      {"x > 1 OR x < 0", false, "", nullptr, false, nullptr, false},
      {"x > 1 AND x < 5 AND x < 4", false, "", nullptr, false, nullptr, false},
      {"x > lo", false, "", nullptr, false, nullptr, false},
      {"LOWER(x) > 'a'", false, "", nullptr, false, nullptr, false},
      {"x + 0 > 1", false, "", nullptr, false, nullptr, false},
      {"x NOT BETWEEN 1 AND 5", false, "", nullptr, false, nullptr, false},
      {"", false, "", nullptr, false, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clause);
    std::vector<WhereCondition> conds = parsed(c.clause);
    std::optional<RangeSpec> r = rangeSpecFromConditions(conds);
    ASSERT_EQ(r.has_value(), c.ok);
    // Without a spec there is nothing further to compare; ASSERT_EQ above has already checked that
    // none was expected.
    if (!r) continue;
    EXPECT_EQ(r->column, c.column);
    // A missing side has no value, and its inclusive flag is expected to be false.
    EXPECT_EQ(r->lower.has_value(), c.lower != nullptr);
    if (c.lower) {
      EXPECT_EQ(*r->lower, c.lower);
    }
    EXPECT_EQ(r->lowerInclusive, c.lowerInclusive);
    EXPECT_EQ(r->upper.has_value(), c.upper != nullptr);
    if (c.upper) {
      EXPECT_EQ(*r->upper, c.upper);
    }
    EXPECT_EQ(r->upperInclusive, c.upperInclusive);
  }
}

// A row the number bounds of a clause reject must be one the clause does not accept: rows of every
// kind of value, stored as the engine stores them, against bounds near and far.
TEST(WhereEvalTest, NumberBoundsRejectOnlyRowsTheClauseRefuses) {
  // Column types drive how appendRowImage encodes each value and how decodeRowInto reads it back.
  const std::vector<Column> columns = {{"n", "INT"}, {"s", "TEXT"}, {"v", "FLOAT"}};
  // The values span NULL, signed zero, extremes, values near 0.5 and 1/3, an integer beyond 2^53,
  // and numeric text.
  const std::vector<Value> numbers = {Value(),       Value(0.0),    Value(-0.0),   Value(0.1),  Value(0.5),
                                      Value(1e-300), Value(1e300),  Value(-2500.0), Value(1.0 / 3),
                                      Value(0.49999999999999994),    Value(int64_t{3}), Value("0.05"),
                                      Value(int64_t{9007199254740993}), Value(123456789.123)};
  const char* clauses[] = {"v < 0.5",   "v <= 0.5", "v > -2500", "v >= 1e-5", "v = 0.1",     "n = 3",
                           "n < 9007199254740992",  "v < 0.5 AND n > 2",      "s = 5",     "v = 1e300",
                           "v < 0.5 OR n = 3",      "t.v > 0.3333333333333333"};
  size_t rejected = 0;
  for (const char* clause : clauses) {
    SCOPED_TRACE(clause);
    const std::vector<WhereCondition> conds = parsed(clause);
    // numberBoundsOf extracts the number bounds of the clause. NumberPrefilter tests those bounds
    // directly on the encoded row image.
    const std::vector<NumberBound> bounds = numberBoundsOf(conds);
    const NumberPrefilter prefilter(bounds, columns);
    for (const Value& n : numbers) {
      for (const Value& v : numbers) {
        // Every pair of values fills n and v, while s stays "x", so "s = 5" compares text with a
        // number.
        Row row = makeRow({{"n", n}, {"s", Value("x")}, {"v", v}});
        std::string image;
        ASSERT_TRUE(appendRowImage(image, columns, row));
        // The property runs one way only. The prefilter may pass rows the clause refuses, but each
        // row it rejects must be refused.
        if (!prefilter.rejects(image)) continue;
        ++rejected;
        Row stored;
        // The clause sees the values as decoded from the image, so an integer stored in a FLOAT
        // column is judged as it reads back.
        ASSERT_TRUE(decodeRowInto(image, columns, stored));
        EXPECT_FALSE(matchConditionsAll(conds, conditionsHaveOr(conds), WhereRowLookup(stored))) << image;
      }
    }
  }
  // Rules out a prefilter that never rejects and so passes the loop vacuously. The loop builds 12
  // × 14 × 14 = 2352 images.
  EXPECT_GT(rejected, 500u);  // the bounds do reject
}

}  // namespace
}  // namespace korvex
