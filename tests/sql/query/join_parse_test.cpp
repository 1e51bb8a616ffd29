// The join chain of a FROM clause: comma-separated tables and CROSS JOIN as joins without ON,
// mixed with JOIN … ON, and the ON condition's equality and further conjuncts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql/query/select_parser.h"

namespace korvex {
namespace {

// A chain written as "TYPE table alias on-left=on-right [extra]" per join, joined by "; ".
std::string chainText(const ParsedSelect& ps) {
  std::string out;
  for (const JoinClause& j : ps.joins) {
    if (!out.empty()) out += "; ";
    // Type, table and alias are always written with a single space between them. An empty alias
    // therefore leaves two spaces before the ON pair, as in "INNER c  c.id=k.id", and a trailing
    // space on a join without ON, as in "CROSS b ".
    out += j.Type + " " + j.Table + " " + j.Alias;
    // The ON pair is written only when either side is set, so a CROSS join or a comma join ends at
    // its alias.
    if (!j.OnLeft.empty() || !j.OnRight.empty()) out += " " + j.OnLeft + "=" + j.OnRight;
    if (!j.OnExtra.empty()) out += " [" + j.OnExtra + "]";
  }
  return out;
}

// Each case gives the first table and its alias, the chain as chainText writes it, and the WHERE
// text left once the chain ends. A comma inside a literal or inside a function call's parentheses
// does not start a join.
TEST(JoinParseTest, Chains) {
  struct Case {
    const char* sql;
    const char* table;
    const char* alias;
    const char* chain;
    const char* where;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b WHERE x = 1", "a", "", "CROSS b ", "x = 1"},
      {"SELECT * FROM a , b WHERE x = 1", "a", "", "CROSS b ", "x = 1"},
      {"SELECT * FROM a x, b AS y, \"C\" ORDER BY 1", "a", "x", "CROSS b y; CROSS C ", ""},
      {"SELECT * FROM a CROSS JOIN b WHERE a.id = b.id", "a", "", "CROSS b ", "a.id = b.id"},
      {"SELECT * FROM a cross join b k JOIN c ON c.id = k.id LIMIT 1", "a", "", "CROSS b k; INNER c  c.id=k.id", ""},
      {"SELECT * FROM a, b JOIN c ON b.id = c.b_id", "a", "", "CROSS b ; INNER c  b.id=c.b_id", ""},
      {"SELECT * FROM a JOIN b ON a.id = b.c_id CROSS JOIN c", "a", "", "INNER b  a.id=b.c_id; CROSS c ", ""},
      {"SELECT * FROM a JOIN b ON a.id = b.a_id AND b.kind = 'x'", "a", "", "INNER b  a.id=b.a_id [b.kind = 'x']", ""},
      {"SELECT * FROM a JOIN b ON b.kind = 'x' AND a.id = b.a_id", "a", "", "INNER b  a.id=b.a_id [b.kind = 'x']", ""},
      {"SELECT * FROM a JOIN b ON (a.id = b.a_id)", "a", "", "INNER b  a.id=b.a_id", ""},
      {"SELECT * FROM a WHERE s = 'a, b'", "a", "", "", "s = 'a, b'"},
      {"SELECT * FROM a JOIN b ON a.id = b.id, c x WHERE x.n IN (1, 2)", "a", "", "INNER b  a.id=b.id; CROSS c x",
       "x.n IN (1, 2)"},
      {"SELECT * FROM a JOIN b ON a.id = f(b.id, 2) , c", "a", "", "INNER b  a.id=f(b.id, 2); CROSS c ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto ps = parseSelectSQL(c.sql);
    ASSERT_TRUE(ps.has_value()) << ps.error().message();
    EXPECT_EQ(ps->table, c.table);
    EXPECT_EQ(ps->tableAlias, c.alias);
    EXPECT_EQ(chainText(*ps), c.chain);
    EXPECT_EQ(ps->where, c.where);
    // joinType mirrors the first join's type and stays empty when the chain has no joins, as with
    // "FROM a WHERE s = 'a, b'".
    EXPECT_EQ(ps->joinType, ps->joins.empty() ? "" : ps->joins[0].Type);
  }
}

// Each malformed chain must fail with exactly this message. CROSS JOIN takes no ON, so an ON after
// it is reported as a syntax error at that word, while a plain JOIN without ON is reported as a
// missing clause.
TEST(JoinParseTest, Errors) {
  struct Case {
    const char* sql;
    const char* error;
  };
  const Case cases[] = {
      {"SELECT * FROM a, b c d", "syntax error at or near \"d\""},
      {"SELECT * FROM a, , b", "missing table name"},
      {"SELECT * FROM a CROSS JOIN b ON a.id = b.id", "syntax error at or near \"ON\""},
      {"SELECT * FROM a CROSS JOIN WHERE x = 1", "JOIN: missing table name"},
      {"SELECT * FROM a JOIN b", "missing ON clause"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto ps = parseSelectSQL(c.sql);
    ASSERT_FALSE(ps.has_value());
    EXPECT_EQ(ps.error().message(), c.error);
  }
}

}  // namespace
}  // namespace korvex
