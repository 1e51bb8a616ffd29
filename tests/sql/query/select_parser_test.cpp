/*
 * Tests for parseSelectSQL and the join helpers it relies on. Table-driven cases cover the clauses
 * of a single-table statement, the exact error message for each malformed statement, join chains,
 * and the helpers parseOneJoin, parseTableAlias and tryParseNextJoin. Each case parses one SQL
 * string and compares the parsed fields with expected text. orderText and groupText flatten the
 * ORDER BY and GROUP BY lists into one string, so a single case row can hold them.
 */
#include "sql/query/select_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex {
namespace {

// Each ORDER BY item is written as its column or expression text plus "asc" or "desc", with items
// separated by commas. NULLS FIRST or NULLS LAST is not part of this text, so "-age ASC NULLS
// FIRST" reads "-age asc".
std::string orderText(const ParsedSelect& ps) {
  std::string out;
  for (const OrderClause& o : ps.orderBy) {
    if (!out.empty()) out += ",";
    out += o.Col + (o.Desc ? " desc" : " asc");
  }
  return out;
}

// GROUP BY items are joined with "|", so "GROUP BY a, b" reads "a|b".
std::string groupText(const ParsedSelect& ps) {
  std::string out;
  for (const std::string& g : ps.groupBy) {
    if (!out.empty()) out += "|";
    out += g;
  }
  return out;
}

TEST(SelectParserTest, SingleTableClauses) {
  struct Case {
    const char* sql;
    const char* select;
    bool distinct;
    const char* table;
    const char* alias;
    const char* where;
    const char* groupBy;  // items joined by |
    const char* having;
    const char* orderBy;  // col asc|desc joined by ,
    int64_t limit;
    int64_t offset;
  };
  // A missing LIMIT or OFFSET reads as 0, and so do LIMIT ALL and LIMIT NULL. LIMIT -3 keeps -3 as
  // given. Quoted table names lose their quotes, so "\"Users\"" reads as Users.
  const Case cases[] = {
      {"SELECT * FROM users u WHERE u.id = 7", "*", false, "users", "u", "u.id = 7", "", "", "", 0, 0},
      {"SELECT * FROM users AS u WHERE u.id = 7", "*", false, "users", "u", "u.id = 7", "", "", "", 0, 0},
      {"SELECT * FROM users WHERE id = 7", "*", false, "users", "", "id = 7", "", "", "", 0, 0},
      {"SELECT * FROM users LIMIT 5 OFFSET 10", "*", false, "users", "", "", "", "", "", 5, 10},
      {"SELECT * FROM users LIMIT ALL", "*", false, "users", "", "", "", "", "", 0, 0},
      {"SELECT * FROM users LIMIT -3", "*", false, "users", "", "", "", "", "", -3, 0},
      {"SELECT a FROM t ORDER BY t.name DESC, id", "a", false, "t", "", "", "", "", "name desc,id asc", 0, 0},
      {"SELECT a FROM t ORDER BY name desc", "a", false, "t", "", "", "", "", "name desc", 0, 0},
      // A column keeps only its bare name; any other item stays as written, an expression.
      {"SELECT a FROM t ORDER BY \"Name\" DESC NULLS LAST, x::int", "a", false, "t", "", "", "", "",
       "Name desc,x::int asc", 0, 0},
      {"SELECT a FROM t ORDER BY age + 0 DESC, LOWER(name), -age ASC NULLS FIRST", "a", false, "t", "", "", "", "",
       "age + 0 desc,LOWER(name) asc,-age asc", 0, 0},
      {"SELECT a, COUNT(*) FROM t GROUP BY a, b HAVING COUNT(*) > 1 ORDER BY a LIMIT 3", "a, COUNT(*)",
       false, "t", "", "", "a|b", "COUNT(*) > 1", "a asc", 3, 0},
      {"SELECT DISTINCT city FROM t WHERE id > 5 LIMIT 10", "city", true, "t", "", "id > 5", "", "", "", 10, 0},
      {"SELECT DISTINCT(city) FROM t", "(city)", true, "t", "", "", "", "", "", 0, 0},
      {"SELECT ALL city FROM t", "city", false, "t", "", "", "", "", "", 0, 0},
      {"select   name from \"Users\"", "name", false, "Users", "", "", "", "", "", 0, 0},
      {"SELECT * FROM \"Users\" u WHERE u.id = 1", "*", false, "Users", "u", "u.id = 1", "", "", "", 0, 0},
      {"SELECT * FROM t x ORDER BY a", "*", false, "t", "x", "", "", "", "a asc", 0, 0},
      // Keywords against a parenthesis.
      {"SELECT * FROM t WHERE(a > 1)ORDER BY(a)LIMIT(2)OFFSET(1)", "*", false, "t", "", "(a > 1)", "", "", "a asc",
       2, 1},
      // LIMIT and OFFSET in either order; OFFSET n ROWS; FETCH FIRST is a LIMIT.
      {"SELECT * FROM t OFFSET 3 ROWS LIMIT 4", "*", false, "t", "", "", "", "", "", 4, 3},
      {"SELECT * FROM t ORDER BY a OFFSET 1 ROW FETCH FIRST 2 ROWS ONLY", "*", false, "t", "", "", "", "", "a asc", 2, 1},
      {"SELECT * FROM t FETCH NEXT ROW ONLY", "*", false, "t", "", "", "", "", "", 1, 0},
      {"SELECT * FROM t LIMIT NULL", "*", false, "t", "", "", "", "", "", 0, 0},
      // OFFSET without LIMIT ends the clause before it.
      {"SELECT * FROM t WHERE a = 1 OFFSET 5", "*", false, "t", "", "a = 1", "", "", "", 0, 5},
      {"SELECT * FROM t GROUP BY a OFFSET 2", "*", false, "t", "", "", "a", "", "", 0, 2},
      // Keywords inside literals and subqueries do not cut the statement.
      {"SELECT * FROM t WHERE note = 'no LIMIT 5 here' ORDER BY id", "*", false, "t", "",
       "note = 'no LIMIT 5 here'", "", "", "id asc", 0, 0},
      {"SELECT * FROM t WHERE id IN (SELECT x FROM u WHERE y = 1 ORDER BY x LIMIT 1) LIMIT 4", "*", false, "t",
       "", "id IN (SELECT x FROM u WHERE y = 1 ORDER BY x LIMIT 1)", "", "", "", 4, 0},
      {"SELECT (SELECT MAX(b) FROM u) FROM t", "(SELECT MAX(b) FROM u)", false, "t", "", "", "", "", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Each case must parse; on failure the parser's message is printed.
    auto ps = parseSelectSQL(c.sql);
    ASSERT_TRUE(ps.has_value()) << ps.error().message();
    EXPECT_EQ(ps->selectClause, c.select);
    EXPECT_EQ(ps->distinct, c.distinct);
    EXPECT_EQ(ps->table, c.table);
    EXPECT_EQ(ps->tableAlias, c.alias);
    EXPECT_EQ(ps->where, c.where);
    EXPECT_EQ(groupText(*ps), c.groupBy);
    EXPECT_EQ(ps->having, c.having);
    EXPECT_EQ(orderText(*ps), c.orderBy);
    EXPECT_EQ(ps->limit, c.limit);
    EXPECT_EQ(ps->offset, c.offset);
    // A single-table statement leaves every join field empty and names no view.
    EXPECT_TRUE(ps->joinType.empty());
    EXPECT_TRUE(ps->joins.empty());
    EXPECT_FALSE(ps->view.has_value());
  }
}

TEST(SelectParserTest, Errors) {
  struct Case {
    const char* sql;
    const char* error;
  };
  // Text the parser cannot place is an error rather than something to skip. A LIMIT value runs to
  // the end of the statement, so "LIMIT 1 garbage" is reported as the non-integer "1 garbage". A
  // repeated or misplaced clause keyword is a syntax error at that word.
  const Case cases[] = {
      {"SELECT 1", "missing FROM"},
      {"SELECT (SELECT a FROM t)", "missing FROM"},
      {"SELECT 'x FROM y'", "missing FROM"},
      {"SELECT * FROM", "missing table name"},
      {"SELECT * FROM   ", "missing table name"},
      {"FROM t", "missing select list"},
      {"SELECT * FROM JOIN b ON a.x = b.y", "missing table name"},
      {"SELECT * FROM a JOIN b", "missing ON clause"},
      {"SELECT * FROM a JOIN ON a.x = b.y", "JOIN: missing table name"},
      {"SELECT * FROM a JOIN b ON a.x < b.y", "invalid ON: a.x < b.y"},
      {"SELECT * FROM a JOIN b ON a.x = b.y LEFT JOIN c", "missing ON clause"},
      // Text that is no clause is an error, not something to skip.
      {"SELECT * FROM t AS", "syntax error at or near \"AS\""},
      {"SELECT * FROM t x y", "syntax error at or near \"y\""},
      {"SELECT * FROM t WHERE a = 1 GARBAGE ORDER BY a LIMIT 1 garbage", "LIMIT must be an integer, got \"1 garbage\""},
      {"SELECT * FROM t ORDER BY a WHERE b = 1", "syntax error at or near \"WHERE\""},
      {"SELECT * FROM t LIMIT 1 LIMIT 2", "syntax error at or near \"LIMIT\""},
      {"SELECT * FROM t WHERE", "syntax error: WHERE needs a condition"},
      {"SELECT * FROM t ORDER BY", "syntax error: ORDER BY needs a value"},
      {"SELECT * FROM t ORDER BY a,, b", "syntax error: empty ORDER BY item"},
      {"SELECT * FROM t ORDER BY DESC", "syntax error: ORDER BY item \"DESC\" names nothing to sort by"},
      {"SELECT * FROM t ORDER BY a NULLS", "syntax error at or near \"NULLS\""},
      {"SELECT * FROM t LIMIT abc", "LIMIT must be an integer, got \"abc\""},
      {"SELECT * FROM t LIMIT 1.5", "LIMIT must be an integer, got \"1.5\""},
      {"SELECT * FROM t OFFSET x", "OFFSET must be an integer, got \"x\""},
      {"SELECT * FROM t FETCH FIRST 2 ROWS", "FETCH must read FETCH FIRST n ROWS ONLY, got \"FETCH FIRST 2 ROWS\""},
      {"SELECT * FROM t LIMIT 2 FETCH FIRST 2 ROWS ONLY", "syntax error: LIMIT and FETCH cannot both be given"},
      {"SELECT * FROM t FOR UPDATE", "SELECT ... FOR UPDATE is not supported yet"},
      {"SELECT * FROM t WHERE a = 1 FOR SHARE", "SELECT ... FOR SHARE is not supported yet"},
      {"SELECT DISTINCT ON (a) a FROM t", "DISTINCT ON is not supported yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto ps = parseSelectSQL(c.sql);
    // Each case must fail, and its message must match the expected one exactly.
    ASSERT_FALSE(ps.has_value());
    EXPECT_EQ(ps.error().message(), c.error);
  }
}

TEST(SelectParserTest, JoinChains) {
  {
    auto ps = parseSelectSQL(
        "SELECT o.id FROM orders o LEFT OUTER JOIN customers c ON o.customer_id = c.id WHERE c.name = 'x'");
    ASSERT_TRUE(ps.has_value()) << ps.error().message();
    EXPECT_EQ(ps->table, "orders");
    EXPECT_EQ(ps->tableAlias, "o");
    // LEFT OUTER JOIN reads as LEFT. The single-join fields joinTable, joinAlias, onLeft and
    // onRight come from the first join with the qualifiers stripped, while joins[0] keeps the
    // qualified text checked next.
    EXPECT_EQ(ps->joinType, "LEFT");
    EXPECT_EQ(ps->joinTable, "customers");
    EXPECT_EQ(ps->joinAlias, "c");
    EXPECT_EQ(ps->onLeft, "customer_id");
    EXPECT_EQ(ps->onRight, "id");
    ASSERT_EQ(ps->joins.size(), 1u);
    EXPECT_EQ(ps->joins[0].OnLeft, "o.customer_id");
    EXPECT_EQ(ps->joins[0].OnRight, "c.id");
    EXPECT_EQ(ps->where, "c.name = 'x'");
  }
  {
    auto ps = parseSelectSQL(
        "SELECT * FROM a JOIN b ON a.id = b.a_id LEFT JOIN c AS k ON b.id = k.b_id WHERE b.n > 1 ORDER BY a.id LIMIT 2");
    ASSERT_TRUE(ps.has_value()) << ps.error().message();
    EXPECT_EQ(ps->table, "a");
    EXPECT_EQ(ps->tableAlias, "");
    ASSERT_EQ(ps->joins.size(), 2u);
    EXPECT_EQ(ps->joins[0].Type, "INNER");
    EXPECT_EQ(ps->joins[0].Table, "b");
    EXPECT_EQ(ps->joins[1].Type, "LEFT");
    EXPECT_EQ(ps->joins[1].Table, "c");
    EXPECT_EQ(ps->joins[1].Alias, "k");
    // joinType follows the first join in the chain ("INNER"), not the last ("LEFT").
    EXPECT_EQ(ps->joinType, "INNER");
    EXPECT_EQ(ps->where, "b.n > 1");
    // ORDER BY a.id reads "id asc", because a column keeps only its bare name.
    EXPECT_EQ(orderText(*ps), "id asc");
    EXPECT_EQ(ps->limit, 2);
  }
  {
    // The parentheses around the ON equality are dropped, giving OnLeft "a.id". FULL OUTER JOIN
    // reads as FULL.
    auto ps = parseSelectSQL("SELECT * FROM a x LEFT JOIN b ON (a.id = b.a_id) FULL OUTER JOIN c ON c.id = b.c_id");
    ASSERT_TRUE(ps.has_value()) << ps.error().message();
    EXPECT_EQ(ps->tableAlias, "x");
    ASSERT_EQ(ps->joins.size(), 2u);
    EXPECT_EQ(ps->joins[0].Type, "LEFT");
    EXPECT_EQ(ps->joins[0].OnLeft, "a.id");
    EXPECT_EQ(ps->joins[1].Type, "FULL");
  }
  {
    // A join phrase inside a literal or inside a WHERE subquery is not the query's join.
    auto ps = parseSelectSQL("SELECT * FROM t WHERE a = 'x JOIN y ON z' AND id IN (SELECT b.id FROM b JOIN c ON b.k = c.k)");
    ASSERT_TRUE(ps.has_value()) << ps.error().message();
    EXPECT_EQ(ps->table, "t");
    EXPECT_TRUE(ps->joins.empty());
    EXPECT_EQ(ps->where, "a = 'x JOIN y ON z' AND id IN (SELECT b.id FROM b JOIN c ON b.k = c.k)");
  }
}

// parseOneJoin takes text that starts at the table name and fills j with the type it is given. It
// returns the text after the ON condition, leading space included. The equality is taken from
// whichever conjunct holds it, and the other conjuncts go to OnExtra. A literal right side such as
// 5 is accepted. The condition ends before a following WHERE, ORDER BY or JOIN.
TEST(SelectParserTest, OneJoinOnText) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* extra;
    const char* rest;
  };
  const Case cases[] = {
      {"b ON a.id = b.a_id AND b.kind = 'x'", "a.id", "b.a_id", "b.kind = 'x'", ""},
      {"b ON b.kind = 'x' AND a.id = b.a_id WHERE z = 1", "a.id", "b.a_id", "b.kind = 'x'", " WHERE z = 1"},
      {"b ON (a.id = b.a_id) ORDER BY a.id", "a.id", "b.a_id", "", " ORDER BY a.id"},
      {"b ON a.x = 5", "a.x", "5", "", ""},
      {"b ON a.x >= b.y", "a.x >", "b.y", "", ""},
      {"b ON a.id = b.id JOIN c ON c.id = b.id", "a.id", "b.id", "", " JOIN c ON c.id = b.id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JoinClause j;
    // The type argument is copied into j.Type as given.
    auto rest = parseOneJoin(c.text, "LEFT", j);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    EXPECT_EQ(j.Type, "LEFT");
    EXPECT_EQ(j.Table, "b");
    EXPECT_EQ(j.OnLeft, c.left);
    EXPECT_EQ(j.OnRight, c.right);
    EXPECT_EQ(j.OnExtra, c.extra);
    EXPECT_EQ(*rest, c.rest);
  }
}

// parseTableAlias reads the words after a table name: an optional AS, then the alias with its
// quotes removed. AS with nothing after it gives no alias, and words after the alias are ignored
// here.
TEST(SelectParserTest, TableAliasWords) {
  struct Case {
    std::vector<std::string_view> words;
    const char* alias;
  };
  const Case cases[] = {
      {{"t"}, ""}, {{"t", "AS"}, ""}, {{"t", "u"}, "u"}, {{"t", "as", "\"U\""}, "U"}, {{"t", "u", "extra"}, "u"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseTableAlias(c.words), c.alias);
  }
  JoinClause j;
  // Text that does not start with a join reports parsed as false and comes back unchanged, leading
  // space included.
  auto none = tryParseNextJoin(" WHERE a = 1", j);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->parsed);
  EXPECT_EQ(none->rest, " WHERE a = 1");
  // Leading spaces are skipped and a lowercase "right join" is accepted, with the type stored as
  // "RIGHT".
  auto next = tryParseNextJoin("  right join c ON c.id = b.id", j);
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->parsed);
  EXPECT_EQ(j.Type, "RIGHT");
  EXPECT_EQ(j.Table, "c");
}

}  // namespace
}  // namespace korvex
