// Logins, sessions, the role and database gates and user management over the real route table.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/server.h"
#include "auth/user_store.h"
#include "support/recording_response.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

// Every test here calls account() before start(), so the accounts are in the temporary data
// directory when the server is built. Requests go straight to ServeHTTP with a RecordingResponse,
// with no socket in between.
class AccessRoutesTest : public ::testing::Test {
 protected:
  // An empty password means no shared password. The extra /api/probe route is wrapped in api.auth,
  // so a 200 from it shows the request passed authentication and a 401 shows it did not.
  void start(std::string password = "") {
    Config cfg;
    cfg.DataDir = dir.path().string();
    cfg.Password = std::move(password);
    auto made = Server::NewServer(std::move(cfg), {[](Router& mux, Api& api) {
                                    mux.handle("/api/probe", api.auth([](http::Request&, http::Response& w) {
                                      (void)w.write("ok");
                                    }));
                                  }});
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
  }
  // s is null when start() never ran or failed, so the pool is only closed for a built server,
  // with a deadline 60 seconds ahead.
  void TearDown() override {
    if (s) s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
  // The password is always "pw-" plus the name, so "root" gets "pw-root", which the login() calls
  // below rely on. dbs lists the databases the account may use, with "*" for all.
  void account(const std::string& name, const std::string& role, std::vector<std::string> dbs = {}) {
    ASSERT_TRUE(BootstrapUser(dir.path().string(), name, "pw-" + name, role, std::move(dbs)).has_value());
  }

  RecordingResponse send(http::Request r) {
    RecordingResponse w;
    s->ServeHTTP(r, w);
    return w;
  }
  // Content-Type and a body are set only for a non-empty body, so "" sends a request with no body.
  // A non-empty token goes in X-Token, one of three carriers tested here, next to "Authorization:
  // Bearer" and the kvx_token cookie.
  RecordingResponse send(std::string method, std::string target, std::string body, std::string token = "",
                         std::string contentType = "application/json") {
    http::Request r = makeRequest(std::move(method), std::move(target));
    if (!body.empty()) {
      r.header.set("Content-Type", contentType);
      r.contentLength = int64_t(body.size());
      r.body = std::make_unique<http::StringBody>(std::move(body));
    }
    if (!token.empty()) r.header.set("X-Token", token);
    return send(std::move(r));
  }
  // The token of a JSON login, "" when it fails.
  std::string login(const std::string& user, const std::string& password) {
    // Any status but 200 gives "", so callers test failure with empty(). On success the token is
    // read from data.token.
    RecordingResponse w = send("POST", "/api/auth/login",
                               R"({"username":")" + user + R"(","password":")" + password + R"("})");
    if (w.status() != 200) return "";
    auto doc = boost::json::parse(w.body);
    return std::string(doc.at("data").at("token").as_string());
  }
  // The statement is sent as {"sql": ...}, and query is appended as the query string, e.g.
  // "?db=other.kvx" to name a database. The raw body is returned so tests can compare it as text,
  // trailing newline included.
  std::string sql(const std::string& token, const std::string& statement, const std::string& query = "") {
    boost::json::object body{{"sql", statement}};
    return send("POST", "/api/query" + query, boost::json::serialize(body), token).body;
  }

  testing::TempDir dir;
  std::unique_ptr<Server> s;
};

TEST_F(AccessRoutesTest, JsonLoginWithSharedPassword) {
  start("pw");
  RecordingResponse bad = send("POST", "/api/auth/login", R"({"password":"nope"})");
  EXPECT_EQ(bad.status(), 401);
  EXPECT_EQ(bad.sent("Content-Type"), "application/json");
  EXPECT_EQ(bad.body, "{\"success\":false,\"error\":\"invalid credentials\"}\n");
  EXPECT_EQ(send("POST", "/api/auth/login", "not json").status(), 401);

  RecordingResponse ok = send("POST", "/api/auth/login", R"({"Password":"pw"})");
  ASSERT_EQ(ok.status(), 200);
  // A JSON login sets no cookie, so the client must present the token itself.
  EXPECT_FALSE(ok.sentHeaders().has("Set-Cookie"));
  const std::string token(boost::json::parse(ok.body).at("data").at("token").as_string());
  // A token is 64 lowercase hex characters, and the body carries nothing but it.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(ok.body, "{\"success\":true,\"data\":{\"token\":\"" + token + "\"}}\n");

  EXPECT_EQ(send("GET", "/api/probe", "", token).status(), 200);
  // Only "Bearer " spelled exactly so is accepted. "bearer " and "Token " get 401 even with a
  // valid token.
  for (auto [header, expect] : {std::pair{"Bearer ", 200}, std::pair{"bearer ", 401}, std::pair{"Token ", 401}}) {
    http::Request r = makeRequest("GET", "/api/probe");
    r.header.set("Authorization", header + token);
    EXPECT_EQ(send(std::move(r)).status(), expect) << header;
  }
  // With a password, a local request without a session is refused like a remote one.
  EXPECT_EQ(send("GET", "/api/probe", "").status(), 401);
}

TEST_F(AccessRoutesTest, FormLoginCookieAndLogout) {
  start("pw");
  // The login page is rendered with its {{VERSION}} placeholder already replaced.
  RecordingResponse page = send("GET", "/login", "");
  EXPECT_EQ(page.status(), 200);
  EXPECT_EQ(page.sent("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Korvex \u2014 \u0412\u0445\u043e\u0434"), std::string::npos);
  EXPECT_EQ(page.body.find("{{VERSION}}"), std::string::npos);

  const std::string form = "application/x-www-form-urlencoded";
  // A wrong form password gets the form page again with status 200 and an error block, not a
  // redirect.
  RecordingResponse wrong = send("POST", "/login", "username=&password=bad", "", form);
  EXPECT_EQ(wrong.status(), 200);
  EXPECT_NE(wrong.body.find("<div class=\"error\">\u26a0 \u041d\u0435\u0432\u0435\u0440\u043d\u044b\u0439"),
            std::string::npos);

  // A good form login answers 303 to "/" and sets the session cookie.
  RecordingResponse in = send("POST", "/login", "username=&password=pw", "", form);
  EXPECT_EQ(in.status(), 303);
  EXPECT_EQ(in.sent("Location"), "/");
  const std::string cookie(in.sent("Set-Cookie"));
  ASSERT_EQ(cookie.rfind("kvx_token=", 0), 0u);
  // The token follows the 10-character "kvx_token=" prefix and is 64 characters long.
  const std::string token = cookie.substr(10, 64);
  EXPECT_EQ(cookie, "kvx_token=" + token + "; Path=/; Max-Age=86400; HttpOnly; SameSite=Lax");

  // A request marked tls gets the same cookie plus the Secure flag.
  http::Request tlsLogin = makeRequest("POST", "/login");
  tlsLogin.tls = true;
  tlsLogin.header.set("Content-Type", form);
  tlsLogin.body = std::make_unique<http::StringBody>("password=pw");
  const std::string secure(send(std::move(tlsLogin)).sent("Set-Cookie"));
  EXPECT_TRUE(secure.ends_with("; Path=/; Max-Age=86400; HttpOnly; Secure; SameSite=Lax")) << secure;

  http::Request withCookie = makeRequest("GET", "/api/probe");
  withCookie.header.set("Cookie", "kvx_token=" + token);
  EXPECT_EQ(send(std::move(withCookie)).status(), 200);

  // Logout clears the cookie with Max-Age=0 and ends the session on the server, so the old token
  // gets 401 afterwards.
  http::Request out = makeRequest("GET", "/logout");
  out.header.set("Cookie", "kvx_token=" + token);
  RecordingResponse bye = send(std::move(out));
  EXPECT_EQ(bye.status(), 303);
  EXPECT_EQ(bye.sent("Location"), "/login");
  EXPECT_EQ(bye.sent("Set-Cookie"), "kvx_token=; Path=/; Max-Age=0");
  http::Request after = makeRequest("GET", "/api/probe");
  after.header.set("Cookie", "kvx_token=" + token);
  EXPECT_EQ(send(std::move(after)).status(), 401);
  // A page request without a session is redirected with 303, where an API route answers 401.
  EXPECT_EQ(send("GET", "/page-without-session", "").status(), 303);
}

TEST_F(AccessRoutesTest, LoginRateLimitPerAddress) {
  start("pw");
  // Ten failures from the default address use up the budget. The eleventh attempt gets 429 even
  // with the right password, and the form route shares the same limit.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(send("POST", "/api/auth/login", R"({"password":"x"})").status(), 401) << i;
  RecordingResponse limited = send("POST", "/api/auth/login", R"({"password":"pw"})");
  EXPECT_EQ(limited.status(), 429);
  EXPECT_EQ(limited.body,
            "{\"success\":false,\"error\":\"rate limit exceeded \u2014 too many login attempts\"}\n");
  RecordingResponse form = send("POST", "/login", "password=pw", "", "application/x-www-form-urlencoded");
  EXPECT_EQ(form.status(), 429);
  EXPECT_NE(form.body.find("\u26a0 \u0421\u043b\u0438\u0448\u043a\u043e\u043c \u043c\u043d\u043e\u0433\u043e "
                           "\u043f\u043e\u043f\u044b\u0442\u043e\u043a."),
            std::string::npos);
  // Another address still gets in.
  http::Request other = makeRequest("POST", "/api/auth/login", "10.9.8.7:4000");
  other.body = std::make_unique<http::StringBody>(R"({"password":"pw"})");
  EXPECT_EQ(send(std::move(other)).status(), 200);
}

// Twenty-five successes from one address, more than the 10 failures that bring 429, never trip the
// limit, so only failures are counted.
TEST_F(AccessRoutesTest, SuccessfulLoginsNeverUseUpTheBudget) {
  start("pw");
  for (int i = 0; i < 25; ++i) ASSERT_FALSE(login("", "pw").empty()) << i;
}

TEST_F(AccessRoutesTest, RoleAndDatabaseGates) {
  account("root", "admin");
  account("reader", "read", {"shop.kvx"});
  account("writer", "write", {"*"});
  start();
  const std::string root = login("root", "pw-root");
  const std::string reader = login("Reader", "pw-reader");
  const std::string writer = login("writer", "pw-writer");
  ASSERT_FALSE(root.empty() || reader.empty() || writer.empty());
  EXPECT_EQ(login("root", "wrong"), "");
  EXPECT_EQ(login("", "pw-root"), "");  // an empty name never logs in

  RecordingResponse json = send("POST", "/api/auth/login", R"({"username":"READER","password":"pw-reader"})");
  auto data = boost::json::parse(json.body).at("data");
  EXPECT_EQ(data.at("username").as_string(), "reader");
  EXPECT_EQ(data.at("role").as_string(), "read");

  ASSERT_TRUE(s->services().pool.open("shop", true).has_value());
  ASSERT_TRUE(s->services().pool.open("other", false).has_value());
  EXPECT_NE(sql(root, "CREATE TABLE t (a INT)").find("\"success\":true"), std::string::npos);

  EXPECT_NE(sql(reader, "SELECT * FROM t").find("\"success\":true"), std::string::npos);
  EXPECT_EQ(sql(reader, "INSERT INTO t VALUES (1)"),
            "{\"success\":false,\"error\":\"role 'read' is not allowed to write\"}\n");
  // The leading comment does not hide the statement: DROP is still classed as an admin operation
  // for the reader.
  EXPECT_EQ(sql(reader, "/* x */ DROP TABLE t"),
            "{\"success\":false,\"error\":\"role 'read' is not allowed to admin\"}\n");
  EXPECT_EQ(sql(reader, "SELECT * FROM t", "?db=other.kvx"),
            "{\"success\":false,\"error\":\"access denied to database: other.kvx\"}\n");
  EXPECT_EQ(sql(reader, "SELECT * FROM t", "?db=other"),
            "{\"success\":false,\"error\":\"access denied to database: other.kvx\"}\n");
  // A database refusal is answered with status 403.
  EXPECT_EQ(send("POST", "/api/query?db=other.kvx", R"({"sql":"SELECT 1"})", reader).status(), 403);

  EXPECT_NE(sql(writer, "INSERT INTO t VALUES (1)").find("\"success\":true"), std::string::npos);
  // TRUNCATE passes the keyword gate as a write and is then held to DDL by the operation gate.
  EXPECT_EQ(sql(writer, "TRUNCATE t"), "{\"success\":false,\"error\":\"role 'write' is not allowed to ddl\"}\n");
  // A sequence draw changes the sequence: not for readers.
  EXPECT_EQ(sql(reader, "SELECT nextval('s')"),
            "{\"success\":false,\"error\":\"role 'read' is not allowed to write\"}\n");
  // Only the database gate is checked here. "*" lets the writer reach other.kvx, and the query may
  // still fail for other reasons.
  EXPECT_EQ(sql(writer, "SELECT * FROM t", "?db=other.kvx").find("access denied"), std::string::npos);
}

// With no accounts, a request without a token is admitted: the user list answers with bootstrap
// true and the POSTs are accepted.
TEST_F(AccessRoutesTest, FirstAccountSwitchesToMultiUserMode) {
  start();
  EXPECT_EQ(send("GET", "/api/rbac/users", "").body, "{\"bootstrap\":true,\"users\":[]}\n");
  // Deleting answers 404 while no users.json exists.
  RecordingResponse notConfigured = send("DELETE", "/api/rbac/users/x", "");
  EXPECT_EQ(notConfigured.status(), 404);
  EXPECT_EQ(notConfigured.body, "{\"success\":false,\"error\":\"RBAC not configured (no users.json present)\"}\n");
  // The first account must be an admin. An unknown role, missing fields and bad JSON are each
  // refused with their own message.
  EXPECT_EQ(send("POST", "/api/rbac/users", R"({"username":"w","password":"p","role":"write"})").body,
            "{\"success\":false,\"error\":\"the first user must have the admin role (otherwise RBAC would lock "
            "you out)\"}\n");
  EXPECT_EQ(send("POST", "/api/rbac/users", R"({"username":"w","password":"p","role":"owner"})").body,
            "{\"success\":false,\"error\":\"role must be admin, write, or read\"}\n");
  EXPECT_EQ(send("POST", "/api/rbac/users", R"({"username":"w"})").body,
            "{\"success\":false,\"error\":\"username and password required\"}\n");
  EXPECT_EQ(send("POST", "/api/rbac/users", "{").body, "{\"success\":false,\"error\":\"bad json\"}\n");
  EXPECT_EQ(send("POST", "/api/rbac/users", R"({"username":"Root","password":"p","role":"admin"})").body,
            "{\"bootstrapped\":true,\"ok\":true}\n");
  EXPECT_TRUE(s->access().multiUser());
  // The local admission ends with the accounts: everyone logs in.
  EXPECT_EQ(send("GET", "/api/probe", "").status(), 401);
  const std::string root = login("root", "p");
  ASSERT_FALSE(root.empty()) << send("POST", "/api/auth/login", R"({"username":"root","password":"p"})").body;
  // Lookup ignores case ("root" logs into "Root"), but the listing keeps the name as it was given.
  // The admin shows databases ["*"] although none were passed.
  EXPECT_EQ(send("GET", "/api/rbac/users", "", root).body,
            "{\"users\":[{\"username\":\"Root\",\"role\":\"admin\",\"databases\":[\"*\"]}]}\n");
}

TEST_F(AccessRoutesTest, UserManagement) {
  account("root", "admin");
  start();
  ASSERT_TRUE(s->services().pool.open("shop", true).has_value());
  const std::string root = login("root", "pw-root");
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(send("POST", "/api/rbac/users", R"({"username":"bob","password":"b1","role":"read","databases":["shop.kvx"]})", root).body,
            "{\"ok\":true}\n");
  // "Bob" collides with "bob", so names are unique without regard to case.
  EXPECT_EQ(send("POST", "/api/rbac/users", R"({"username":"Bob","password":"x","role":"read"})", root).body,
            "{\"success\":false,\"error\":\"user already exists\"}\n");
  const std::string bob1 = login("bob", "b1");
  const std::string bob2 = login("bob", "b1");
  ASSERT_FALSE(bob1.empty() || bob2.empty());
  // A non-admin token is refused with 403 on user management.
  RecordingResponse forbidden = send("GET", "/api/rbac/users", "", bob1);
  EXPECT_EQ(forbidden.status(), 403);
  EXPECT_EQ(forbidden.body, "{\"success\":false,\"error\":\"admin role required\"}\n");

  // A bad role changes nothing, the password included.
  EXPECT_EQ(send("PUT", "/api/rbac/users/bob", R"({"password":"b2","role":"owner"})", root).body,
            "{\"success\":false,\"error\":\"invalid role\"}\n");
  EXPECT_FALSE(login("bob", "b1").empty());
  // The only admin cannot demote or delete itself.
  RecordingResponse demote = send("PUT", "/api/rbac/users/ROOT", R"({"role":"read"})", root);
  EXPECT_EQ(demote.status(), 400);
  EXPECT_EQ(demote.body, "{\"success\":false,\"error\":\"cannot demote the only admin\"}\n");
  RecordingResponse self = send("DELETE", "/api/rbac/users/root", "", root);
  EXPECT_EQ(self.status(), 400);
  EXPECT_EQ(self.body, "{\"success\":false,\"error\":\"cannot delete your own account\"}\n");
  // An unknown user gets 404, and GET on a user path is 405.
  EXPECT_EQ(send("PUT", "/api/rbac/users/ghost", R"({"role":"read"})", root).status(), 404);
  EXPECT_EQ(send("GET", "/api/rbac/users/bob", "", root).status(), 405);

  // A role change applies to live sessions at once.
  EXPECT_NE(sql(bob1, "INSERT INTO t VALUES (1)").find("role 'read' is not allowed to write"), std::string::npos);
  EXPECT_EQ(send("PUT", "/api/rbac/users/bob", R"({"role":"write"})", root).body, "{\"ok\":true}\n");
  EXPECT_EQ(sql(bob1, "INSERT INTO t VALUES (1)").find("not allowed"), std::string::npos);

  // A new password ends the account's sessions.
  EXPECT_EQ(send("PUT", "/api/rbac/users/bob", R"({"password":"b2"})", root).body, "{\"ok\":true}\n");
  EXPECT_EQ(send("GET", "/api/probe", "", bob1).status(), 401);
  EXPECT_EQ(send("GET", "/api/probe", "", bob2).status(), 401);
  EXPECT_TRUE(login("bob", "b1").empty());
  const std::string bob3 = login("bob", "b2");
  ASSERT_FALSE(bob3.empty());

  // Changing one's own password keeps the session it was changed from, and ends the others.
  const std::string root2 = login("root", "pw-root");
  // Changed with root's own token, the password change keeps that session (200) and ends root2's.
  EXPECT_EQ(send("PUT", "/api/rbac/users/root", R"({"password":"new"})", root).body, "{\"ok\":true}\n");
  EXPECT_EQ(send("GET", "/api/probe", "", root).status(), 200);
  EXPECT_EQ(send("GET", "/api/probe", "", root2).status(), 401);

  // Deleting an account ends its sessions at once.
  EXPECT_EQ(send("DELETE", "/api/rbac/users/bob", "", root).body, "{\"ok\":true}\n");
  EXPECT_EQ(send("GET", "/api/probe", "", bob3).status(), 401);
  EXPECT_EQ(send("DELETE", "/api/rbac/users/bob", "", root).status(), 404);
}

TEST_F(AccessRoutesTest, DisabledAccountLosesItsSession) {
  account("root", "admin");
  account("eve", "write");
  start();
  const std::string eve = login("eve", "pw-eve");
  ASSERT_FALSE(eve.empty());
  EXPECT_EQ(send("GET", "/api/probe", "", eve).status(), 200);
  // The flag is set on the in-memory account, and the very next request with the existing token
  // gets 401, so it is checked on each request.
  s->access().users.find("eve")->Disabled = true;
  EXPECT_EQ(send("GET", "/api/probe", "", eve).status(), 401);
}

TEST_F(AccessRoutesTest, LockOutAfterFiveFailures) {
  account("root", "admin");
  start();
  // Five failures lock the account, and the right password is refused after them. Six attempts
  // stay under the per-address budget of 10, so this lock is separate from the 429 limit.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("root", "wrong"), "");
  EXPECT_EQ(login("root", "pw-root"), "");  // locked, even with the right password
}

}  // namespace
}  // namespace korvex
