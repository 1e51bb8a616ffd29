// SELECT without FROM.
#include <gtest/gtest.h>

#include "sql/query/const_select.h"
#include "support/expr_test_support.h"

namespace korvex {
namespace {

// A stand-in for a database's sequences: one counter "s" that counts up from 1.
class FakeSequences final : public SequenceCalls {
 public:
  // Records each expression it receives. Every call naming 's', nextval or currval alike, gets the
  // next counter value; any other sequence fails with the error shown.
  Result<Value> call(std::string_view expr) override {
    calls.emplace_back(expr);
    if (expr.find("'s'") == std::string_view::npos) return fail(Error("sequence \"t\" does not exist"));
    return Value(++counter);
  }
  // Last value handed out; it starts at 0, so the first call returns 1.
  int64_t counter = 0;
  // Each expression text as passed, in call order.
  std::vector<std::string> calls;
};

struct Answer {
  std::vector<std::string> columns;
  std::vector<std::string> row;  // values described by exprtest::describe
};

// Runs sql and checks the shape every SELECT without FROM must have: type select, no count entry
// and exactly one row. A failed statement yields an empty Answer, so the caller's comparisons fail
// too.
Answer run(std::string_view sql, SequenceCalls& seq) {
  auto r = execConstSelect(sql, seq);
  EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
  Answer a;
  if (!r) return a;
  EXPECT_EQ(r->text("type"), "select");
  EXPECT_EQ(r->find("count"), nullptr) << "a SELECT without FROM has no count";
  a.columns = *r->columns();
  const RowList* rows = r->rows();
  EXPECT_EQ(rows->rows.size(), 1u);
  for (const Value& v : rows->rows.at(0)) a.row.push_back(exprtest::describe(v));
  return a;
}

// An item without an alias is named by its own text as written, trimmed, and quotes or backticks
// around an alias are dropped. The divisions here yield floats (7 / 2 is 3.5, 6 / 3 is 2), and a
// numeric text plus 1 is a float. An unknown name such as x evaluates to NULL instead of failing.
TEST(ConstSelect, ItemsNamesAndValues) {
  FakeSequences seq;
  struct Case {
    const char* sql;
    std::vector<std::string> columns;
    std::vector<std::string> row;
  };
  const Case cases[] = {
      {"SELECT 2 + 3 AS a, 7 / 2 AS b, 6 / 3 AS c, -7 % 3 AS d, '5' + 1 AS e",
       {"a", "b", "c", "d", "e"},
       {"int 5", "float 3.5", "float 2", "int -1", "float 6"}},
      {"SELECT 1 AS a, 'x' AS b", {"a", "b"}, {"int 1", "text x"}},
      {"select 1+1", {"1+1"}, {"int 2"}},
      {"SELECT x", {"x"}, {"NULL"}},
      {"  SELECT 'a,b' AS \"q\" ;  ", {"q"}, {"text a,b"}},
      {"SELECT CAST(1.9 AS INT) AS `n`, COALESCE(NULL, 2)", {"n", "COALESCE(NULL, 2)"}, {"int 1", "int 2"}},
      {"SELECT 'it''s'", {"'it''s'"}, {"text it's"}},
      // DISTINCT changes nothing in one row.
      {"SELECT DISTINCT 2 * 3 AS six, 1", {"six", "1"}, {"int 6", "int 1"}},
      {"SELECT x IN (1, 2) AS m, 3", {"m", "3"}, {"NULL", "int 3"}},
  };
  for (const auto& c : cases) {
    Answer a = run(c.sql, seq);
    EXPECT_EQ(a.columns, c.columns) << c.sql;
    EXPECT_EQ(a.row, c.row) << c.sql;
  }
}

// An item that does not parse fails the statement; it is never answered with its own text.
TEST(ConstSelect, ItemsThatDoNotParseFail) {
  FakeSequences seq;
  const struct {
    const char* sql;
    const char* error;
  } cases[] = {
      {"SELECT 'oops AS z", "expression \"'oops AS z\": "},
      {"SELECT [a] AS z", "expression \"[a]\": "},
      {"SELECT id FROMs", "expression \"id FROMs\": "},
      {"SELECT (age FROM people", "expression \"(age FROM people\": "},
      {"SELECT 1, , 2", "empty item"},
      {"SELECT *", "expression \"*\": "},
  };
  // Messages are matched by their opening, since the parser's reason follows the colon.
  for (const auto& c : cases) {
    auto r = execConstSelect(c.sql, seq);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.sql << ": " << r.error().message();
  }
}

// A sequence item is named by its function, lowercased, and is passed to SequenceCalls spelled as
// written. The fake makes currval advance too, hence 3.
TEST(ConstSelect, SequenceCalls) {
  FakeSequences seq;
  Answer a = run("SELECT nextval('s')", seq);
  EXPECT_EQ(a.columns, std::vector<std::string>{"nextval"});
  EXPECT_EQ(a.row, std::vector<std::string>{"int 1"});
  a = run("SELECT NextVal('s') AS n, currval('s'), 1", seq);
  EXPECT_EQ(a.columns, (std::vector<std::string>{"n", "currval", "1"}));
  EXPECT_EQ(a.row, (std::vector<std::string>{"int 2", "int 3", "int 1"}));
  EXPECT_EQ(seq.calls, (std::vector<std::string>{"nextval('s')", "NextVal('s')", "currval('s')"}));

  // One failing sequence call fails the whole statement and carries the callee's message
  // unchanged.
  auto err = execConstSelect("SELECT 1, setval('t', 5)", seq);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "sequence \"t\" does not exist");

  // The name must be followed directly by a parenthesis, though leading spaces are allowed.
  EXPECT_TRUE(isSequenceFunc("  SETVAL('s', 1)"));
  EXPECT_FALSE(isSequenceFunc("nextval ('s')"));
}

// Blank statements, with or without SELECT and a semicolon, all fail the same way.
TEST(ConstSelect, EmptySelect) {
  FakeSequences seq;
  for (const char* sql : {"SELECT;", "SELECT", " select ; ", ""}) {
    auto r = execConstSelect(sql, seq);
    ASSERT_FALSE(r.has_value()) << sql;
    EXPECT_EQ(r.error().message(), "empty SELECT");
  }
}

}  // namespace
}  // namespace korvex
