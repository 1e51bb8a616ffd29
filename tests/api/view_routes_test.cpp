// The /api/views endpoints: their checks and answers, the write slot they take, and names and
// bodies that stay values.
#include "api/view_routes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

// Opens the shop database and fills customers with twelve rows: for i from 1 to 12, id i, name
// 'ci' and total i*100, so id 3 is ('c3', 300).
class ViewRoutesTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    auto opened = s->services().pool.open("shop", false);
    ASSERT_TRUE(opened.has_value());
    // Keeps its own handle so tests can inspect the database directly, bypassing HTTP.
    db = *opened;
    run("CREATE TABLE customers (id INT PRIMARY KEY, name TEXT, total INT)");
    for (int i = 1; i <= 12; ++i) {
      run("INSERT INTO customers (id, name, total) VALUES (" + std::to_string(i) + ", 'c" + std::to_string(i) +
          "', " + std::to_string(i * 100) + ")");
    }
  }

  void run(const std::string& sql) {
    // Runs setup statements straight through the statement dispatcher; the routes under test are
    // not involved.
    auto r = s->services().statements.dispatcher()->execSQLView(*db, sql, nullptr);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  RecordingResponse post(std::string body) {
    auto r = makeRequest("POST", "/api/views");
    r.header.set("Content-Type", "application/json");
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return serve(std::move(r));
  }

  // The message is placed in the JSON unescaped, so callers pass text that is already escaped, as
  // the \" in the view-name case shows.
  static std::string error(std::string_view message) {
    return "{\"success\":false,\"error\":\"" + std::string(message) + "\"}\n";
  }

  std::shared_ptr<Database> db;
};

TEST_F(ViewRoutesTest, ChecksComeFirst) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;  // POST only
    const char* error;
  };
  // Each case fails before any view exists. The %20 name is trimmed to empty, and a nested path
  // such as a/b is not taken as a name.
  const Case cases[] = {
      {"PUT", "/api/views", "", "method not allowed"},
      {"GET", "/api/views", "", "db is required"},
      {"GET", "/api/views?db=nosuch", "", "database not open: nosuch.kvx (call /api/opendb first or pass an open db name)"},
      {"POST", "/api/views", "{\"db\": \"shop\", \"name\": 5}", "bad JSON body: json: cannot unmarshal number into field name of type string"},
      {"POST", "/api/views", "{\"db\": \"shop\", \"name\": \"v\", \"or_replace\": \"yes\"}", "bad JSON body: json: cannot unmarshal string into field or_replace of type bool"},
      {"POST", "/api/views", "{\"db\": \"shop\", \"name\": \"  \", \"body\": \"SELECT 1\"}", "db, name and body are required"},
      {"POST", "/api/views", "{\"name\": \"v\", \"body\": \"SELECT 1\"}", "db, name and body are required"},
      {"DELETE", "/api/views/v", "", "db is required"},
      {"DELETE", "/api/views/a/b?db=shop", "", "view name expected in the path"},
      {"DELETE", "/api/views/?db=shop", "", "view name expected in the path"},
      {"GET", "/api/views/v?db=shop", "", "method not allowed"},
      {"GET", "/api/views/preview?db=shop&name=%20", "", "db and name are required"},
      {"POST", "/api/views/preview?name=v", "", "db and name are required"},
      {"GET", "/api/views/preview?db=shop&name=nosuch", "", "view nosuch does not exist"},
      {"DELETE", "/api/views/nosuch?db=shop", "", "view nosuch does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    RecordingResponse w;
    // Only a POST to /api/views carries a body; the POST to preview is sent without one.
    if (std::string_view(c.method) == "POST" && std::string_view(c.target) == "/api/views") {
      w = post(c.body);
    } else {
      w = serve(makeRequest(c.method, c.target));
    }
    EXPECT_EQ(w.body, error(c.error));
  }
  // Only the prefix is compared for a truncated body, because the rest is the parser's own
  // message.
  EXPECT_TRUE(post("{\"db\": ").body.starts_with("{\"success\":false,\"error\":\"bad JSON body: "));
}

TEST_F(ViewRoutesTest, CreateListPreviewDrop) {
  EXPECT_EQ(serve(makeRequest("GET", "/api/views?db=shop")).body, "{\"success\":true,\"data\":[]}\n");
  // The .kvx suffix on db is accepted, and the name is trimmed and loses its "public." schema
  // while keeping its letter case. As the listing below shows, the stored body drops the trailing
  // comment and semicolon.
  auto w = post(R"({"db": "shop.kvx", "name": " public.Top_Customers ", "body": "SELECT id, name FROM customers -- all\n;"})");
  EXPECT_EQ(w.body, R"({"success":true,"data":{"columns":["id","name"],"created":"Top_Customers","type":"exec","view":true}})"
                    "\n");
  // The existence check ignores case: top_customers collides with Top_Customers.
  w = post(R"({"db": "shop", "name": "top_customers", "body": "SELECT id FROM customers"})");
  EXPECT_EQ(w.body, error("view top_customers already exists (use CREATE OR REPLACE VIEW to overwrite)"));
  // With or_replace true and a new name, the view is simply created.
  w = post(R"({"db": "shop", "name": "spare", "body": "SELECT name FROM customers WHERE id = 12", "or_replace": true})");
  EXPECT_NE(w.body.find("\"created\":\"spare\""), std::string::npos) << w.body;
  // A view whose columns are unknown lists them as null.
  ASSERT_TRUE(db->CreateSequence("s", 1, 1).has_value());
  // nextval gives the column no known name, hence the null columns in the listing.
  w = post(R"({"db": "shop", "name": "ids", "body": "SELECT nextval('s') AS id"})");
  EXPECT_NE(w.body.find("\"created\":\"ids\""), std::string::npos) << w.body;

  // As shown, the views are listed in the order they were created, each with its cleaned body.
  EXPECT_EQ(serve(makeRequest("GET", "/api/views?db=shop")).body,
            R"({"success":true,"data":[{"name":"Top_Customers","columns":["id","name"],"body":"SELECT id, name FROM customers"},)"
            R"({"name":"spare","columns":["name"],"body":"SELECT name FROM customers WHERE id = 12"},)"
            R"({"name":"ids","columns":null,"body":"SELECT nextval('s') AS id"}]})"
            "\n");

  // At most ten rows, the name found in any letter case.
  w = serve(makeRequest("GET", "/api/views/preview?db=shop&name=TOP_CUSTOMERS"));
  // count is 10, although customers holds 12 rows.
  EXPECT_TRUE(w.body.starts_with(R"({"success":true,"data":{"columns":["id","name"],"count":10,"rows":[[1,"c1"],)"))
      << w.body;
  w = serve(makeRequest("GET", "/api/views/preview?db=shop&name=spare"));
  EXPECT_EQ(w.body, R"({"success":true,"data":{"columns":["name"],"count":1,"rows":[["c12"]],"type":"select"}})"
                    "\n");
  // A preview only reads: a view that draws sequence values is not run.
  w = serve(makeRequest("GET", "/api/views/preview?db=shop&name=ids"));
  // CurrVal having no value confirms the refused preview never drew from s.
  EXPECT_EQ(w.body, error("statement calls nextval or setval, which change a sequence"));
  EXPECT_FALSE(db->CurrVal("s").has_value());

  // The drop finds the view through the schema prefix and any letter case, and reports the stored
  // name.
  w = serve(makeRequest("DELETE", "/api/views/public.TOP_customers?db=shop"));
  EXPECT_EQ(w.body, R"({"success":true,"data":{"dropped":"Top_Customers","type":"exec","view":true}})"
                    "\n");
  w = serve(makeRequest("DELETE", "/api/views/preview?db=shop&name=spare"));  // "preview" is never a name
  // The path is served as a preview, so nothing is dropped and spare's row is returned.
  EXPECT_NE(w.body.find("\"rows\":[[\"c12\"]]"), std::string::npos) << w.body;
}

// Names and bodies are values: neither can add a statement or leave its place in the query.
TEST_F(ViewRoutesTest, NamesAndBodiesStayValues) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The three cases are an injected statement in the name, a second statement in the body, and a
  // body that closes a parenthesis to break out of its place; each is refused before anything
  // runs.
  const Case cases[] = {
      {R"({"db": "shop", "name": "v AS SELECT 1; DROP TABLE customers; --", "body": "SELECT 1"})",
       R"(CREATE VIEW: \"v AS SELECT 1; DROP TABLE customers; --\" is not a view name (letters, digits and _, optionally after a schema and a dot))"},
      {R"({"db": "shop", "name": "v", "body": "SELECT 1; DROP TABLE customers"})",
       "CREATE VIEW v: the body must be one complete SELECT"},
      {R"({"db": "shop", "name": "v", "body": "SELECT 1) AS v, customers WHERE (1 = 1"})",
       "CREATE VIEW v: the body must be one complete SELECT"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(c.json).body, error(c.error)) << c.json;
  // The encoded path decodes to "x; DROP TABLE customers", which is refused as a name.
  auto w = serve(makeRequest("DELETE", "/api/views/x%3B%20DROP%20TABLE%20customers?db=shop"));
  EXPECT_NE(w.body.find("is not a view name"), std::string::npos) << w.body;
  // customers still has all twelve rows, and no view was created by any of the cases.
  EXPECT_EQ(db->TableRowCount("customers"), 12);
  EXPECT_EQ(serve(makeRequest("GET", "/api/views?db=shop")).body, "{\"success\":true,\"data\":[]}\n");
}

// Creating and dropping take the database's write slot: while another writer holds it, they wait.
TEST_F(ViewRoutesTest, WritesWaitForTheWriteSlot) {
  // The test holds the write slot itself, with a ten-second limit on acquiring it.
  Result<WriteGate> held = db->txWrite().GateWrite(std::chrono::seconds(10));
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> done{false};
  std::string answered;
  std::thread creator([&] {
    answered = post(R"({"db": "shop", "name": "v", "body": "SELECT id FROM customers"})").body;
    done = true;
  });
  while (db->txWrite().waiters() == 0 && !done.load()) std::this_thread::yield();
  // Not done yet means the request is blocked on the slot.
  EXPECT_FALSE(done.load());
  // Releasing the slot lets the queued create finish before the join.
  held->release();
  creator.join();
  EXPECT_NE(answered.find("\"created\":\"v\""), std::string::npos) << answered;
}

}  // namespace
}  // namespace korvex
