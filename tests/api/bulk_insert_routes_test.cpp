// POST /api/insert/bulk: the refusals before any insert, row-by-row and all-or-nothing loading,
// and a sync-mode override that never outlives or leaves its request.
#include <gtest/gtest.h>

#include "api/data_ops_routes.h"
#include "support/data_ops_fixture.h"
#include "support/row_fixtures.h"

namespace korvex {
namespace {

// Each test starts with the database shop open and an empty items table whose code column carries
// a unique index, which is what makes two rows with the same code collide.
class BulkInsertRoutesTest : public testing::DataOpsTest {
 protected:
  void SetUp() override {
    DataOpsTest::SetUp();
    db = openDB("shop");
    ASSERT_TRUE(db->CreateTable("items", {makeColumn("id", "INT", true), makeColumn("code", "TEXT")}));
    ASSERT_TRUE(db->CreateIndex("items", "code", true));
  }
  int64_t rows() { return db->TableRowCount("items"); }

  std::shared_ptr<Database> db;
};

TEST_F(BulkInsertRoutesTest, RefusalsBeforeAnyInsert) {
  struct Case {
    const char* method;
    const char* body;
    int status;
    const char* reply;
  };
  // A JSON array body fails to decode into the request object, and sync_mode spellings are checked
  // with case rules, so mixed case such as oFF is refused while the table and rows are valid.
  const Case cases[] = {
      {"GET", "", 405, R"({"error":"POST only","ok":false})"},
      {"POST", "[1]", 400, R"({"error":"bad json or body too large: json: cannot unmarshal array into the request","ok":false})"},
      {"POST", R"({"rows":[{"id":1}]})", 400, R"({"error":"table is required","ok":false})"},
      // No rows: answered before the sync mode or the table is looked at.
      {"POST", R"({"table":"nope","rows":[],"sync_mode":"bogus"})", 200, R"({"ok":true,"inserted":0,"failed":0})"},
      {"POST", R"({"table":"items","rows":[{"id":1}],"sync_mode":"oFF"})", 400,
       R"({"error":"sync_mode must be full|normal|off","ok":false})"},
  };
  for (const Case& c : cases) {
    auto w = send(c.method, "/api/insert/bulk", c.body);
    EXPECT_EQ(w.status(), c.status) << c.body;
    EXPECT_EQ(w.body, std::string(c.reply) + "\n") << c.body;
  }
  // None of the five cases stored a row, including the one answered with ok.
  EXPECT_EQ(rows(), 0);

  // Closing the pooled shop.kvx leaves no database open, so an otherwise valid request gets the
  // no-database refusal.
  s->services().pool.close("shop.kvx");
  auto w = send("POST", "/api/insert/bulk", R"({"table":"items","rows":[{"id":1}]})");
  EXPECT_EQ(w.body, "{\"error\":\"no database is open\",\"ok\":false}\n");
}

TEST_F(BulkInsertRoutesTest, RowByRowReportsEachFailureAndAtomicStoresNone) {
  // Row 2 repeats code a from row 1 and so breaks the unique index; the body lacks its closing
  // brace so each send can append its own tail.
  const std::string body = R"({"table":"items","rows":[{"id":1,"code":"a"},{"id":2,"code":"a"},{"id":3,"code":"c"}])";
  auto w = send("POST", "/api/insert/bulk", body + "}");
  // Without atomic, rows 1 and 3 are stored and row 2 is reported by its one-based position:
  // inserted 2, failed 1.
  EXPECT_EQ(w.body, R"j({"ok":true,"inserted":2,"failed":1,"errors":["row 2: unique constraint violation on (code)"]})j"
                    "\n");
  EXPECT_EQ(rows(), 2);

  // Emptying the table gives the atomic run a zero count to compare with.
  ASSERT_TRUE(db->Delete("items", Row()));
  w = send("POST", "/api/insert/bulk", body + R"(,"atomic":true})");
  // In atomic mode one bad row fails the whole batch: all 3 count as failed, none as inserted, and
  // ok is false; only the start and end of the error list are pinned.
  EXPECT_TRUE(w.body.starts_with(R"({"ok":false,"inserted":0,"failed":3,"errors":["row 2: )")) << w.body;
  EXPECT_TRUE(w.body.ends_with(R"("],"atomic":true})" "\n")) << w.body;
  EXPECT_EQ(rows(), 0);

  // Cutting the body before the second row leaves only row 1, which stores alone in atomic mode.
  w = send("POST", "/api/insert/bulk", body.substr(0, body.find(",{\"id\":2")) + R"(],"atomic":true})");
  EXPECT_EQ(w.body, "{\"ok\":true,\"inserted\":1,\"failed\":0,\"atomic\":true}\n");
}

TEST_F(BulkInsertRoutesTest, AtMostTwentyMessages) {
  std::string body = R"({"table":"missing","rows":[)";
  // 25 empty rows aimed at a table that does not exist each fail.
  for (int i = 0; i < 25; ++i) body += (i ? ",{}" : "{}");
  auto w = send("POST", "/api/insert/bulk", body + "]}");
  // Without atomic the reply stays ok even when every row failed.
  EXPECT_NE(w.body.find("\"ok\":true,\"inserted\":0,\"failed\":25"), std::string::npos) << w.body;
  size_t messages = 0;
  // Counting the message text shows the list stops at 20 while failed still says 25.
  for (size_t at = 0; (at = w.body.find("table does not exist", at)) != std::string::npos; ++at) ++messages;
  EXPECT_EQ(messages, 20u);
}

TEST_F(BulkInsertRoutesTest, SyncModeStaysWithTheRequest) {
  // Lowercase, uppercase and leading-capital spellings parse; the mixed case fULL does not.
  EXPECT_EQ(parseBulkSyncMode("Normal"), kSyncNormal);
  EXPECT_EQ(parseBulkSyncMode("OFF"), kSyncOff);
  EXPECT_EQ(parseBulkSyncMode("full"), kSyncFull);
  EXPECT_EQ(parseBulkSyncMode("fULL"), std::nullopt);

  auto w = send("POST", "/api/insert/bulk", R"({"table":"items","rows":[{"id":1}],"sync_mode":"off","atomic":true})");
  EXPECT_EQ(w.body, "{\"ok\":true,\"inserted\":1,\"failed\":0,\"atomic\":true}\n");
  // The off mode used for the insert is gone once the request ends, and the database is back at
  // full.
  EXPECT_EQ(db->GetSyncMode(), kSyncFull);
}

TEST_F(BulkInsertRoutesTest, WritersNeedTheWriteRole) {
  // The write gate answers 403 before any row reaches the table.
  refuseRoles({"write"});
  EXPECT_EQ(send("POST", "/api/insert/bulk", R"({"table":"items","rows":[{"id":1}]})").status(), 403);
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace korvex
