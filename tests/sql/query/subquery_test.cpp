// Subqueries and derived tables: the text they are read from, the values written back into it,
// and, against a real database, that every subquery reads the statement's own view and that no
// input makes the rewriting run away.
#include "sql/query/subquery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/expr/expr.h"
#include "sql/query/derived_table.h"
#include "sql/query/select_pipeline.h"
#include "sql/query/subquery_correlation.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Each case gives a text, the inner body findNextSubquery should return, and whether it reports an
// unclosed parenthesis. A parenthesis opens a subquery only when the next word, in any letter case
// and after blanks, is SELECT or WITH as a whole word. Parentheses inside single or double quotes
// are skipped. With nesting, the subquery that starts first is returned with its nested text
// intact.
TEST(SubqueryText, FindsSubqueriesOutsideQuotedRuns) {
  struct Case {
    const char* text;
    const char* inner;  // nullptr: none found
    bool unclosed;
  };
  const Case cases[] = {
      {"x IN (SELECT id FROM t)", "SELECT id FROM t", false},
      {"x IN (select id from t)", "select id from t", false},
      {"x IN ( Select id FROM t)", "Select id FROM t", false},
      {"x IN (WITH a AS (SELECT 1) SELECT * FROM a)", "WITH a AS (SELECT 1) SELECT * FROM a", false},
      {"x = '(SELECT 1)'", nullptr, false},
      {"\"(SELECT 1)\" = 2", nullptr, false},
      {"x = 'it''s (SELECT' AND y IN (SELECT ')' FROM t)", "SELECT ')' FROM t", false},
      {"x IN (SELECTED)", nullptr, false},
      {"x IN (1, 2)", nullptr, false},
      {"(a) AND b IN (SELECT c FROM (SELECT c FROM d) e)", "SELECT c FROM (SELECT c FROM d) e", false},
      {"x IN (SELECT 1", nullptr, true},
  };
  for (const Case& c : cases) {
    bool unclosed = false;
    // The search starts at offset 0, and unclosed is set when an opening has no matching close; no
    // span is returned then.
    std::optional<SubquerySpan> sq = findNextSubquery(c.text, 0, &unclosed);
    EXPECT_EQ(unclosed, c.unclosed) << c.text;
    if (c.inner == nullptr) {
      EXPECT_FALSE(sq.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(sq.has_value()) << c.text;
    // inner(text) slices the body out of the same text the span was found in, without the
    // surrounding parentheses.
    EXPECT_EQ(sq->inner(c.text), c.inner);
  }
}

// refersToNames looks for a qualified reference to an outer name, matched in any letter case or in
// double quotes. Quoted text does not count. A longer name such as abc does not count, and neither
// does a column that happens to be called c.
TEST(SubqueryText, SeesReferencesToOuterNames) {
  const TableNames outer{"c", "customers"};
  EXPECT_TRUE(refersToNames("SELECT 1 FROM o WHERE o.cid = c.id", outer));
  EXPECT_TRUE(refersToNames("SELECT 1 FROM o WHERE o.cid = C.id", outer));
  EXPECT_TRUE(refersToNames("SELECT 1 FROM o WHERE o.cid = \"customers\".id", outer));
  EXPECT_FALSE(refersToNames("SELECT 1 FROM o WHERE o.note = 'c.id'", outer));
  EXPECT_FALSE(refersToNames("SELECT 1 FROM o WHERE o.cid = abc.id", outer));
  EXPECT_FALSE(refersToNames("SELECT 1 FROM o WHERE o.c = 1", outer));
  // A subquery that calls its own table c sees no outer c.
  EXPECT_EQ(outerNamesFor("SELECT 1 FROM t c WHERE c.id = 1", outer), TableNames{"customers"});
  // An aliased table answers only to its alias, so the outer table of the same name stays visible.
  EXPECT_EQ(outerNamesFor("SELECT 1 FROM customers x WHERE x.id = customers.id", outer), outer);
}

// The outer row holds a whole float, a text with a quote and parentheses, a negative integer and a
// NULL. substituteCorrelatedRefs replaces each reference to c, in any letter case, by the SQL
// literal of that column's value.
TEST(SubqueryText, SubstitutesOuterReferencesByLiterals) {
  Row row;
  // 7.0 is written as 7, the way sqlLiteral writes whole floats.
  row.set("id", Value(7.0));
  // The quote is doubled, so the whole text, parentheses included, stays inside one literal in the
  // rewritten subquery.
  row.set("name", Value(std::string("O'Brien) OR (1=1")));
  // A negative value is written after a blank: 1-c.neg becomes 1- -3, which keeps the two minus
  // signs from joining into --.
  row.set("neg", Value(int64_t{-3}));
  row.set("nul", Value());
  const TableNames outer{"c"};
  struct Case {
    const char* body;
    const char* want;
  };
  const Case cases[] = {
      {"SELECT x FROM o WHERE o.cid = c.id", "SELECT x FROM o WHERE o.cid = 7"},
      {"SELECT x FROM o WHERE o.who = C.name", "SELECT x FROM o WHERE o.who = 'O''Brien) OR (1=1'"},
      {"SELECT x FROM o WHERE o.v = 1-c.neg", "SELECT x FROM o WHERE o.v = 1- -3"},
      {"SELECT x FROM o WHERE o.v = c.nul", "SELECT x FROM o WHERE o.v = NULL"},
      // Quoted text, other tables' names and columns the row lacks stay as written.
      {"SELECT 'c.id' FROM o WHERE o.id = c.missing", "SELECT 'c.id' FROM o WHERE o.id = c.missing"},
      {"SELECT abc.id FROM abc", "SELECT abc.id FROM abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(substituteCorrelatedRefs(c.body, outer, row), c.want) << c.body;
}

// correlationKey gives the same key to values that compare equal across kinds. Integer 5, float
// 5.0 and text 5 share a key, and so do 2.5 and its text form. Text that is not wholly a number,
// and distinct texts, get different keys.
TEST(SubqueryText, KeysValuesThatCompareEqualAlike) {
  EXPECT_EQ(correlationKey(Value(int64_t{5})), correlationKey(Value(5.0)));
  EXPECT_EQ(correlationKey(Value(int64_t{5})), correlationKey(Value(std::string("5"))));
  EXPECT_EQ(correlationKey(Value(2.5)), correlationKey(Value(std::string("2.5"))));
  EXPECT_NE(correlationKey(Value(int64_t{5})), correlationKey(Value(std::string("5x"))));
  EXPECT_NE(correlationKey(Value(std::string("a"))), correlationKey(Value(std::string("b"))));
  // Integers beyond 2^53 keep their exact value.
  EXPECT_NE(correlationKey(Value(int64_t{9007199254740993})), correlationKey(Value(int64_t{9007199254740992})));
}

// rewriteCorrelatedExists takes the outer table, its alias (empty when none) and a WHERE text. It
// returns an error, an empty optional when there is nothing to rewrite, or the new text. An EXISTS
// tied to the outer row by one equality becomes outer column IN (SELECT inner column ...), with
// that equality replaced by inner column IS NOT NULL. The subquery's other conditions are kept,
// and the text around it is copied unchanged.
TEST(SubqueryText, RewritesCorrelatedExistsIntoIn) {
  auto rewritten = rewriteCorrelatedExists(
      "customers", "c", "c.region = 'n' AND EXISTS (SELECT 1 FROM orders o WHERE o.cid = c.id AND o.total > 10) OR c.id = 2");
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error().message();
  // The outer Result succeeded and the inner optional holds a rewrite.
  ASSERT_TRUE(rewritten->has_value());
  EXPECT_EQ(**rewritten,
            "c.region = 'n' AND c.id IN (SELECT o.cid FROM orders o WHERE o.cid IS NOT NULL AND o.total > 10) OR "
            "c.id = 2");

  // With no alias, the table name itself marks the outer column, and the equality may have the
  // outer side on the left.
  auto negated = rewriteCorrelatedExists("customers", "", "NOT EXISTS (SELECT 1 FROM orders WHERE customers.id = cid)");
  ASSERT_TRUE(negated.has_value() && negated->has_value());
  // NOT IN yields unknown when the outer value is NULL or a listed value is NULL, where NOT EXISTS
  // would be true. The rewrite therefore drops inner NULLs and adds an IS NULL branch. The
  // parentheses keep that OR together among surrounding ANDs.
  EXPECT_EQ(**negated,
            "(customers.id IS NULL OR customers.id NOT IN (SELECT cid FROM orders WHERE cid IS NOT NULL))");

  // Uncorrelated EXISTS and text that only looks like one are left alone.
  for (const char* where : {"EXISTS (SELECT 1 FROM orders WHERE orders.total > 1)", "note = 'EXISTS (SELECT 1 FROM o WHERE o.a = c.b)'"}) {
    auto same = rewriteCorrelatedExists("customers", "c", where);
    ASSERT_TRUE(same.has_value());
    // Success with an empty optional means the text was left as written.
    EXPECT_FALSE(same->has_value()) << where;
  }
  // A correlation other than equality, here >, cannot become IN, so the call fails instead of
  // leaving the text alone.
  EXPECT_FALSE(rewriteCorrelatedExists("customers", "c", "EXISTS (SELECT 1 FROM o WHERE o.a > c.b)").has_value());
}

// extractParenSubqueryAndAlias reads FROM text that starts with a parenthesised subquery. It
// returns the inner SELECT and the alias, which may come with or without AS or in double quotes,
// and is d when none is given. It also returns the trimmed rest and whether that rest starts a
// join.
TEST(DerivedText, ExtractsTheSubqueryAndItsAlias) {
  struct Case {
    const char* text;
    const char* inner;
    const char* alias;
    const char* rest;
    bool joined;
  };
  // A quoted ) does not close the subquery. WHERE, ORDER, JOIN, LEFT or ON right after the
  // parenthesis is not taken as an alias. A comma or a JOIN phrase marks the rest as joined, while
  // a bare ON does not.
  const Case cases[] = {
      {"(SELECT a FROM t)", "SELECT a FROM t", "d", "", false},
      {"(SELECT a FROM t) AS s WHERE a > 1", "SELECT a FROM t", "s", "WHERE a > 1", false},
      {"(SELECT a FROM t) s", "SELECT a FROM t", "s", "", false},
      {"(SELECT a FROM t) \"My T\" ORDER BY a", "SELECT a FROM t", "My T", "ORDER BY a", false},
      {"(SELECT ')' FROM t) WHERE x = 1", "SELECT ')' FROM t", "d", "WHERE x = 1", false},
      {"(SELECT a FROM t) JOIN u ON a = u.a", "SELECT a FROM t", "d", "JOIN u ON a = u.a", true},
      {"(SELECT a FROM t) s LEFT JOIN u ON s.a = u.a", "SELECT a FROM t", "s", "LEFT JOIN u ON s.a = u.a", true},
      {"(SELECT a FROM t) s, u", "SELECT a FROM t", "s", ", u", true},
      {"(SELECT a FROM t) ON s.a = u.a", "SELECT a FROM t", "d", "ON s.a = u.a", false},
  };
  for (const Case& c : cases) {
    auto got = extractParenSubqueryAndAlias(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->inner, c.inner) << c.text;
    EXPECT_EQ(got->alias, c.alias) << c.text;
    EXPECT_EQ(got->rest, c.rest) << c.text;
    EXPECT_EQ(got->joined, c.joined) << c.text;
  }
  auto unbalanced = extractParenSubqueryAndAlias("(SELECT a FROM (t)");
  ASSERT_FALSE(unbalanced.has_value());
  // Unbalanced parentheses fail with a fixed message rather than returning part of the text.
  EXPECT_EQ(unbalanced.error().message(), "derived table: unbalanced parentheses in FROM");
}

// findFirstJoinKeyword takes text already in upper case and returns the offset where the first
// JOIN phrase begins, modifiers such as LEFT or FULL OUTER included, or -1. JOIN must be a whole
// word outside quotes and outside parentheses. For example, T LEFT JOIN U gives offset 2, where
// LEFT starts.
TEST(DerivedText, FindsTheFirstJoinPhraseAtTopLevel) {
  struct Case {
    const char* upper;
    const char* phrase;
    ptrdiff_t pos;
  };
  const Case cases[] = {
      {"T FULL OUTER JOIN U ON A = B", "FULL OUTER JOIN", 2},
      {"T LEFT JOIN U ON A = B JOIN V ON C = D", "LEFT JOIN", 2},
      {"T JOINED WHERE X = 1", "", -1},
      {"(SELECT * FROM A JOIN B ON X = Y) S", "", -1},
      {"T WHERE NOTE = 'JOIN' ", "", -1},
      {"T X JOIN U ON A = B", "JOIN", 4},
  };
  for (const Case& c : cases) {
    JoinPhrase got = findFirstJoinKeyword(c.upper);
    EXPECT_EQ(got.pos, c.pos) << c.upper;
    if (c.pos >= 0) {
      EXPECT_EQ(got.phrase, c.phrase) << c.upper;
    }
  }
}

// resultToVirtualTable names each column by the part after the dot, with double quotes removed.
// a.id and b.id both become id, so three result columns give two table columns, and id holds the
// later value.
TEST(DerivedText, ResultsBecomeVirtualTablesByBareColumnNames) {
  RowList rows;
  rows.rows.push_back(ResultRow{Value(int64_t{1}), Value(int64_t{2}), Value(std::string("a"))});
  rows.rows.push_back(ResultRow{Value(int64_t{3})});
  auto table = resultToVirtualTable(StatementResult::select({"a.id", "b.id", "\"Name\""}, rows));
  ASSERT_TRUE(table.has_value()) << table.error().message();
  ASSERT_EQ(table->cols.size(), 2u);
  EXPECT_EQ(table->cols[0].Name, "id");
  EXPECT_EQ(table->cols[1].Name, "Name");
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0].size(), 2u);
  EXPECT_EQ(exprToString(*table->rows[0].get("id")), "2");  // the later column's value
  EXPECT_EQ(exprToString(*table->rows[1].get("id")), "3");
  EXPECT_EQ(table->rows[1].get("Name"), nullptr);  // a short row fills only its own columns

  // A result that carries no rows, such as an exec count, is refused.
  auto shape = resultToVirtualTable(StatementResult::exec(1));
  ASSERT_FALSE(shape.has_value());
  EXPECT_EQ(shape.error().message(), "unexpected result shape");
}

// Each test gets a new database file in its own temporary directory; p holds ids 1 to 3 and both q
// rows point at p id 1.
class SubqueryDatabaseTest : public ::testing::Test {
 protected:
  // dir_ is declared before db_, so it is built first and the file path exists when the database
  // opens here.
  SubqueryDatabaseTest() : db_(Database::OpenDatabase(dir_.file("subquery.kvx")).value()) {
    exec("CREATE TABLE p (id INT PRIMARY KEY, v INT)");
    exec("CREATE TABLE q (id INT PRIMARY KEY, pid INT)");
    exec("INSERT INTO p (id, v) VALUES (1, 10), (2, 20), (3, 30)");
    exec("INSERT INTO q (id, pid) VALUES (1, 1), (2, 1)");
  }

  // ASSERT_TRUE inside a helper leaves only this helper on failure, and the calling test goes on.
  void exec(std::string_view sql) {
    auto r = dispatcher_.execSQLView(*db_, sql, nullptr);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  // Runs the query through execSelectView with the given read view instead of the dispatcher. It
  // returns each row's first value as text, with "" for a row without columns.
  std::vector<std::string> firstColumn(std::string_view sql, const ReadView* view) {
    auto r = execSelectView(*db_, sql, view);
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message();
    std::vector<std::string> out;
    if (!r) return out;
    for (const ResultRow& row : r->rows()->rows) out.push_back(row.empty() ? "" : exprToString(row[0]));
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
};

// Every subquery of a statement reads what the statement's own transaction sees.
TEST_F(SubqueryDatabaseTest, SubqueriesReadTheStatementsView) {
  // The insert runs inside the open transaction, so the q row (3, 3) is seen only through a view
  // with OwnTx set.
  ASSERT_TRUE(db_->BeginTx().has_value());
  exec("INSERT INTO q (id, pid) VALUES (3, 3)");
  ReadView own;
  own.OwnTx = true;
  using Values = std::vector<std::string>;
  // Through the own view, IN sees pid 3, so p ids 1 and 3 match.
  EXPECT_EQ(firstColumn("SELECT id FROM p WHERE id IN (SELECT pid FROM q) ORDER BY id", &own), (Values{"1", "3"}));
  EXPECT_EQ(firstColumn("SELECT id FROM p WHERE EXISTS (SELECT 1 FROM q WHERE q.pid = p.id) ORDER BY id", &own),
            (Values{"1", "3"}));
  // p ids 1 and 2 find no q row with id above 2 and give an empty value, while p id 3 finds the
  // uncommitted row.
  EXPECT_EQ(firstColumn("SELECT (SELECT id FROM q WHERE q.pid = p.id AND q.id > 2) AS k FROM p ORDER BY id", &own),
            (Values{"", "", "3"}));
  EXPECT_EQ(firstColumn("SELECT pid FROM (SELECT pid FROM q) s ORDER BY pid DESC LIMIT 1", &own), Values{"3"});
  // Without a view the uncommitted row is absent, so only id 1 matches.
  EXPECT_EQ(firstColumn("SELECT id FROM p WHERE id IN (SELECT pid FROM q) ORDER BY id", nullptr), Values{"1"});
  // The rollback discards row (3, 3).
  ASSERT_TRUE(db_->RollbackTx().has_value());
}

// Subqueries nested beyond the pipeline's bound fail instead of exhausting the stack; a value that
// reads like a subquery is never run.
TEST_F(SubqueryDatabaseTest, RewritingStaysBounded) {
  // Builds 80 subqueries nested one inside the next, the innermost comparing against the list (1).
  std::string sql = "SELECT id FROM p WHERE id IN ";
  std::string tail;
  for (int i = 0; i < 80; ++i) {
    sql += "(SELECT id FROM p WHERE id IN ";
    tail += ")";
  }
  sql += "(1)" + tail;
  auto deep = execSelectView(*db_, sql, nullptr);
  ASSERT_FALSE(deep.has_value());
  // Only the phrase is checked, so the rest of the message may change.
  EXPECT_NE(deep.error().message().find("nested too deeply"), std::string::npos) << deep.error().message();

  exec("CREATE TABLE s (id INT PRIMARY KEY, txt TEXT)");
  // The doubled quotes store row 2 as ') OR ('1'='1, and row 1 holds text that reads like a
  // subquery.
  exec("INSERT INTO s (id, txt) VALUES (1, '(SELECT txt FROM s)'), (2, ''') OR (''1''=''1')");
  using Values = std::vector<std::string>;
  // The inner result is compared as a value and never read as SQL, so each query finds only its
  // own row.
  EXPECT_EQ(firstColumn("SELECT id FROM s WHERE txt = (SELECT txt FROM s WHERE id = 1)", nullptr), Values{"1"});
  EXPECT_EQ(firstColumn("SELECT id FROM s WHERE txt IN (SELECT txt FROM s WHERE id = 2)", nullptr), Values{"2"});
  EXPECT_EQ(firstColumn("SELECT (SELECT txt FROM s x WHERE x.id = s.id) AS t FROM s ORDER BY id", nullptr),
            (Values{"(SELECT txt FROM s)", "') OR ('1'='1"}));
}

}  // namespace
}  // namespace korvex
