// The tenant endpoints over the router: listing, creation, reading and deletion, claims and
// releases with their replies and audit lines, the role gate before any method test, the path
// forms, and the caller's own tenants.
#include <fstream>

#include <gtest/gtest.h>

#include "auth/access.h"
#include "net/http/replies.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

// Opens an audit log in the temporary directory before each test, so each test can read back the
// audit lines its requests wrote and compare them.
class TenantRoutesTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // This runs after ServerTest::SetUp because it uses s; if open yields no value the test stops,
    // since the later audit checks would read a missing file.
    ASSERT_TRUE(s->access().audit.open(dir.file("audit.log")).has_value());
  }

  // An empty contentType leaves the header unset; the form-encoded claim case is the only caller
  // that passes a type other than JSON.
  static http::Request withBody(std::string method, std::string target, std::string contentType, std::string body) {
    http::Request r = makeRequest(std::move(method), std::move(target));
    if (!contentType.empty()) r.header.set("Content-Type", contentType);
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }

  // Builds the request without serving it, so the claim table can store it and serve it later.
  static http::Request postJSONRequest(std::string target, std::string body) {
    return withBody("POST", std::move(target), "application/json", std::move(body));
  }
  RecordingResponse postJSON(std::string target, std::string body) {
    return serve(postJSONRequest(std::move(target), std::move(body)));
  }

  // Rereads the whole file on each call, one entry per newline; a missing file gives an empty
  // vector because the first getline fails.
  std::vector<std::string> auditLines() {
    std::ifstream in(dir.file("audit.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The line without its time stamp.
  static std::string withoutTs(const std::string& line) {
    // Keeps everything after the first `,"event"` and puts a new brace in front, which drops the
    // fields before it; for example `{"ts":"…","event":"x"}` becomes `{"event":"x"}`. A line
    // without the marker comes back unchanged.
    size_t event = line.find(",\"event\"");
    return event == std::string::npos ? line : "{" + line.substr(event + 1);
  }
};

TEST_F(TenantRoutesTest, CreateReadListDelete) {
  auto w = serve(makeRequest("GET", "/api/tenants"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":[]}\n");

  // The key "ID" is matched regardless of letter case and the padded id is trimmed to "acme"; with
  // no name given, the name copies the id, and admins comes back null.
  w = postJSON("/api/tenants", R"({"ID": "  acme  "})");
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"id\":\"acme\",\"name\":\"acme\",\"admins\":null}}\n");
  w = postJSON("/api/tenants", R"({"id":"beta","name":"B<1>","admins":["ann"],"members":["mia"],"databases":["x"],"description":"d"})");
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":{\"id\":\"beta\",\"name\":\"B\\u003c1\\u003e\",\"admins\":[\"ann\"],\"members\":[\"mia\"],"
            "\"description\":\"d\"}}\n");  // databases move only by claim

  w = serve(makeRequest("GET", "/api/tenants/acme"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"id\":\"acme\",\"name\":\"acme\",\"admins\":null}}\n");
  w = serve(makeRequest("GET", "/api/tenants"));
  // Only the prefix at position 0 is checked, so the list starts with acme.
  EXPECT_EQ(w.body.find("{\"success\":true,\"data\":[{\"id\":\"acme\""), 0u) << w.body;

  // A missing tenant is a 404 whose Content-Type is plain text, although the body has the JSON
  // shape.
  w = serve(makeRequest("GET", "/api/tenants/nobody"));
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.sent("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"not found\"}\n");

  // Deleting an unknown tenant answers 200 and signals failure only through "success":false.
  w = serve(makeRequest("DELETE", "/api/tenants/nobody"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"no such tenant\"}\n");
  w = serve(makeRequest("DELETE", "/api/tenants/acme"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"deleted\"}\n");
  EXPECT_FALSE(s->access().tenants.Get("acme").has_value());

  const std::vector<std::string> lines = auditLines();
  // The three lines are the upserts of acme and beta and then the delete of acme; beta's line at
  // index 1 is not compared.
  ASSERT_EQ(lines.size(), 3u);  // the refused delete is not audited
  EXPECT_EQ(withoutTs(lines[0]),
            R"({"event":"tenant_upsert","client_ip":"127.0.0.1","target":"acme","details":{"action":"upsert","success":true}})");
  EXPECT_EQ(withoutTs(lines[2]),
            R"({"event":"tenant_delete","client_ip":"127.0.0.1","target":"acme","details":{"action":"delete","success":true}})");
}

// Every malformed or invalid creation body still answers status 200. The whitespace-only id is
// trimmed to empty and counts as missing, and the dot fails the id pattern.
TEST_F(TenantRoutesTest, CreationRefusals) {
  struct Case {
    const char* body;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"not json", "{\"success\":false,\"error\":\"bad JSON: invalid character 'n' at offset 0\"}\n"},
      {"", "{\"success\":false,\"error\":\"bad JSON: EOF\"}\n"},
      {R"({"id": 7})", "{\"success\":false,\"error\":\"bad JSON: json: cannot unmarshal number into tenant field id of type string\"}\n"},
      {R"({"id": "   "})", "{\"success\":false,\"error\":\"tenant id is required\"}\n"},
      {R"({"id": "a.b"})",
       "{\"success\":false,\"error\":\"invalid tenant ID \\\"a.b\\\" \u2014 must match ^[a-zA-Z0-9_-]{1,40}$\"}\n"},
  };
  for (const Case& c : cases) {
    auto w = postJSON("/api/tenants", c.body);
    EXPECT_EQ(w.status(), 200) << c.body;
    EXPECT_EQ(w.body, c.reply) << c.body;
  }
  // No refusal writes an audit line.
  EXPECT_TRUE(auditLines().empty());
}

TEST_F(TenantRoutesTest, ClaimAndRelease) {
  ASSERT_TRUE(postJSON("/api/tenants", R"({"id":"acme"})").body.starts_with("{\"success\":true"));
  ASSERT_TRUE(postJSON("/api/tenants", R"({"id":"other"})").body.starts_with("{\"success\":true"));

  // The %20 decodes to a leading space that is trimmed. The reply echoes "Sales.kvx", but the
  // tenant stores "sales": lower case and without the .kvx suffix.
  auto w = serve(makeRequest("POST", "/api/tenants/acme/claim?db=%20Sales.kvx"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"db\":\"Sales.kvx\",\"tenant\":\"acme\"}}\n");
  EXPECT_EQ(s->access().tenants.Get("acme")->Databases, std::vector<std::string>{"sales"});

  struct Case {
    http::Request request;
    int status;
    const char* reply;
  };
  std::vector<Case> cases;
  cases.push_back({postJSONRequest("/api/tenants/acme/claim", R"({"db": ""})"), 200,
                   "{\"success\":false,\"error\":\"db parameter required\"}\n"});
  // Both the upper-case key "DB" and the padded " SALES " resolve to "sales", which acme already
  // owns.
  cases.push_back({postJSONRequest("/api/tenants/other/claim", R"({"DB": " SALES "})"), 200,
                   "{\"success\":false,\"error\":\"database \\\"sales\\\" is already owned by tenant acme\"}\n"});
  // The form-encoded body is read as the db source; the refusal names the unknown tenant.
  cases.push_back({withBody("POST", "/api/tenants/ghost/claim", "application/x-www-form-urlencoded", "db=free"), 200,
                   "{\"success\":false,\"error\":\"unknown tenant: ghost\"}\n"});
  // Method refusals on claim and release are 405s, and their reply shape uses "ok" instead of
  // "success".
  cases.push_back({makeRequest("GET", "/api/tenants/acme/claim?db=x"), 405, "{\"error\":\"POST only\",\"ok\":false}\n"});
  cases.push_back({makeRequest("GET", "/api/tenants/acme/release?db=x"), 405, "{\"error\":\"POST only\",\"ok\":false}\n"});
  cases.push_back({makeRequest("POST", "/api/tenants/acme/rename"), 200,
                   "{\"success\":false,\"error\":\"unknown tenant action: rename\"}\n"});
  // The trailing slash leaves an empty action, which is refused like any unknown one.
  cases.push_back({makeRequest("POST", "/api/tenants/acme/"), 200, "{\"success\":false,\"error\":\"unknown tenant action: \"}\n"});
  cases.push_back({makeRequest("GET", "/api/tenants/"), 200, "{\"success\":false,\"error\":\"tenant id required in path\"}\n"});
  cases.push_back({makeRequest("PUT", "/api/tenants/acme"), 405, "{\"error\":\"GET or DELETE\",\"ok\":false}\n"});
  cases.push_back({makeRequest("PUT", "/api/tenants"), 405, "{\"error\":\"GET or POST\",\"ok\":false}\n"});
  // The loop binds by non-const reference because each request is moved into serve; the target is
  // copied first so a failure can still name it.
  for (Case& c : cases) {
    const std::string target = c.request.target;
    auto got = serve(std::move(c.request));
    EXPECT_EQ(got.status(), c.status) << target;
    EXPECT_EQ(got.body, c.reply) << target;
  }

  // A release frees the database from whichever tenant owns it; the path's id is the target.
  w = serve(makeRequest("POST", "/api/tenants/other/release?db=sales"));
  // The release goes through "other", but the database is taken from acme.
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"released\"}\n");
  EXPECT_TRUE(s->access().tenants.Get("acme")->Databases.empty());

  const std::vector<std::string> lines = auditLines();
  // There are four lines: two upserts, the claim and the release. None of the refused table cases
  // is audited.
  ASSERT_EQ(lines.size(), 4u);
  // The claim's audit detail keeps the raw "Sales.kvx", while the release records "sales" exactly
  // as sent.
  EXPECT_EQ(withoutTs(lines[2]),
            R"({"event":"tenant_claim_db","client_ip":"127.0.0.1","target":"acme","details":{"action":"claim_db","db":"Sales.kvx","success":true}})");
  EXPECT_EQ(withoutTs(lines[3]),
            R"({"event":"tenant_release_db","client_ip":"127.0.0.1","target":"other","details":{"action":"release_db","db":"sales","success":true}})");
}

TEST_F(TenantRoutesTest, RoleGateComesBeforeTheMethod) {
  std::vector<std::string> asked;
  // Replaces the role gate with one that records the role it was asked for and always refuses with
  // 403.
  s->access().roleGate = [&asked](http::Response& w, http::Request&, std::string_view role) {
    asked.emplace_back(role);
    writeErr(w, 403, "refused");  // a "read" account
    return false;
  };
  // PUT is refused with 405 on all three paths when the gate passes, so a 403 here shows the gate
  // ran before the method test.
  for (const char* target : {"/api/tenants", "/api/tenants/acme", "/api/tenants/acme/claim"}) {
    auto w = serve(makeRequest("PUT", target));
    EXPECT_EQ(w.status(), 403) << target;
  }
  // Each path asked for the "admin" role.
  EXPECT_EQ(asked, (std::vector<std::string>{"admin", "admin", "admin"}));
  // The caller's own tenants need no role.
  EXPECT_EQ(serve(makeRequest("GET", "/api/my/tenants")).body, "{\"success\":true,\"data\":[]}\n");
}

TEST_F(TenantRoutesTest, MyTenants) {
  // mia is a member of t1 and an admin of t2; t3 lists "Mia" with a capital letter.
  ASSERT_TRUE(postJSON("/api/tenants", R"({"id":"t1","members":["mia"]})").body.starts_with("{\"success\":true"));
  ASSERT_TRUE(postJSON("/api/tenants", R"({"id":"t2","admins":["mia"]})").body.starts_with("{\"success\":true"));
  ASSERT_TRUE(postJSON("/api/tenants", R"({"id":"t3","admins":["Mia"]})").body.starts_with("{\"success\":true"));
  // Sessions carry the user store's own record of the account.
  ASSERT_TRUE(s->access().users.add(User{"mia", "read", {}}).has_value());
  // The session ties the token tok-mia to the stored record of mia.
  s->access().addSession({"tok-mia", std::chrono::system_clock::now(), false, s->access().users.find("mia")});

  // Without a token the list is empty rather than refused.
  EXPECT_EQ(serve(makeRequest("GET", "/api/my/tenants")).body, "{\"success\":true,\"data\":[]}\n");
  // POST is accepted here as well as GET; the caller is identified by X-Token.
  http::Request r = makeRequest("POST", "/api/my/tenants");
  r.header.set("X-Token", "tok-mia");
  // t1 and t2 are returned, but t3, listed under "Mia", is not.
  EXPECT_EQ(serve(std::move(r)).body,
            "{\"success\":true,\"data\":[{\"id\":\"t1\",\"name\":\"t1\",\"admins\":null,\"members\":[\"mia\"]},"
            "{\"id\":\"t2\",\"name\":\"t2\",\"admins\":[\"mia\"]}]}\n");
}

}  // namespace
}  // namespace korvex
