// The query endpoint's explain=true: the plan of the statement as the answer's data, without
// running, registering or counting the statement.
#include <gtest/gtest.h>

#include <string>

#include "app/server.h"
#include "base/json_writer.h"
#include "engine/database.h"
#include "service/metrics.h"
#include "service/pool.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

// Each test starts with db set to the "main" database, which SetUp opens through the server's
// pool.
class QueryExplainTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto opened = s->services().pool.open("main", true);
    ASSERT_TRUE(opened.has_value());
    db = *opened;
  }

  // Wraps the statement as {"sql": ...} with JsonWriter, so quotes inside it are escaped. It then
  // posts it to /api/query with explain=true through the fixture's serve and returns the recorded
  // response.
  testing::RecordingResponse explain(std::string_view sql) {
    std::string body;
    JsonWriter jw(body);
    jw.beginObject();
    jw.key("sql");
    jw.string(sql);
    jw.endObject();
    http::Request r = testing::makeRequest("POST", "/api/query?explain=true");
    r.header.set("Content-Type", "application/json");
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return serve(std::move(r));
  }

  std::shared_ptr<Database> db;
};

TEST_F(QueryExplainTest, AnswersThePlanWithoutRunningTheStatement) {
  ASSERT_TRUE(db->CreateTable("t", {Column{.Name = "id", .Type = "INT", .PrimaryKey = true},
                                    Column{.Name = "a", .Type = "INT"}})
                  .has_value());
  // The expected plan names this index idx_t_a, which shows the planner chose it for a = 3.
  ASSERT_TRUE(db->CreateIndexCols("t", {"a"}, true).has_value());
  // The counter is read before any explain, so the last check can show that no explain below added
  // to it.
  const int64_t queriesBefore = s->services().metrics.Queries.load();

  testing::RecordingResponse w = explain("SELECT id FROM t WHERE a = 3 ORDER BY id DESC;");
  EXPECT_EQ(w.status(), 200);
  // The echoed sql has lost its trailing semicolon, and the IndexScan is the only child of the
  // Sort.
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":{\"sql\":\"SELECT id FROM t WHERE a = 3 ORDER BY id DESC\",\"tree\":"
            "{\"op\":\"Sort\",\"detail\":\"ORDER BY id DESC\",\"est_rows\":1,\"children\":[{\"op\":\"IndexScan\","
            "\"table\":\"t\",\"index\":\"idx_t_a\",\"detail\":\"using index on a = ?\",\"est_rows\":1}]}}}\n");
  // An empty X-Query-Token shows the explained statement was never registered as a running query.
  EXPECT_EQ(w.sent("X-Query-Token"), "");

  // Only SELECT is explained; the DELETE is neither run nor counted.
  ASSERT_TRUE(db->Insert("t", [] {
                  Row row;
                  row.set("id", Value(int64_t{1}));
                  row.set("a", Value(int64_t{1}));
                  return row;
                }()).has_value());
  w = explain("DELETE FROM t");
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"explain: EXPLAIN only supports SELECT statements\"}\n");
  w = explain("SELECT FROM");
  // Only the prefix is pinned: the parser's own message follows it.
  EXPECT_TRUE(w.body.starts_with("{\"success\":false,\"error\":\"explain: parse: ")) << w.body;
  EXPECT_EQ(db->TableRowCount("t"), 1);
  EXPECT_EQ(s->services().metrics.Queries.load(), queriesBefore);
}

}  // namespace
}  // namespace korvex
