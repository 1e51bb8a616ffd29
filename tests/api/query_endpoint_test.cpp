// The query endpoint: gates and their texts, the write gate, the envelope and its refusals, flavour
// selection, the row cap, streamed answers, cancellation and the shutdown wait, and /metrics.
#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/database.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"
#include "service/pool.h"
#include "api/query_endpoint.h"
#include "app/server.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

TEST(QueryText, KeywordGate) {
  // An empty role marks a read. Anything not recognised as a read or an admin keyword, such as
  // DESCx, VACUUM, BEGIN, an unclosed comment, or a keyword in single quotes, falls to "write".
  const std::pair<std::string, std::string> cases[] = {
      {"SELECT 1", ""},
      {"select 1", ""},
      {"  WITH x AS (SELECT 1) SELECT * FROM x", ""},
      {"SHOW TABLES", ""},
      {"DESCRIBE t", ""},
      {"DESC t", ""},
      {"DESCx", "write"},
      {"EXPLAIN SELECT 1", ""},
      {"INSERT INTO t VALUES (1)", "write"},
      {"UPDATE t SET a = 1", "write"},
      {"DELETE FROM t", "write"},
      {"REPLACE INTO t VALUES (1)", "write"},
      {"MERGE INTO t", "write"},
      {"TRUNCATE t", "write"},
      {"CREATE TABLE t (a INT)", "admin"},
      {"DROP TABLE t", "admin"},
      {"ALTER TABLE t ADD b INT", "admin"},
      {"RENAME TABLE t TO u", "admin"},
      {"GRANT ALL", "admin"},
      {"REVOKE ALL", "admin"},
      {"VACUUM", "write"},
      {"BEGIN", "write"},
      {"-- note\nDROP TABLE t", "admin"},
      {"# note\n/* more */  DROP TABLE t", "admin"},
      {"/* SELECT */ DELETE FROM t", "write"},
      {"/* never closed SELECT 1", "write"},
      {"ınsert into t values (1)", "write"},  // upper-cases to INSERT, as the dispatcher reads it
      {"\"DROP\" TABLE t", "admin"},           // the PostgreSQL entry drops the quotes
      {"`DR`OP TABLE t", "admin"},
      {"\"SELECT\" 1", ""},
      {"'DROP' TABLE t", "write"},
  };
  for (const auto& [sql, role] : cases) {
    EXPECT_EQ(keywordGateRole(stripLeadingSQLComments(sql)), role) << sql;
  }
}

TEST(QueryText, RowCapFromEnvironment) {
  // The default 20000 applies to empty text, zero, negative numbers, and any text that is not
  // wholly digits, such as "15x".
  const std::pair<std::string, int64_t> cases[] = {
      {"", 20000}, {"0", 20000}, {"-5", 20000}, {"abc", 20000}, {"15x", 20000}, {"15", 15}, {"1", 1},
      // Only plain digits: a sign or blanks make the value no number.
      {"+3", 20000}, {" 3", 20000}, {"3 ", 20000},
  };
  for (const auto& [text, cap] : cases) EXPECT_EQ(parseMaxQueryRows(text), cap) << text;
}

// Builds a one-column "a" select whose rows hold 1..n; n = 0 gives an empty result.
StatementResult numberRows(int64_t n) {
  RowList rows;
  for (int64_t i = 1; i <= n; ++i) rows.rows.push_back({Value(i)});
  return StatementResult::select({"a"}, std::move(rows));
}

TEST(QueryText, RowCapCutsOnlyLongerResults) {
  // A result exactly at the cap is left alone, with no truncation fields. One row more, 20001, is
  // cut to 20000 with `count` updated, total_rows keeping the original 20001, and a notice naming
  // both numbers.
  StatementResult exact = numberRows(20000);
  EXPECT_FALSE(capQueryRows(exact, 20000));
  EXPECT_EQ(exact.rows()->rows.size(), 20000u);
  EXPECT_EQ(exact.find("truncated"), nullptr);

  StatementResult over = numberRows(20001);
  EXPECT_TRUE(capQueryRows(over, 20000));
  EXPECT_EQ(over.rows()->rows.size(), 20000u);
  EXPECT_EQ(over.count(), 20000);
  EXPECT_EQ(std::get<Value>(*over.find("total_rows")).int64(), 20001);
  EXPECT_EQ(std::get<Value>(*over.find("truncated")).boolean(), true);
  EXPECT_EQ(over.text("notice"),
            "result truncated to 20000 of 20001 rows \u2014 add LIMIT, or use ?stream=true for the full set");
}

class QueryEndpointTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto opened = s->services().pool.open("main", true);
    ASSERT_TRUE(opened.has_value());
    // A shared_ptr is kept so tests can inspect the database directly after requests have run.
    db = *opened;
  }

  // Leaves out the flavor key entirely when `flavor` is empty.
  static std::string jsonBody(std::string_view sql, std::string_view flavor = {}) {
    std::string out;
    JsonWriter jw(out);
    jw.beginObject();
    jw.key("sql");
    jw.string(sql);
    if (!flavor.empty()) {
      jw.key("flavor");
      jw.string(flavor);
    }
    jw.endObject();
    return out;
  }

  // An empty `contentType` sends no Content-Type header at all, which some cases rely on.
  static http::Request post(std::string target, std::string contentType, std::string body) {
    http::Request r = makeRequest("POST", std::move(target));
    if (!contentType.empty()) r.header.set("Content-Type", contentType);
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }

  RecordingResponse query(std::string_view sql, std::string target = "/api/query") {
    return serve(post(std::move(target), "application/json", jsonBody(sql)));
  }

  // Replaces the statement entry with one answering `result`, counting calls.
  void answerWith(std::function<Result<StatementResult>(Database&, std::string_view)> runner) {
    // Every statement on the Postgres entry goes through `runner`; `calls` lets tests prove
    // whether the entry was reached at all.
    s->services().statements.execPostgres = [this, runner = std::move(runner)](Database& d, std::string_view sql) {
      ++calls;
      return runner(d, sql);
    };
  }

  std::shared_ptr<Database> db;
  std::atomic<int> calls{0};
};

TEST_F(QueryEndpointTest, StatementsRunThroughTheDispatcher) {
  auto w = query("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent("Content-Type"), "application/json; charset=utf-8");
  // Each request carries a fresh X-Query-Token of 24 lowercase hex characters.
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"affected\":0,\"created\":\"t\",\"existed\":false,\"type\":\"exec\"}}\n");
  const std::string token(w.sent("X-Query-Token"));
  EXPECT_EQ(token.size(), 24u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // A form request, the statement in `query`.
  w = serve(post("/api/query", "application/x-www-form-urlencoded",
                 "query=INSERT+INTO+t+(id%2C+name)+VALUES+(1%2C+%27a%3Cb%27)"));
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":{\"affected\":1,\"row\":{\"id\":1,\"name\":\"a\\u003cb\"},\"type\":\"exec\"}}\n");
  EXPECT_NE(w.sent("X-Query-Token"), token);
  EXPECT_EQ(db->TableRowCount("t"), 1);
  // The Queries metric counts both statements so far, the JSON one and the form one.
  EXPECT_EQ(s->services().metrics.Queries.load(), 2);
  EXPECT_TRUE(s->services().queries.list().empty());  // unregistered once answered

  // A statement on a database named by ?db=, not the current one.
  ASSERT_TRUE(s->services().pool.open("side", false).has_value());
  // ?db=side routes the CREATE to "side", so "main" still holds only t.
  w = query("CREATE TABLE other (id INT PRIMARY KEY)", "/api/query?db=side");
  EXPECT_NE(w.body.find("\"created\":\"other\""), std::string::npos) << w.body;
  EXPECT_EQ(db->ListTables().size(), 1u);
}

// A link or an image on any web page sends a GET: it may read, never change anything.
TEST_F(QueryEndpointTest, GetRunsOnlyReads) {
  ASSERT_EQ(query("CREATE TABLE t (id INT PRIMARY KEY)").status(), 200);
  ASSERT_EQ(query("INSERT INTO t (id) VALUES (1)").status(), 200);
  // GET and HEAD refuse any text that is not purely read-only with 405 and Allow: POST. This
  // includes a SELECT followed by a DROP; only the lone SELECT runs.
  const std::pair<std::string, int> cases[] = {
      {"/api/query?query=DROP+TABLE+t", 405},
      {"/api/query?query=DELETE+FROM+t", 405},
      {"/api/query?sql=INSERT+INTO+t+(id)+VALUES+(2)", 405},
      {"/api/query?query=SELECT+1%3B+DROP+TABLE+t", 405},
      {"/api/query?query=BEGIN", 405},
      {"/api/query?query=SELECT+id+FROM+t", 200},
  };
  for (const auto& [target, status] : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      auto w = serve(makeRequest(method, target));
      EXPECT_EQ(w.status(), status) << method << " " << target;
      if (status == 405) {
        EXPECT_EQ(w.sent("Allow"), "POST");
        EXPECT_NE(w.body.find("GET runs read-only statements only, send this one with POST: "), std::string::npos)
            << w.body;
      }
    }
  }
  EXPECT_EQ(serve(makeRequest("GET", "/api/query?query=SELECT+id+FROM+t")).body,
            "{\"success\":true,\"data\":{\"columns\":[\"id\"],\"count\":1,\"rows\":[[1]],\"type\":\"select\"}}\n");
  // The count is unchanged, so none of the refused requests wrote anything.
  EXPECT_EQ(db->TableRowCount("t"), 1);
  // The same statements by POST run.
  EXPECT_NE(serve(post("/api/query?sql=INSERT+INTO+t+(id)+VALUES+(2)", "", "")).body.find("\"success\":true"),
            std::string::npos);
  // With an empty body and no Content-Type, the statement was taken from ?sql= and ran, raising
  // the count to 2.
  EXPECT_EQ(db->TableRowCount("t"), 2);
}

// What `curl -F query=…` and a browser's FormData send; an attached file is no value.
TEST_F(QueryEndpointTest, MultipartFormFields) {
  // The runner answers with the exact SQL it received, so the reply shows which form field was
  // used.
  answerWith([](Database&, std::string_view sql) {
    RowList rows;
    rows.rows.push_back({Value(std::string(sql))});
    return StatementResult::select({"sql"}, std::move(rows));
  });
  // The first part carries a filename and is skipped. The second part's value keeps its inner
  // CRLF; only the CRLF before the boundary is dropped.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"sql\"; filename=\"q.sql\"\r\n\r\nDROP TABLE t\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"sql\"\r\n\r\nSELECT 'a\r\nb'\r\n--XyZ--\r\n";
  auto w = serve(post("/api/query", "multipart/form-data; boundary=XyZ", body));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"columns\":[\"sql\"],\"count\":1,\"rows\":[[\"SELECT 'a\\r\\nb'\"]],"
                    "\"type\":\"select\"}}\n");
  EXPECT_EQ(calls, 1);
}

TEST_F(QueryEndpointTest, Refusals) {
  struct Case {
    std::string target;
    std::string contentType;
    std::string body;
    int status;
    std::string answer;
  };
  // Malformed JSON is refused with 400, and a body one byte over kRequestBodyCap with 413. An
  // unknown database, blank SQL, an unknown ?tx=, and an EXPLAIN of a non-SELECT are answered with
  // 200 and success false.
  const Case cases[] = {
      {"/api/query?db=nope", "application/json", jsonBody("SELECT 1"), 200,
       "{\"success\":false,\"error\":\"database not open: nope.kvx (call /api/opendb first or pass an open db name)\"}\n"},
      {"/api/query", "application/json", "{\"sql\":", 400,
       "{\"success\":false,\"error\":\"bad json: unexpected end of JSON input\"}\n"},
      {"/api/query", "application/json", "", 400, "{\"success\":false,\"error\":\"bad json: EOF\"}\n"},
      {"/api/query", "application/json", "{\"sql\":5}", 400,
       "{\"success\":false,\"error\":\"bad json: json: cannot unmarshal number into field sql of type string\"}\n"},
      {"/api/query", "application/json", "{\"SQL\":\"  \"}", 200, "{\"success\":false,\"error\":\"empty query\"}\n"},
      // Only the bare media type counts as JSON; anything else is read as a form.
      {"/api/query", "application/json; charset=utf-8", jsonBody("SELECT 1"), 200,
       "{\"success\":false,\"error\":\"empty query\"}\n"},
      {"/api/query", "", "", 200, "{\"success\":false,\"error\":\"empty query\"}\n"},
      {"/api/query", "application/json", std::string(kRequestBodyCap + 1, ' '), 413,
       "{\"success\":false,\"error\":\"request body too large\"}\n"},
      {"/api/query?tx=abc", "application/json", jsonBody("SELECT 1"), 200,
       "{\"success\":false,\"error\":\"unknown or expired transaction\",\"query\":\"SELECT 1\"}\n"},
      {"/api/query?explain=true", "application/json", jsonBody("DELETE FROM t"), 200,
       "{\"success\":false,\"error\":\"explain: EXPLAIN only supports SELECT statements\"}\n"},
  };
  answerWith([](Database&, std::string_view) { return StatementResult::exec(1); });
  for (const Case& c : cases) {
    auto w = serve(post(c.target, c.contentType, c.body));
    EXPECT_EQ(w.status(), c.status) << c.target << " " << c.body.substr(0, 40);
    EXPECT_EQ(w.body, c.answer) << c.target << " " << c.body.substr(0, 40);
    if (c.status != 200) {
      // Refusals other than 200 carry plain application/json, without the charset that successful
      // replies carry.
      EXPECT_EQ(w.sent("Content-Type"), "application/json");
    }
  }
  EXPECT_EQ(calls.load(), 0);  // nothing ran: not even the DELETE that asked for a plan

  // Once the current database is closed, a request without ?db= gets a different error text from
  // the one for a named database.
  s->services().pool.close("main.kvx");
  auto w = query("SELECT 1");
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"база не открыта\"}\n");
}

TEST_F(QueryEndpointTest, FlavourChoosesTheStatementEntry) {
  std::string seen;
  answerWith([&seen](Database&, std::string_view) {
    seen = "postgres";
    return StatementResult::exec(0);
  });
  // The MySQL entry is replaced directly; `seen` records which of the two entries served each
  // request.
  s->services().statements.execMySQL = [&seen](Database&, std::string_view) -> Result<StatementResult> {
    seen = "mysql";
    return StatementResult::exec(0);
  };
  struct Case {
    std::string target;
    std::string header;
    std::string bodyFlavor;
    std::string entry;
  };
  // Precedence runs from the body's flavor, to ?flavor=, to the X-SQL-Flavor header, with Postgres
  // when none is set. Values are trimmed and case-insensitive, "mariadb" selects MySQL, and "pg"
  // selects Postgres.
  const Case cases[] = {
      {"/api/query", "", "", "postgres"},
      {"/api/query", "", " MySQL ", "mysql"},
      {"/api/query", "", "mariadb", "mysql"},
      {"/api/query", "", "postgres", "postgres"},
      {"/api/query?flavor=MariaDB", "", "", "mysql"},
      {"/api/query", "mysql", "", "mysql"},
      {"/api/query?flavor=postgres", "mysql", "", "postgres"},  // the parameter before the header
      {"/api/query", "mysql", "pg", "postgres"},                 // the body before both
  };
  for (const Case& c : cases) {
    seen.clear();
    http::Request r = post(c.target, "application/json", jsonBody("SELECT 1", c.bodyFlavor));
    if (!c.header.empty()) r.header.set("X-SQL-Flavor", c.header);
    auto w = serve(std::move(r));
    EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"affected\":0,\"type\":\"exec\"}}\n") << c.target;
    EXPECT_EQ(seen, c.entry) << c.target << " " << c.header << " " << c.bodyFlavor;
  }

  s->services().statements.execMySQL = nullptr;
  // With the MySQL entry cleared, a MySQL-flavoured request is refused and its SQL echoed back.
  auto w = serve(post("/api/query", "application/json", jsonBody("SELECT 1", "mysql")));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"MySQL-flavoured SQL is not supported yet\",\"query\":\"SELECT 1\"}\n");
}

TEST_F(QueryEndpointTest, StatementErrorsAreCountedAndLogged) {
  // The error log records entries only while `on` is set.
  s->services().errorLog.on.store(true);
  answerWith([](Database&, std::string_view) -> Result<StatementResult> { return fail(Error("no such column: b")); });
  // The surrounding blanks are trimmed both in the echoed query and in the logged entry.
  auto w = query("  SELECT b FROM t  ");
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"no such column: b\",\"query\":\"SELECT b FROM t\"}\n");
  EXPECT_EQ(w.sent("X-Query-Token").size(), 24u);
  EXPECT_EQ(s->services().metrics.Errors.load(), 1);
  std::vector<ErrorEntry> log = s->services().errorLog.entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Path, "/api/query");
  EXPECT_EQ(log[0].Error, "no such column: b");
  EXPECT_EQ(log[0].Query, "SELECT b FROM t");
}

TEST_F(QueryEndpointTest, WritesHoldTheWriteGate) {
  // While the statement runs, a gate taken without waiting fails exactly when the statement holds it.
  answerWith([](Database& d, std::string_view) -> Result<StatementResult> {
    // A zero-wait GateWrite fails only while someone else holds the gate, so `affected` reports
    // whether the endpoint took it for this statement.
    bool held = !d.txWrite().GateWrite(std::chrono::nanoseconds(0)).has_value();
    return StatementResult::exec(held ? 1 : 0);
  });
  // nextval and setval draw from a sequence and so take the gate even inside a SELECT, while
  // currval does not. A leading comment does not hide CREATE.
  const std::pair<std::string, bool> cases[] = {
      {"SELECT 1", false},
      {"SELECT currval('s')", false},
      {"SELECT nextval('s')", true},
      {"-- draws a number\nSELECT setval('s', 10)", true},
      {"INSERT INTO t VALUES (1)", true},
      {"/* x */ CREATE TABLE u (a INT)", true},
  };
  const std::string heldAnswer = "{\"success\":true,\"data\":{\"affected\":1,\"type\":\"exec\"}}\n";
  const std::string freeAnswer = "{\"success\":true,\"data\":{\"affected\":0,\"type\":\"exec\"}}\n";
  for (const auto& [sql, held] : cases) EXPECT_EQ(query(sql).body, held ? heldAnswer : freeAnswer) << sql;
}

TEST_F(QueryEndpointTest, RowCapCutsTheAnswer) {
  // Four rows against a cap of 3 give three rows, plus total_rows 4, truncated, and the notice.
  s->services().statements.rowCap = 3;
  answerWith([](Database&, std::string_view) { return numberRows(4); });
  auto w = query("SELECT a FROM t");
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":{\"columns\":[\"a\"],\"count\":3,\"notice\":\"result truncated to 3 of 4 rows "
            "\u2014 add LIMIT, or use ?stream=true for the full set\",\"rows\":[[1],[2],[3]],\"total_rows\":4,"
            "\"truncated\":true,\"type\":\"select\"}}\n");
}

TEST_F(QueryEndpointTest, StreamedAnswers) {
  s->services().statements.rowCap = 3;  // streaming is not capped
  answerWith([](Database&, std::string_view) { return numberRows(250); });
  auto w = query("SELECT a FROM t", "/api/query?stream=true");
  EXPECT_EQ(w.sent("Content-Type"), "application/json");
  EXPECT_EQ(w.sent("X-Accel-Buffering"), "no");
  EXPECT_EQ(w.sent("Cache-Control"), "no-cache");
  // A streamed body opens with the columns, writes the rows, and puts `count` last. Unlike the
  // envelope, it has no trailing newline.
  EXPECT_EQ(w.body.rfind("{\"success\":true,\"data\":{\"columns\":[\"a\"],\"rows\":[[1],[2],", 0), 0u);
  EXPECT_TRUE(w.body.ends_with(",[249],[250]],\"count\":250}}")) << w.body.substr(w.body.size() - 40);
  EXPECT_EQ(w.flushes, 3);  // after rows 100 and 200, and at the end

  answerWith([](Database&, std::string_view) { return numberRows(0); });
  w = query("SELECT a FROM t", "/api/query?stream=true");
  // Even with no rows, the stream is one complete JSON object.
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"columns\":[\"a\"],\"rows\":[],\"count\":0}}");

  // A row that cannot be encoded still ends the body as valid JSON when streamQueryResult meets it
  // (the endpoint refuses such results before streaming, see below).
  {
    RowList rows;
    // The writer stops at the NaN: the two rows before it are kept, `count` is 2, and an `error`
    // field is added inside `data`. The fourth row is never written.
    rows.rows = {{Value(1.5)}, {Value("<x>")}, {Value(std::nan(""))}, {Value(4)}};
    RecordingResponse direct;
    StreamOutcome out = streamQueryResult(direct, {"a"}, rows);
    EXPECT_EQ(direct.body,
              "{\"success\":true,\"data\":{\"columns\":[\"a\"],\"rows\":[[1.5],[\"\\u003cx\\u003e\"]],\"count\":2,"
              "\"error\":\"row encode: json: unsupported value: NaN\"}}");
    EXPECT_EQ(out.rows, 2);
    EXPECT_FALSE(out.status.has_value());
  }

  // Only a query result streams; other answers and errors keep the envelope.
  answerWith([](Database&, std::string_view) { return StatementResult::exec(1); });
  w = query("INSERT INTO t VALUES (1)", "/api/query?stream=true");
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"affected\":1,\"type\":\"exec\"}}\n");
  answerWith([](Database&, std::string_view) -> Result<StatementResult> { return fail(Error("boom")); });
  w = query("SELECT a FROM t", "/api/query?stream=true");
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"boom\",\"query\":\"SELECT a FROM t\"}\n");
}

// A NaN or an infinity has no JSON form: the statement is answered as failed with the writer's
// error, streamed or not, instead of success with an empty or cut-off body.
TEST_F(QueryEndpointTest, ValuesWithoutJsonFormFailTheStatement) {
  s->services().errorLog.on.store(true);
  // Each value that cannot be written has its own error text from the JSON writer.
  const std::pair<Value, std::string> cases[] = {
      {Value(std::nan("")), "json: unsupported value: NaN"},
      {Value(HUGE_VAL), "json: unsupported value: +Inf"},
      {Value(-HUGE_VAL), "json: unsupported value: -Inf"},
  };
  for (const auto& [value, error] : cases) {
    answerWith([v = value](Database&, std::string_view) {
      RowList rows;
      rows.rows = {{Value(1)}, {v}};
      return StatementResult::select({"a"}, std::move(rows));
    });
    const std::string envelope = "{\"success\":false,\"error\":\"" + error + "\",\"query\":\"SELECT a FROM t\"}\n";
    for (const char* target : {"/api/query", "/api/query?stream=true"}) {
      auto w = query("SELECT a FROM t", target);
      EXPECT_EQ(w.status(), 200) << target;
      // The streamed target also answers 200 with the charset type and a normal envelope, so the
      // check happens before any streaming begins.
      EXPECT_EQ(w.sent("Content-Type"), "application/json; charset=utf-8") << target;
      EXPECT_EQ(w.body, envelope) << target;
    }
  }
  // Three values times two targets give six logged errors.
  EXPECT_EQ(s->services().errorLog.entries().size(), 6u);
}

// The same through the real statement entry, with the values computed by SQL.
TEST_F(QueryEndpointTest, SqlValuesWithoutJsonFormFailTheStatement) {
  // 1e300 fits in a double, but v * v is about 1e600, which overflows to +Inf.
  ASSERT_TRUE(query("CREATE TABLE f (id INT PRIMARY KEY, v FLOAT)").body.find("\"success\":true") != std::string::npos);
  ASSERT_TRUE(query("INSERT INTO f (id, v) VALUES (1, 1e300)").body.find("\"success\":true") != std::string::npos);
  const std::pair<const char*, const char*> statements[] = {
      {"SELECT CAST('nan' AS FLOAT)", "NaN"},
      {"SELECT POWER(10, 400)", "+Inf"},
      {"SELECT -POWER(10, 400) AS x", "-Inf"},
      {"SELECT v * v FROM f", "+Inf"},
  };
  for (const auto& [sql, what] : statements) {
    auto w = query(sql);
    // The failure names the writer's error and echoes the SQL exactly as sent.
    EXPECT_EQ(w.body, std::string("{\"success\":false,\"error\":\"json: unsupported value: ") + what +
                          "\",\"query\":\"" + sql + "\"}\n");
  }
}

// A statement that runs until the test lets it finish.
class BlockingStatement {
 public:
  // The installed entry signals that it has started, blocks until release(), records whether the
  // database was still open, and then marks itself finished.
  void install(Server& s) {
    s.services().statements.execPostgres = [this](Database& d, std::string_view) -> Result<StatementResult> {
      started_.set_value();
      release_.wait();
      sawOpen_ = !d.closed();
      finished_.store(true);
      return StatementResult::exec(1);
    };
  }
  void waitStarted() { startedFuture_.wait(); }
  // A promise's value can be set only once, so each instance serves a single statement.
  void release() { releasePromise_.set_value(); }
  bool finished() const { return finished_.load(); }
  bool sawOpen() const { return sawOpen_; }

 private:
  std::promise<void> started_;
  std::future<void> startedFuture_ = started_.get_future();
  std::promise<void> releasePromise_;
  // A shared_future is used because waiting on it leaves it usable.
  std::shared_future<void> release_ = releasePromise_.get_future().share();
  std::atomic<bool> finished_{false};
  // Written on the statement's thread and read by the test only after the statement has been
  // released and its waiters have returned.
  bool sawOpen_ = false;
};

// writes_applied tells the client whether the cancelled statement changed anything.
constexpr std::string_view kCancelledNothingWritten =
    "{\"success\":false,\"data\":{\"writes_applied\":false},\"error\":\"query cancelled\"}\n";
constexpr std::string_view kCancelledWritesStand =
    "{\"success\":false,\"data\":{\"writes_applied\":true},\"error\":\"query cancelled\"}\n";

TEST_F(QueryEndpointTest, CancelledReadIsAnsweredAtOnce) {
  BlockingStatement stmt;
  stmt.install(*s);
  RecordingResponse w;
  // serve blocks until the request is answered, so it runs on its own thread while the test
  // cancels.
  std::thread client([&] { w = serve(post("/api/query", "application/json", jsonBody("SELECT a FROM t"))); });
  stmt.waitStarted();
  // The running statement is listed with its token, which the cancel route takes in its path.
  std::vector<QueryInfo> running = s->services().queries.list();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].sql, "SELECT a FROM t");

  auto cancelled = serve(makeRequest("POST", "/api/query/cancel/" + running[0].token));
  EXPECT_EQ(cancelled.body, "{\"cancelled\":true}\n");
  client.join();  // answered while the statement still runs
  EXPECT_EQ(w.status(), 499);
  EXPECT_EQ(w.sent("Content-Type"), "application/json");
  EXPECT_EQ(w.body, kCancelledNothingWritten);
  EXPECT_EQ(w.sent("X-Query-Token"), running[0].token);
  EXPECT_FALSE(stmt.finished());
  EXPECT_TRUE(s->services().queries.list().empty());
  // After the answer the token is no longer registered, so a second cancel reports false.
  EXPECT_EQ(serve(makeRequest("POST", "/api/query/cancel/" + running[0].token)).body, "{\"cancelled\":false}\n");

  stmt.release();
  // Waiting for the pool's tasks to go idle keeps `stmt` alive until its statement returns, since
  // the installed entry refers to it.
  ASSERT_TRUE(s->services().pool.tasks()->waitIdle(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  EXPECT_TRUE(stmt.finished());  // the statement ran to its end
}

// A write that has begun cannot be stopped: the reply waits for it and says its writes stand.
TEST_F(QueryEndpointTest, CancelledWriteThatRunsOnIsAnsweredWhenItHasFinished) {
  BlockingStatement stmt;
  stmt.install(*s);
  RecordingResponse w;
  std::atomic<bool> answered{false};
  std::thread client([&] {
    // An UPDATE is a write, so the cancel is accepted, but the reply is held until the statement
    // ends.
    w = serve(post("/api/query", "application/json", jsonBody("UPDATE t SET a = 1")));
    answered.store(true);
  });
  stmt.waitStarted();
  std::vector<QueryInfo> running = s->services().queries.list();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(serve(makeRequest("POST", "/api/query/cancel/" + running[0].token)).body, "{\"cancelled\":true}\n");
  EXPECT_FALSE(answered.load());  // the statement is held: its outcome is not known yet
  stmt.release();
  client.join();
  EXPECT_TRUE(stmt.finished());
  EXPECT_EQ(w.status(), 499);
  EXPECT_EQ(w.body, kCancelledWritesStand);
}

// A write still waiting for the write slot gives up when cancelled: nothing of it lands.
TEST_F(QueryEndpointTest, CancelledWriteWaitingForTheSlotWritesNothing) {
  ASSERT_NE(query("CREATE TABLE w (id INT PRIMARY KEY)").body.find("\"success\":true"), std::string::npos);
  // The test takes the write gate itself, so the INSERT below must wait for it.
  Result<WriteGate> held = db->txWrite().GateWrite(std::chrono::seconds(10));
  ASSERT_TRUE(held.has_value());
  RecordingResponse w;
  std::thread client([&] { w = serve(post("/api/query", "application/json", jsonBody("INSERT INTO w VALUES (1)"))); });
  std::vector<QueryInfo> running;
  while ((running = s->services().queries.list()).empty()) std::this_thread::yield();
  // The statement is cancelled while still queued behind the gate.
  EXPECT_EQ(serve(makeRequest("POST", "/api/query/cancel/" + running[0].token)).body, "{\"cancelled\":true}\n");
  client.join();
  // The gate is freed only after the client has its answer, so the insert never got to run.
  held->release();
  EXPECT_EQ(w.status(), 499);
  EXPECT_EQ(w.body, kCancelledNothingWritten);
  EXPECT_NE(query("SELECT COUNT(*) AS n FROM w").body.find("\"rows\":[[0]]"), std::string::npos);
}

TEST_F(QueryEndpointTest, ClientGoneEndsTheWaitAndShutdownWaitsForTheStatement) {
  BlockingStatement stmt;
  stmt.install(*s);
  http::Request r = post("/api/query", "application/json", jsonBody("SELECT a FROM t"));
  // The connection's token is copied before the request is moved into the thread.
  std::shared_ptr<http::CancelToken> connection = r.done;
  RecordingResponse w;
  std::thread client([&] { w = serve(std::move(r)); });
  stmt.waitStarted();
  connection->cancel();  // the client closed its connection
  client.join();
  EXPECT_EQ(w.status(), 499);
  EXPECT_EQ(w.body, kCancelledNothingWritten);

  // closeAll blocks until the running statement ends or the deadline passes, so it runs on its own
  // thread.
  std::thread shutdown([&] { s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)); });
  // Look only once the shutdown is inside its wait for the statement.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s->services().pool.tasks()->waiting() == 0 && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
  EXPECT_EQ(s->services().pool.tasks()->waiting(), 1);
  EXPECT_FALSE(db->closed());  // the statement still runs
  stmt.release();
  shutdown.join();
  // The statement saw the database open the whole time; it was closed only after the statement
  // finished.
  EXPECT_TRUE(stmt.sawOpen());
  EXPECT_TRUE(db->closed());
}

TEST_F(QueryEndpointTest, MetricsRoute) {
  answerWith([](Database&, std::string_view) { return StatementResult::exec(0); });
  query("SELECT 1");
  auto w = serve(makeRequest("GET", "/metrics"));
  EXPECT_EQ(w.status(), 200);
  // This is the Prometheus text exposition format.
  EXPECT_EQ(w.sent("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(w.body.find("\nkorvex_queries_total 1\n"), std::string::npos);
  EXPECT_NE(w.body.find("\nkorvex_open_databases 1\n"), std::string::npos);
  // Two requests were served: the query, and this /metrics request.
  EXPECT_NE(w.body.find("\nkorvex_http_requests_total 2\n"), std::string::npos);
  EXPECT_NE(w.body.find("\nkorvex_query_duration_ms_count 1\n"), std::string::npos);
}

}  // namespace
}  // namespace korvex
