// The read-only guard and demo mode: which texts only read, and which requests and statements
// demo mode lets through.
#include <gtest/gtest.h>

#include "api/demo_mode.h"
#include "api/read_only_sql.h"
#include "support/recording_response.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

// This is the refusal for a text whose first word is not a reading one. The demo-mode gate puts it
// in parentheses after its own message.
constexpr const char* kOnlyReads = "only SELECT/SHOW/EXPLAIN/DESCRIBE/WITH statements are allowed in a read-only session";

TEST(ReadOnlySQL, Refusals) {
  // Each pair is a text and the refusal readOnlySQLRefusal must give, empty meaning allowed. A
  // doubled quote inside a literal, as in 'it''s', stays inside it, so the ; after it still splits
  // statements.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT * FROM t", ""},
      {"  select 1 ;; ; ", ""},
      {"(SELECT 1) UNION (SELECT 2)", ""},
      {"WITH x AS (SELECT 1) SELECT * FROM x", ""},
      {"SHOW TABLES", ""},
      {"DESC t", ""},
      {"EXPLAIN SELECT 1", ""},
      {"SELECT 'drop table t; insert' FROM t", ""},  // words inside literals do not count
      {"SELECT \"insert\" FROM t -- delete\n", ""},
      {"SELECT 1 /* update */", ""},
      {"SELECT updated_at, created FROM t", ""},  // whole words only
      {"", "empty query"},
      {" \n ", "empty query"},
      {"SELECT 1; DROP TABLE t", "multiple statements are not allowed in a read-only session"},
      {"SELECT 'it''s'; SELECT 2", "multiple statements are not allowed in a read-only session"},
      {"DROP TABLE t", kOnlyReads},
      {"insert into t values (1)", kOnlyReads},
      {"BEGIN", kOnlyReads},
      {"COMMIT", kOnlyReads},
      {"/* x */ DELETE FROM t", kOnlyReads},
      {"WITH x AS (SELECT 1) DELETE FROM t", "statement contains a disallowed keyword \"DELETE\" for a read-only session"},
      {"SELECT * INTO backup FROM t", "statement contains a disallowed keyword \"INTO\" for a read-only session"},
      {"EXPLAIN UPDATE t SET a = 1", "statement contains a disallowed keyword \"UPDATE\" for a read-only session"},
      {"SELECT nextval('s')", "statement calls nextval or setval, which change a sequence"},
      {"SELECT SETVAL ('s', 5)", "statement calls nextval or setval, which change a sequence"},
      // A backslash closes the literal under one quoting rule and escapes its quote under the
      // other; a change hidden from either reading is refused.
      {"SELECT 'a\\' ; DROP TABLE t; -- '", "multiple statements are not allowed in a read-only session"},
      {"SELECT 'a\\'' , 1 FROM t WHERE 1 = 1 OR 'x' = 'y'; DROP TABLE t; --'", "multiple statements are not allowed in a read-only session"},
  };
  // The SQL is streamed after a failure, so the failing text is named.
  for (const auto& [sql, reason] : cases) EXPECT_EQ(readOnlySQLRefusal(sql), reason) << sql;
}

TEST(ReadOnlySQL, MaskKeepsLengthAndPlainText) {
  const std::string sql = "SELECT 'a\\'b', `c``d`, \"e\" -- f\nFROM t /* g */ WHERE x = 1 /* open";
  const std::string masked = maskLiteralsAndComments(sql, QuoteRule::MySQL);
  ASSERT_EQ(masked.size(), sql.size());
  EXPECT_EQ(masked, "SELECT       ,       ,         \nFROM t         WHERE x = 1        ");
}

TEST(DemoMode, RequestFilter) {
  Config on;
  on.DemoMode = true;
  // Each case is a method and path and whether demo mode blocks it. HEAD, and GET on any path,
  // pass; POST passes only on the listed paths and their subpaths.
  const std::pair<std::pair<std::string, std::string>, bool> cases[] = {
      {{"GET", "/api/opendb"}, false},
      {{"HEAD", "/anything"}, false},
      {{"POST", "/api/query"}, false},
      {{"POST", "/api/query/cancel/abc"}, false},
      {{"POST", "/login"}, false},
      {{"POST", "/api/dashboards/abc/render"}, false},
      {{"POST", "/api/query/list"}, true},  // a whole-path entry admits no path below it
      {{"POST", "/api/opendb"}, true},
      {{"DELETE", "/api/pool"}, true},
      {{"PUT", "/api/tables"}, true},
      {{"POST", "/api/dashboards/share"}, true},
  };
  for (const auto& [request, blocked] : cases) {
    const auto& [method, path] = request;
    RecordingResponse w;
    // With DemoMode on, the return value says whether the request was stopped.
    EXPECT_EQ(demoModeBlocked(on, makeRequest(method, path), w), blocked) << method << " " << path;
    // Only a blocked request gets an answer written: 403, JSON, and kDemoModeMessage in the
    // success/error shape with no trailing newline.
    if (blocked) {
      EXPECT_EQ(w.status(), 403);
      EXPECT_EQ(w.sent("Content-Type"), "application/json");
      EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"" + std::string(kDemoModeMessage) + "\"}");
    }
    RecordingResponse off;
    // A default Config has DemoMode off and blocks no case.
    EXPECT_FALSE(demoModeBlocked(Config{}, makeRequest(method, path), off)) << method << " " << path;
  }
}

TEST(DemoMode, StatementGate) {
  Config on;
  on.DemoMode = true;
  // Unlike readOnlySQLRefusal, which refuses BEGIN, the demo gate lets BEGIN, SET and ROLLBACK
  // through. A refused statement gets kDemoModeMessage followed by the read-only reason in
  // parentheses.
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 1", ""},
      {"  begin  ", ""},
      {"set search_path to public", ""},
      {"ROLLBACK", ""},
      {"insert into t values (1)", std::string(kDemoModeMessage) + " (" + kOnlyReads + ")"},
      {"DROP TABLE t", std::string(kDemoModeMessage) + " (" + kOnlyReads + ")"},
      {"SELECT nextval('s')",
       std::string(kDemoModeMessage) + " (statement calls nextval or setval, which change a sequence)"},
  };
  for (const auto& [sql, refusal] : cases) {
    EXPECT_EQ(demoRejectWriteSQL(on, sql), refusal) << sql;
    // With DemoMode off every statement passes, writes included.
    EXPECT_EQ(demoRejectWriteSQL(Config{}, sql), "") << sql;
  }
}

}  // namespace
}  // namespace korvex
