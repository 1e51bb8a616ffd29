// INSERT through the PostgreSQL entry: RETURNING, ON CONFLICT, ON DUPLICATE KEY UPDATE, UNNEST,
// DEFAULT and the answers, against a real database.
#include "pg/pg_insert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/database.h"
#include "pg/pg_entry.h"
#include "sql/expr/expr.h"
#include "sql/stmt/dispatch.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

// Fixture over its own database file. Because run is overridden, every mustRun and runError call
// goes through the PostgreSQL entry, with args_ bound as the $n parameters.
class PgInsertTest : public sqltest::SqlDbTest {
 protected:
  PgInsertTest() : SqlDbTest("pg_insert.kvx") {}
  // Every statement is executed with the current args_. A test that sets args_ must clear it
  // afterwards, or later statements still carry those values.
  Result<StatementResult> run(std::string_view sql) override { return ExecSQLWithArgs(dispatcher_, *db_, sql, args_); }

  // If toJson fails, the error message is returned in place of the JSON. A failure then shows as a
  // readable mismatch in EXPECT_EQ.
  std::string json(std::string_view sql) {
    StatementResult r = mustRun(sql);
    Result<std::string> text = r.toJson();
    return text ? *text : text.error().message();
  }
  // The rows of a query as "a|b" lines.
  std::vector<std::string> rows(std::string_view sql) {
    std::vector<std::string> out;
    StatementResult r = mustRun(sql);
    const RowList* list = r.rows();
    // An answer without rows, such as an exec result, gives an empty vector rather than failing.
    if (list == nullptr) return out;
    for (const ResultRow& row : list->rows) {
      std::string line;
      // exprToString is only applied to non-null cells; nulls are written as the word NULL, so the
      // row (3, null) becomes "3|NULL".
      for (size_t i = 0; i < row.size(); ++i) line += (i > 0 ? "|" : "") + (row[i].isNull() ? "NULL" : exprToString(row[i]));
      out.push_back(line);
    }
    return out;
  }

  // Values for $1, $2, … in order; empty unless a test fills it.
  PgArgs args_;
};

TEST_F(PgInsertTest, AnswersTheStoredRowOrReturning) {
  // The SERIAL ids start at 1 and n defaults to 7; every expected answer below relies on both.
  mustRun("CREATE TABLE t (id SERIAL PRIMARY KEY, name TEXT, n INT DEFAULT 7)");
  // A one-row insert without RETURNING answers as exec with the stored row. That row includes the
  // SERIAL id and the default n, which the statement never named.
  EXPECT_EQ(json("INSERT INTO t (name) VALUES ('a')"), R"({"affected":1,"row":{"id":1,"n":7,"name":"a"},"type":"exec"})");
  // DEFAULT in VALUES takes the column default, so n is 7. RETURNING turns the answer into a
  // select result holding only the listed columns.
  EXPECT_EQ(json("INSERT INTO t (name, n) VALUES ('b', DEFAULT) RETURNING id, n"),
            R"({"columns":["id","n"],"count":1,"rows":[[2,7]],"type":"select"})");
  // RETURNING * gives columns in table order (id, name, n). The exec row object instead shows its
  // keys as id, n, name.
  EXPECT_EQ(json("INSERT INTO t (name) VALUES ('c') RETURNING *"),
            R"({"columns":["id","name","n"],"count":1,"rows":[[3,"c",7]],"type":"select"})");
  // With two rows stored, the answer carries only the affected count and no row object.
  EXPECT_EQ(json("INSERT INTO t (name) VALUES ('d'), ('e')"), R"({"affected":2,"type":"exec"})");
}

TEST_F(PgInsertTest, OnConflictDoNothingAndDoUpdate) {
  mustRun("CREATE TABLE c (id INT PRIMARY KEY, name TEXT, hits INT)");
  mustRun("INSERT INTO c (id, name, hits) VALUES (1, 'a', 1)");
  // DO NOTHING on an existing key stores nothing and reports 0 affected with no row.
  EXPECT_EQ(json("INSERT INTO c (id, name, hits) VALUES (1, 'x', 1) ON CONFLICT (id) DO NOTHING"),
            R"({"affected":0,"type":"exec"})");
  // Column names read the existing row, EXCLUDED the proposed one.
  EXPECT_EQ(json("INSERT INTO c (id, name, hits) VALUES (1, 'b', 5) ON CONFLICT (id) DO UPDATE SET hits = hits + "
                 "EXCLUDED.hits, name = excluded.name"),
            R"({"affected":1,"row":{"hits":6,"id":1,"name":"b"},"type":"exec"})");
  // The qualified c.hits reads the stored 6, giving 60. RETURNING then reports the updated row.
  EXPECT_EQ(rows("INSERT INTO c (id, name, hits) VALUES (1, 'z', 1) ON CONFLICT (id) DO UPDATE SET hits = c.hits * 10 "
                 "RETURNING id, hits"),
            std::vector<std::string>{"1|60"});
  // The WHERE condition is evaluated whole: equal names skip the update and answer the old row.
  EXPECT_EQ(json("INSERT INTO c (id, name, hits) VALUES (1, 'b', 0) ON CONFLICT (id) DO UPDATE SET hits = 0 "
                 "WHERE c.name IS DISTINCT FROM EXCLUDED.name AND c.hits > 0"),
            R"({"affected":0,"row":{"hits":60,"id":1,"name":"b"},"type":"exec"})");
  // Here the names differ ('b' against 'q') and hits 60 > 0, so the update runs. hits becomes 0,
  // but name stays 'b' because SET only names hits.
  EXPECT_EQ(json("INSERT INTO c (id, name, hits) VALUES (1, 'q', 0) ON CONFLICT (id) DO UPDATE SET hits = 0 "
                 "WHERE c.name IS DISTINCT FROM EXCLUDED.name AND c.hits > 0"),
            R"({"affected":1,"row":{"hits":0,"id":1,"name":"b"},"type":"exec"})");
  // A new key inserts as usual.
  EXPECT_EQ(json("INSERT INTO c (id, name, hits) VALUES (2, 'n', 1) ON CONFLICT (id) DO UPDATE SET hits = hits + 1"),
            R"({"affected":1,"row":{"hits":1,"id":2,"name":"n"},"type":"exec"})");
}

TEST_F(PgInsertTest, UpsertWithoutPrimaryKeyChangesTheOneConflictingRow) {
  // email is unique but not a primary key. The upsert must change only the row whose email
  // conflicts and leave the other rows of the same grp at 0.
  mustRun("CREATE TABLE u (email TEXT UNIQUE, grp INT, n INT)");
  mustRun("INSERT INTO u (email, grp, n) VALUES ('a@x', 1, 0), ('b@x', 1, 0), ('c@x', 1, 0)");
  mustRun("INSERT INTO u (email, grp, n) VALUES ('b@x', 1, 0) ON CONFLICT (email) DO UPDATE SET n = n + 1");
  EXPECT_EQ(rows("SELECT email, n FROM u ORDER BY email"), (std::vector<std::string>{"a@x|0", "b@x|1", "c@x|0"}));
}

TEST_F(PgInsertTest, OnDuplicateKeyUpdateReadsTheConflictingRow) {
  mustRun("CREATE TABLE h (id INT PRIMARY KEY, hits INT)");
  mustRun("INSERT INTO h (id, hits) VALUES (1, 1)");
  // VALUES(hits) is the proposed 5 while the bare hits reads the stored 1, giving 6.
  mustRun("INSERT INTO h (id, hits) VALUES (1, 5) ON DUPLICATE KEY UPDATE hits = hits + VALUES(hits)");
  EXPECT_EQ(rows("SELECT id, hits FROM h"), std::vector<std::string>{"1|6"});
}

TEST_F(PgInsertTest, UnnestRowsAreAllOrNothing) {
  mustRun("CREATE TABLE v (id INT PRIMARY KEY, s TEXT)");
  // UNNEST pairs the arrays element by element and pads the shorter one with NULL. Three rows are
  // stored, and id 3 gets a NULL s.
  EXPECT_EQ(json("INSERT INTO v (id, s) SELECT UNNEST(ARRAY[1,2,3], ARRAY['x','y'])"), R"({"affected":3,"type":"exec"})");
  EXPECT_EQ(rows("SELECT id, s FROM v ORDER BY id"), (std::vector<std::string>{"1|x", "2|y", "3|NULL"}));
  // Row 5 repeats a key: none of the rows stays.
  runError("INSERT INTO v (id, s) SELECT UNNEST(ARRAY[4,5,1]::int[], ARRAY['p','q','r'])");
  // The count stays 3 after the failed statement, so the rows before the duplicate key were not
  // kept either.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM v"), std::vector<std::string>{"3"});
  // Unlike multi-row VALUES, which is refused with RETURNING, an UNNEST insert answers every
  // stored row.
  EXPECT_EQ(rows("INSERT INTO v (id, s) SELECT UNNEST(ARRAY[8,9], ARRAY['a','b']) RETURNING id, s"),
            (std::vector<std::string>{"8|a", "9|b"}));
}

TEST_F(PgInsertTest, ParametersStayValues) {
  mustRun("CREATE TABLE p (id INT PRIMARY KEY, s TEXT)");
  // The text mixes a backslash, a quote, a semicolon and SQL keywords. Reading it back unchanged
  // shows that a bound parameter is stored as a value and is not read as statement text.
  args_ = {Value(int64_t{1}), Value(std::string("\\'; DROP TABLE p; -- RETURNING ON CONFLICT"))};
  mustRun("INSERT INTO p (id, s) VALUES ($1, $2)");
  // Cleared so the SELECT below runs with no bound parameters.
  args_.clear();
  EXPECT_EQ(rows("SELECT s FROM p"), std::vector<std::string>{"\\'; DROP TABLE p; -- RETURNING ON CONFLICT"});
}

TEST_F(PgInsertTest, Refusals) {
  mustRun("CREATE TABLE r (id INT PRIMARY KEY, name TEXT)");
  mustRun("INSERT INTO r (id, name) VALUES (1, 'a')");
  struct Case {
    std::string sql;
    std::string error;
  };
  // Each case pairs a statement with a fragment that must occur in its error message. Matching a
  // substring lets a message carry more context around the fragment.
  const Case cases[] = {
      {"INSERT INTO r (id, name) VALUES (1, 'a'), (2, 'b') RETURNING id",
       "multi-row INSERT with RETURNING is not supported; please use single-row inserts"},
      {"INSERT INTO r (id, name) VALUES (1, 'a'), (2, 'b') ON CONFLICT (id) DO NOTHING",
       "multi-row INSERT with ON CONFLICT is not supported; please use single-row inserts"},
      {"INSERT INTO r (id, name) VALUES (1, 'a'), (2)", "row 2: column/value count mismatch: 2 cols, 1 values"},
      {"INSERT INTO r (id, name) VALUES (1, 2) x", "expected '(' in VALUES at offset 7"},
      {"INSERT INTO r (id, name) VALUES (1, 'a') ON CONFLICT DO UPDATE SET name = 'x'",
       "ON CONFLICT ... DO UPDATE requires a conflict target, e.g. ON CONFLICT (id) DO UPDATE SET ..."},
      {"INSERT INTO r (id, name) VALUES (1, 'a') ON CONFLICT (id) DO SOMETHING",
       "ON CONFLICT: expected DO NOTHING or DO UPDATE SET"},
      {"INSERT INTO r (id, name) VALUES (1, 'a') ON CONFLICT (id) DO UPDATE SET name = nme", "column \"nme\" does not exist"},
      {"INSERT INTO r (id, name) VALUES (1, 'a') ON CONFLICT (id) DO UPDATE SET nme = 'x'", "column \"nme\" does not exist"},
      {"INSERT INTO r (id, name) SELECT UNNEST(ARRAY[1])", "UNNEST: 1 arrays for 2 columns"},
      {"INSERT INTO r (id, name) SELECT id, name FROM r", "missing VALUES"},
      {"INSERT INTO r (id, name) VALUES (1, 'a')", "duplicate"},
  };
  for (const Case& c : cases) {
    // The failing statement and the full message are printed when the fragment is not found.
    std::string got = runError(c.sql);
    EXPECT_NE(got.find(c.error), std::string::npos) << c.sql << " -> " << got;
  }
  // Every case failed, and the table still holds only its original row. So no refused statement
  // stored any of its rows.
  EXPECT_EQ(rows("SELECT id, name FROM r"), std::vector<std::string>{"1|a"});
}

TEST(PgInsertParseTest, UnnestArrays) {
  // Quotes and nesting are respected. The comma and ] inside string literals neither split nor end
  // the first array. The cast empty array yields no elements. The nested [1,2] counts as one
  // element of the third array.
  auto arrays = parseUnnestArrays("SELECT unnest(ARRAY['a,b', 'c]'], array[]::text[], ARRAY[[1,2],3])");
  ASSERT_TRUE(arrays.has_value());
  ASSERT_EQ(arrays->size(), 3u);
  EXPECT_EQ((*arrays)[0], (std::vector<std::string_view>{"'a,b'", "'c]'"}));
  EXPECT_TRUE((*arrays)[1].empty());
  EXPECT_EQ((*arrays)[2].size(), 2u);
  // In "[']'[]" the quoted ']' closes nothing, and the pair at 4–5 only closes the inner bracket,
  // so the outer one stays open and -1 results. In "[a[b]]" the inner pair nests, and the outer
  // close is found at index 5.
  EXPECT_EQ(findMatchingBracketLiteral("[']'[]", 0), -1);
  EXPECT_EQ(findMatchingBracketLiteral("[a[b]]", 0), 5);
  // Arguments that are not ARRAY literals make the whole parse fail rather than yield elements.
  EXPECT_FALSE(parseUnnestArrays("SELECT UNNEST(1, 2)").has_value());
}

}  // namespace
}  // namespace korvex
