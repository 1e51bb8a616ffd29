// Streamed answers of simple SELECTs, read from the table's scan as the rows are written: the bytes
// are those of the materialised answer, the read is one snapshot, and no lock is held between rows.
#include <gtest/gtest.h>

#include "api/query_endpoint.h"
#include "engine/database.h"
#include "service/pool.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::RecordingResponse;

class QueryStreamTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto opened = s->services().pool.open("main", true);
    ASSERT_TRUE(opened.has_value());
    db = *opened;
  }

  void run(std::string_view sql) {
    Result<StatementResult> done = s->services().statements.execPostgres(*db, sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message();
  }

  // The streamed body of the answer the SELECT pipeline materialises.
  std::string materialisedBody(std::string_view sql) {
    Result<StatementResult> result = s->services().statements.execPostgres(*db, sql);
    EXPECT_TRUE(result.has_value()) << sql;
    if (!result || result->rows() == nullptr) return "(no rows)";
    RecordingResponse w;
    streamQueryResult(w, *result->columns(), *result->rows());
    return w.body;
  }

  // The body streamed from the scan; "(not planned)" when the query takes the pipeline.
  std::string scannedBody(std::string_view sql, const std::function<void(int64_t rows)>& betweenRows = {}) {
    std::optional<StreamedSelect> select = s->services().statements.planStreamedSelect(*db, sql);
    if (!select) return "(not planned)";
    RecordingResponse w;
    int64_t rows = 0;
    streamSelectRows(w, *select, [&] {
      if (betweenRows) betweenRows(rows);
      ++rows;
      return false;
    });
    return w.body;
  }

  std::shared_ptr<Database> db;
};

TEST_F(QueryStreamTest, ScannedBytesEqualTheMaterialisedAnswer) {
  run("CREATE TABLE t (id INT PRIMARY KEY, name TEXT, score FLOAT, flag BOOL)");
  run("INSERT INTO t (id, name, score, flag) VALUES (1, 'a', 1.5, true), (2, NULL, -0.25, false), "
      "(3, 'c\"<q>', NULL, NULL), (10, 'j', 1e300, true), (20, 'ü', 0.1, false), (7, '7', 3, NULL)");
  run("CREATE TABLE plain (v TEXT, n INT)");  // a hidden row key
  run("INSERT INTO plain (v, n) VALUES ('x', 1), (NULL, 2), ('z', NULL)");
  const char* cases[] = {
      "SELECT * FROM t",
      "SELECT name, id FROM t",
      "SELECT id, score * 2, name AS label FROM t",
      "SELECT * FROM t WHERE score > 0",
      "SELECT * FROM t WHERE name IS NULL OR flag = true",
      "SELECT id FROM t WHERE id = 3",
      "SELECT id FROM t WHERE id = 3.0",
      "SELECT id FROM t WHERE name = '7'",
      "SELECT * FROM t LIMIT 2",
      "SELECT * FROM t LIMIT 2 OFFSET 3",
      "SELECT * FROM t OFFSET 4",
      "SELECT * FROM t WHERE flag = false LIMIT 1 OFFSET 1",
      "SELECT * FROM t WHERE id > 100",
      "select t.* from t where score < 2;",
      "SELECT * FROM plain",
      "SELECT v FROM plain WHERE n IS NOT NULL",
  };
  for (const char* sql : cases) {
    const std::string scanned = scannedBody(sql);
    EXPECT_NE(scanned, "(not planned)") << sql;
    EXPECT_EQ(scanned, materialisedBody(sql)) << sql;
  }
}

TEST_F(QueryStreamTest, OtherShapesKeepThePipeline) {
  run("CREATE TABLE t (id INT PRIMARY KEY, g INT, name TEXT)");
  run("CREATE TABLE u (id INT PRIMARY KEY)");
  run("CREATE TABLE indexed (id INT PRIMARY KEY, g INT)");
  run("CREATE INDEX indexed_g ON indexed (g)");
  run("CREATE VIEW v AS SELECT id FROM t");
  const char* cases[] = {
      "SELECT * FROM t ORDER BY id",
      "SELECT g, COUNT(*) FROM t GROUP BY g",
      "SELECT COUNT(*) FROM t",
      "SELECT DISTINCT g FROM t",
      "SELECT * FROM t JOIN u ON t.id = u.id",
      "SELECT * FROM t WHERE id IN (SELECT id FROM u)",
      "SELECT * FROM (SELECT id FROM t) s",
      "SELECT id FROM t UNION SELECT id FROM u",
      "WITH w AS (SELECT id FROM t) SELECT * FROM w",
      "SELECT id, ROW_NUMBER() OVER (ORDER BY id) FROM t",
      "SELECT * FROM v",
      "SELECT * FROM indexed WHERE g > 1 LIMIT 5",
      "SELECT * FROM missing",
      "SELECT nope FROM t WHERE nope = 1",
      "SELECT 1",
      "INSERT INTO u (id) VALUES (1)",
  };
  for (const char* sql : cases) {
    EXPECT_FALSE(s->services().statements.planStreamedSelect(*db, sql).has_value()) << sql;
  }
  EXPECT_EQ(db->TableRowCount("u"), 0);  // planning never runs a statement
}

// Many batches: rows written while the answer streams (no table lock is held between rows, or the
// writes would wait forever on this thread) do not show, the rows as they were do.
TEST_F(QueryStreamTest, ManyRowsStreamAsOneSnapshot) {
  run("CREATE TABLE big (id INT PRIMARY KEY, name TEXT)");
  constexpr int kRows = 6000;
  for (int start = 0; start < kRows; start += 1000) {
    std::string sql = "INSERT INTO big (id, name) VALUES ";
    for (int i = start; i < start + 1000; ++i) sql += fmt::format("{}({}, 'n{}')", i == start ? "" : ",", i, i);
    run(sql);
  }
  const char* sql = "SELECT id, name FROM big WHERE id <> 5";
  const std::string before = materialisedBody(sql);
  const std::string scanned = scannedBody(sql, [&](int64_t rows) {
    if (rows != 1500) return;
    run("DELETE FROM big WHERE id > 4000");
    run("UPDATE big SET name = 'changed' WHERE id < 3000");
    run("INSERT INTO big (id, name) VALUES (999999, 'late'), (4500, 'late')");
  });
  EXPECT_EQ(scanned, before);
  EXPECT_NE(materialisedBody(sql), before);  // the writes did land
  EXPECT_NE(scanned.find(R"("count":5999})"), std::string::npos);
}

// A cancelled stream (the query cancelled, or its client gone) ends the body as valid JSON.
TEST_F(QueryStreamTest, CancelledStreamEndsTheBody) {
  run("CREATE TABLE t (id INT PRIMARY KEY)");
  run("INSERT INTO t (id) VALUES (1), (2), (3)");
  std::optional<StreamedSelect> select = s->services().statements.planStreamedSelect(*db, "SELECT id FROM t");
  ASSERT_TRUE(select.has_value());
  RecordingResponse w;
  int asked = 0;
  StreamOutcome out = streamSelectRows(w, *select, [&] { return ++asked > 2; });
  EXPECT_EQ(w.body, R"({"success":true,"data":{"columns":["id"],"rows":[[1],[2]],"count":2,)"
                    R"("error":"stream: query cancelled"}})");
  EXPECT_EQ(out.rows, 2);
  EXPECT_FALSE(out.status.has_value());
}

}  // namespace
}  // namespace korvex
