// The request entry and the route wrappers, driven through ServeHTTP with recorded responses.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/recording_response.h"
#include "auth/password_hash.h"
#include "api/demo_mode.h"
#include "app/server.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

// Fixture that builds a full Server on a temporary data directory and calls ServeHTTP directly,
// without a socket. Two probe routes sit behind api.auth and bump reached, so a status seen while
// reached is still zero shows the request was stopped before any handler ran.
class MiddlewareTest : public ::testing::Test {
 protected:
  // DataDir is always set to the fixture's directory, replacing any value in cfg, and the probe
  // group is appended after the caller's groups.
  std::unique_ptr<Server> make(Config cfg, std::vector<RouteGroup> groups = {}) {
    cfg.DataDir = dir.path().string();
    // A route that records being reached.
    groups.push_back([this](Router& mux, Api& api) {
      mux.handle("/api/probe", api.auth([this](http::Request& r, http::Response& w) {
        ++reached;
        // Reading the whole body here is what exposes the body cap: the error text is kept for
        // BodyCapOnWritesOnly.
        if (auto body = r.readAll(); !body) bodyError = body.error().message();
        (void)w.write("ok");
      }));
      // A non-API path, so refusals here take the page form (a redirect or plain text) instead of
      // JSON.
      mux.handle("/page", api.auth([this](http::Request&, http::Response& w) {
        ++reached;
        (void)w.write("page");
      }));
    });
    auto s = Server::NewServer(std::move(cfg), std::move(groups));
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }

  RecordingResponse serve(Server& s, http::Request r) {
    RecordingResponse w;
    s.ServeHTTP(r, w);
    return w;
  }

  // Backdates the session's creation time by age, so expiry can be tested without waiting.
  void addSession(Server& s, const std::string& token, std::chrono::seconds age) {
    s.access().addSession(Session{token, std::chrono::system_clock::now() - age, false, nullptr});
  }

  testing::TempDir dir;
  int reached = 0;
  std::string bodyError;
};

TEST_F(MiddlewareTest, SecurityHeadersOnEveryReply) {
  auto s = make({});
  auto w = serve(*s, makeRequest("GET", "/api/version"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(w.sent("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(w.sent("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(w.sent("Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; style-src 'self' "
            "'unsafe-inline' https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com data:; "
            "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'self'");
  // HSTS is sent only when tlsEnabled is set. The flag is read on each request, so setting it
  // after construction is enough.
  EXPECT_FALSE(w.sentHeaders().has("Strict-Transport-Security"));
  s->tlsEnabled = true;
  w = serve(*s, makeRequest("GET", "/api/version"));
  EXPECT_EQ(w.sent("Strict-Transport-Security"), "max-age=15768000; includeSubDomains");
}

TEST_F(MiddlewareTest, Cors) {
  struct {
    std::vector<std::string> allowed;
    const char* origin;
    const char* allowOrigin;  // "" for none
    const char* credentials;
  } cases[] = {
      {{"https://app.example"}, "https://app.example", "https://app.example", "true"},
      {{"https://app.example"}, "https://APP.example", "", ""},
      {{"https://app.example"}, "", "", ""},
      // "*" admits any origin, but never together with credentials.
      {{"*"}, "https://evil.example", "*", ""},
      {{"*", "https://app.example"}, "https://app.example", "https://app.example", "true"},
  };
  // Origin must match a listed entry exactly, letter case included, so the upper-case host gets no
  // CORS headers, and a request with no Origin gets none either. A "*" entry answers "*" without
  // credentials. A listed origin is echoed back with credentials even when "*" is also listed.
  for (const auto& c : cases) {
    Config cfg;
    cfg.AllowedOrigins = c.allowed;
    auto s = make(cfg);
    auto r = makeRequest("GET", "/api/version");
    // An empty origin in the table means the header is left out, not sent empty.
    if (*c.origin) r.header.set("Origin", c.origin);
    auto w = serve(*s, std::move(r));
    EXPECT_EQ(w.sent("Access-Control-Allow-Origin"), c.allowOrigin) << c.origin;
    EXPECT_EQ(w.sent("Access-Control-Allow-Credentials"), c.credentials) << c.origin;
    // The methods and headers lists are checked only when an origin was admitted.
    if (*c.allowOrigin) {
      EXPECT_EQ(w.sent("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
      EXPECT_EQ(w.sent("Access-Control-Allow-Headers"), "Content-Type, Authorization, X-Token");
    }
  }
}

// OPTIONS is answered with 200 and an empty body before routing, authentication and the demo hook,
// yet still carries the security headers. The password makes clear that no session was needed.
TEST_F(MiddlewareTest, OptionsAnsweredBeforeRoutingAndDemoBlock) {
  Config cfg;
  cfg.Password = "pw";
  auto s = make(cfg);
  bool demoAsked = false;
  // The hook returns true, meaning it handled the request, so the POST never reaches the probe.
  s->api().demoModeBlocked = [&](http::Request&, http::Response&) { return demoAsked = true; };
  auto w = serve(*s, makeRequest("OPTIONS", "/api/probe"));
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body, "");
  EXPECT_EQ(reached, 0);
  EXPECT_FALSE(demoAsked);
  EXPECT_EQ(w.sent("X-Frame-Options"), "SAMEORIGIN");
  // Other methods meet the demo hook, which may answer on its own.
  w = serve(*s, makeRequest("POST", "/api/probe"));
  EXPECT_TRUE(demoAsked);
  EXPECT_EQ(reached, 0);
}

TEST_F(MiddlewareTest, LocalWithoutPasswordIsAdmittedOnlyWhenGenuinelyLocal) {
  auto s = make({});
  struct {
    const char* method;
    const char* peer;
    const char* host;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"GET", "127.0.0.1:4000", "localhost:8080", {}, 200},
      {"GET", "[::1]:4000", "[::1]:8080", {}, 200},
      {"GET", "127.0.0.1:4000", "127.0.0.1", {}, 200},
      {"POST", "127.0.0.1:4000", "localhost:8080", {{"Origin", "http://localhost:8080"}}, 200},
      {"POST", "127.0.0.1:4000", "localhost:8080", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      // DNS rebinding: a foreign name resolved to 127.0.0.1.
      {"GET", "127.0.0.1:4000", "attacker.example:8080", {}, 401},
      // Cross-site state-changing requests from a browser.
      {"POST", "127.0.0.1:4000", "localhost:8080", {{"Origin", "https://evil.example"}}, 401},
      {"POST", "127.0.0.1:4000", "localhost:8080", {{"Sec-Fetch-Site", "cross-site"}}, 401},
      {"GET", "127.0.0.1:4000", "localhost:8080", {{"Sec-Fetch-Site", "cross-site"}}, 200},
      // A proxy on this machine relaying someone else, without being trusted.
      {"GET", "127.0.0.1:4000", "localhost:8080", {{"X-Forwarded-For", "203.0.113.9"}}, 401},
      // Not local at all: remote access is off.
      {"GET", "192.0.2.7:4000", "localhost:8080", {}, 403},
  };
  for (const auto& c : cases) {
    auto r = makeRequest(c.method, "/api/probe", c.peer, c.host);
    for (const auto& [k, v] : c.headers) r.header.set(k, v);
    auto w = serve(*s, std::move(r));
    EXPECT_EQ(w.status(), c.status) << c.method << " " << c.peer << " " << c.host;
  }
}

// A web page can make the visitor's browser send a request anywhere; the browser then names the
// page (Origin, Sec-Fetch-Site or Referer, whichever it sends). A write named so must not ride on
// credentials the browser adds by itself: the local admission and the session cookie.
TEST_F(MiddlewareTest, CrossSiteWritesAreRefusedWhateverTheMethod) {
  // The CORS list names one origin plus "*"; only the named origin counts as this site.
  Config cfg;
  cfg.AllowedOrigins = {"https://app.example", "*"};
  auto s = make(cfg);
  struct {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"POST", {{"Referer", "https://evil.example/page"}}, 401},
      {"DELETE", {{"Referer", "https://evil.example/"}}, 401},
      {"PUT", {{"Origin", "null"}}, 401},
      {"PATCH", {{"Sec-Fetch-Site", "same-site"}}, 401},
      // Origin is asked first, then Sec-Fetch-Site, then Referer.
      {"POST", {{"Origin", "http://localhost:8080"}, {"Referer", "https://evil.example/"}}, 200},
      {"POST", {{"Origin", "https://evil.example"}, {"Sec-Fetch-Site", "same-origin"}}, 401},
      {"POST", {{"Sec-Fetch-Site", "none"}, {"Referer", "https://evil.example/"}}, 200},
      {"POST", {{"Referer", "http://localhost:8080/explorer?x=1"}}, 200},
      // A page of an origin named in the CORS list counts as this site; "*" names none.
      {"POST", {{"Origin", "https://app.example"}}, 200},
      {"POST", {{"Referer", "https://app.example/dash"}}, 200},
      {"POST", {{"Origin", "https://other.example"}}, 401},
      // Reads change nothing, whoever links to them.
      {"GET", {{"Referer", "https://evil.example/"}}, 200},
      // No browser marks: a script or curl.
      {"POST", {}, 200},
  };
  // A write is refused when its browser marks point elsewhere. Origin "null" and Sec-Fetch-Site
  // "same-site" are refused; only "same-origin" and "none" pass. The first mark present decides,
  // Origin before Sec-Fetch-Site before Referer. A Referer is judged by the origin it names, so
  // its path and query do not matter. PATCH counts as a write like POST, PUT and DELETE.
  for (const auto& c : cases) {
    auto r = makeRequest(c.method, "/api/probe");
    for (const auto& [k, v] : c.headers) r.header.set(k, v);
    EXPECT_EQ(serve(*s, std::move(r)).status(), c.status) << c.method << " " << c.headers.size();
  }

  // With a password, a session cookie on a cross-site write is refused. An X-Token header holding
  // the same session is accepted despite a foreign Origin.
  Config pw;
  pw.Password = "pw";
  auto locked = make(pw);
  addSession(*locked, "t", std::chrono::seconds(1));
  auto withCookie = makeRequest("POST", "/api/probe");
  withCookie.header.set("Cookie", "kvx_token=t");
  withCookie.header.set("Referer", "https://evil.example/");
  EXPECT_EQ(serve(*locked, std::move(withCookie)).status(), 401);
  // A header token is sent only by a script that knows it.
  auto withToken = makeRequest("POST", "/api/probe");
  withToken.header.set("X-Token", "t");
  withToken.header.set("Origin", "https://evil.example");
  EXPECT_EQ(serve(*locked, std::move(withToken)).status(), 200);
}

TEST_F(MiddlewareTest, PasswordRequiresSession) {
  Config cfg;
  cfg.Password = "pw";
  auto s = make(cfg);
  // Only a hash of the configured password is kept; checkPasswordHash matches the plain text
  // against it.
  EXPECT_TRUE(checkPasswordHash("pw", s->access().passwordHash()));

  // API paths are refused with a JSON 401; pages are sent to /login with a 303.
  auto w = serve(*s, makeRequest("GET", "/api/probe"));
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.sent("Content-Type"), "application/json");
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"unauthorized\"}\n");

  w = serve(*s, makeRequest("GET", "/page"));
  EXPECT_EQ(w.status(), 303);
  EXPECT_EQ(w.sent("Location"), "/login");

  // "/api" followed by a letter is a page.
  w = serve(*s, makeRequest("GET", "/apix"));
  EXPECT_EQ(w.status(), 303);

  // Sessions last under 24 hours: one 23h59m old is still good, and one exactly 24h old has
  // already expired.
  addSession(*s, "fresh", std::chrono::hours(23) + std::chrono::minutes(59));
  addSession(*s, "stale", std::chrono::hours(24));
  struct {
    const char* header;
    const char* value;
    int status;
  } cases[] = {
      {"Cookie", "kvx_token=fresh", 200},
      {"Cookie", "kvx_token=stale", 401},
      {"X-Token", "fresh", 200},
      {"Authorization", "Bearer fresh", 200},
      {"Authorization", "bearer fresh", 401},
      {"Authorization", "Bearer stale", 401},
  };
  // The token is read from the kvx_token cookie, the X-Token header, or an Authorization header
  // whose scheme is exactly "Bearer"; lower-case "bearer" is refused.
  for (const auto& c : cases) {
    auto r = makeRequest("GET", "/api/probe");
    r.header.set(c.header, c.value);
    EXPECT_EQ(serve(*s, std::move(r)).status(), c.status) << c.header << ": " << c.value;
  }
  // A stale cookie does not hide a valid token in another source.
  auto r = makeRequest("GET", "/api/probe");
  r.header.set("Cookie", "kvx_token=stale");
  r.header.set("X-Token", "fresh");
  EXPECT_EQ(serve(*s, std::move(r)).status(), 200);
}

// The remote gate runs before credentials: while AllowRemote is off, a remote peer is refused with
// 403 even when it holds a fresh session.
TEST_F(MiddlewareTest, RemoteGate) {
  Config cfg;
  cfg.Password = "pw";
  auto s = make(cfg);
  addSession(*s, "fresh", std::chrono::seconds(1));
  auto r = makeRequest("GET", "/api/probe", "192.0.2.7:4000");
  r.header.set("X-Token", "fresh");
  // With the error log on, the refused API request leaves exactly one entry carrying its path.
  s->services().errorLog.on = true;
  auto w = serve(*s, std::move(r));
  EXPECT_EQ(w.status(), 403);  // a valid session does not open remote access
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"remote access disabled\"}\n");
  ASSERT_EQ(s->services().errorLog.entries().size(), 1u);
  EXPECT_EQ(s->services().errorLog.entries()[0].Path, "/api/probe");

  // A page gets the same refusal as plain text, not JSON.
  w = serve(*s, makeRequest("GET", "/page", "192.0.2.7:4000"));
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body, "Remote access disabled\n");

  Config open;
  open.Password = "pw";
  open.AllowRemote = true;
  // Once remote access is allowed, the same peer and token pass.
  auto s2 = make(open);
  addSession(*s2, "fresh", std::chrono::seconds(1));
  r = makeRequest("GET", "/api/probe", "192.0.2.7:4000");
  r.header.set("X-Token", "fresh");
  EXPECT_EQ(serve(*s2, std::move(r)).status(), 200);
}

TEST_F(MiddlewareTest, TrustedProxyForwardsClientAddress) {
  Config cfg;
  cfg.TrustedProxies = {"10.0.0.0/8"};
  auto s = make(cfg);
  auto r = makeRequest("GET", "/", "10.1.2.3:5000");
  r.header.set("X-Forwarded-For", " 203.0.113.9 , 10.1.2.3");
  EXPECT_EQ(s->access().clientIP(r), "203.0.113.9");
  // When both headers are present, X-Real-IP is used before X-Forwarded-For.
  r.header.set("X-Real-IP", "198.51.100.1");
  EXPECT_EQ(s->access().clientIP(r), "198.51.100.1");
  auto untrusted = makeRequest("GET", "/", "192.0.2.1:5000");
  untrusted.header.set("X-Real-IP", "127.0.0.1");
  EXPECT_EQ(s->access().clientIP(untrusted), "192.0.2.1");
  EXPECT_FALSE(s->access().isLocalRequest(untrusted));
}

// Each proxy appends the address it got the request from: only the right end of the list is
// known to be true, the left end is whatever the client wrote.
TEST_F(MiddlewareTest, ForwardedForIsReadFromTheRight) {
  Config cfg;
  // A bare address is accepted as a single-host entry next to the CIDR range.
  cfg.TrustedProxies = {"10.0.0.0/8", "127.0.0.1"};
  auto s = make(cfg);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"127.0.0.1"}, "127.0.0.1"},  // the only entry, written by the proxy
      {{"127.0.0.1, 198.51.100.4"}, "198.51.100.4"},
      {{"127.0.0.1, 198.51.100.4, 10.9.9.9"}, "198.51.100.4"},
      {{"127.0.0.1", "198.51.100.4"}, "198.51.100.4"},  // repeated headers read as one list
      {{"10.1.1.1, 10.2.2.2"}, "10.1.1.1"},             // every hop trusted
      {{"junk, 198.51.100.4"}, "198.51.100.4"},
      {{" , "}, "10.1.2.3"},
  };
  for (const auto& [values, client] : cases) {
    auto r = makeRequest("GET", "/api/probe", "10.1.2.3:5000");
    // add, unlike set, makes repeated headers, which are read in order as one list.
    for (const std::string& v : values) r.header.add("X-Forwarded-For", v);
    EXPECT_EQ(s->access().clientIP(r), client) << values.front();
  }

  // A remote client that writes 127.0.0.1 itself stays remote, and nothing relayed by a proxy is
  // admitted as local, even when the proxy vouches for 127.0.0.1.
  auto spoofed = makeRequest("GET", "/api/probe", "10.1.2.3:5000");
  spoofed.header.set("X-Forwarded-For", "127.0.0.1, 203.0.113.9");
  EXPECT_FALSE(s->access().isLocalRequest(spoofed));
  EXPECT_EQ(serve(*s, std::move(spoofed)).status(), 403);
  auto relayedLocal = makeRequest("GET", "/api/probe", "10.1.2.3:5000");
  relayedLocal.header.set("X-Forwarded-For", "127.0.0.1");
  EXPECT_TRUE(s->access().isLocalRequest(relayedLocal));
  EXPECT_FALSE(s->access().admitLocalWithoutCredentials(relayedLocal));
  EXPECT_EQ(serve(*s, std::move(relayedLocal)).status(), 401);
  auto viaLocalProxy = makeRequest("GET", "/api/probe", "127.0.0.1:5000");
  // The same holds for a loopback peer that is itself a trusted proxy and sends X-Real-IP.
  viaLocalProxy.header.set("X-Real-IP", "127.0.0.1");
  EXPECT_EQ(serve(*s, std::move(viaLocalProxy)).status(), 401);
  // None of the refused requests reached the probe.
  EXPECT_EQ(reached, 0);
}

TEST_F(MiddlewareTest, DemoModeRefusesChanges) {
  Config cfg;
  cfg.DemoMode = true;
  auto s = make(cfg);
  // A database must be open for /api/query to run against.
  ASSERT_TRUE(s->services().pool.open("main", true).has_value());
  // Builds a form POST; in form encoding '+' stands for a space.
  auto post = [](std::string target, std::string body) {
    auto r = makeRequest("POST", std::move(target));
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  };
  auto w = serve(*s, post("/api/query", "query=CREATE+TABLE+t+(id+INT)"));
  // The refusal is a JSON error made of kDemoModeMessage plus the read-only reason. The CREATE
  // leaves no table behind, while a SELECT still runs.
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"" + std::string(kDemoModeMessage) +
                        " (only SELECT/SHOW/EXPLAIN/DESCRIBE/WITH statements are allowed in a read-only session)\"}\n");
  EXPECT_TRUE(s->services().pool.current().db->ListTables().empty());
  EXPECT_NE(serve(*s, post("/api/query", "query=SELECT+1")).body.find("\"success\":true"), std::string::npos);

  // Opening a new database, dropping one from the pool, and any POST to a protected route all get
  // 403, with nothing changed.
  w = serve(*s, post("/api/opendb", "name=fresh"));
  EXPECT_EQ(w.status(), 403);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "fresh.kvx"));
  w = serve(*s, makeRequest("DELETE", "/api/pool?name=main.kvx"));
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(s->services().pool.list().size(), 1u);
  EXPECT_EQ(serve(*s, post("/api/probe", "")).status(), 403);
  EXPECT_EQ(reached, 0);
}

// Opening creates the database when it is missing: a GET must never do that.
TEST_F(MiddlewareTest, OpenDatabaseNeedsPost) {
  auto s = make({});
  // A GET is refused with 405 and "Allow: POST", and no file is created; the same request as a
  // POST creates made.kvx in the data directory.
  auto w = serve(*s, makeRequest("GET", "/api/opendb?name=made"));
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.sent("Allow"), "POST");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "made.kvx"));
  EXPECT_EQ(serve(*s, makeRequest("POST", "/api/opendb?name=made")).status(), 200);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "made.kvx"));
  // The pool is closed with a deadline 30 seconds ahead on the steady clock.
  s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

TEST_F(MiddlewareTest, BodyCapOnWritesOnly) {
  auto s = make({});
  auto r = makeRequest("POST", "/api/probe");
  // 16 << 20 is 16,777,216 bytes. One byte over makes readAll fail, and the reply is marked to
  // close the connection.
  r.body = std::make_unique<http::StringBody>(std::string((16 << 20) + 1, 'x'));
  auto w = serve(*s, std::move(r));
  EXPECT_EQ(bodyError, "http: request body too large");
  EXPECT_TRUE(w.closing);

  bodyError.clear();
  r = makeRequest("POST", "/api/probe");
  // A body of exactly the limit is read without error.
  r.body = std::make_unique<http::StringBody>(std::string(16 << 20, 'x'));
  serve(*s, std::move(r));
  EXPECT_EQ(bodyError, "");

  r = makeRequest("GET", "/api/probe");
  // GET bodies are not capped.
  r.body = std::make_unique<http::StringBody>(std::string((16 << 20) + 1, 'x'));
  serve(*s, std::move(r));
  EXPECT_EQ(bodyError, "");
}

// Authentication runs before the 404, so an unknown path without a session looks like any
// protected one: 401 under /api and 303 for pages. That includes /debug/pprof/, which is not
// registered here.
TEST_F(MiddlewareTest, UnknownPathsMeetAuthFirst) {
  Config cfg;
  cfg.Password = "pw";
  auto s = make(cfg);
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/nothing")).status(), 401);
  EXPECT_EQ(serve(*s, makeRequest("GET", "/nothing")).status(), 303);
  EXPECT_EQ(serve(*s, makeRequest("GET", "/debug/pprof/")).status(), 303);  // not registered
  // Public routes answer without a session.
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/version")).status(), 200);
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/health")).status(), 200);
  addSession(*s, "t", std::chrono::seconds(1));
  auto r = makeRequest("GET", "/nothing");
  r.header.set("X-Token", "t");
  auto w = serve(*s, std::move(r));
  // With a session, the unknown path finally gets the plain 404.
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body, "404 page not found\n");
}

TEST_F(MiddlewareTest, ImportRedirectKeepsQuery) {
  auto s = make({});
  // The redirect to /parser keeps the query string and adds no '?' when there is none.
  auto w = serve(*s, makeRequest("GET", "/import?id=5&x=1"));
  EXPECT_EQ(w.status(), 302);
  EXPECT_EQ(w.sent("Location"), "/parser?id=5&x=1");
  w = serve(*s, makeRequest("GET", "/import"));
  EXPECT_EQ(w.sent("Location"), "/parser");
}

TEST_F(MiddlewareTest, ErrorLogKeepsNewestHundred) {
  auto s = make({});
  // Records made while the log is off are dropped, not kept for later.
  s->services().errorLog.record("/x", "GET", "ignored while off");
  EXPECT_TRUE(s->services().errorLog.entries().empty());
  s->services().errorLog.on = true;
  // 101 entries go into a log of 100. e1 is dropped, so the oldest entry kept is e2, which carries
  // the query given only for i == 2.
  for (int i = 1; i <= 101; ++i) s->services().errorLog.record("/x", "GET", "e" + std::to_string(i), i == 2 ? "SELECT 1" : "");
  s->services().errorLog.record("/x", "GET", "");  // empty messages are not recorded
  auto entries = s->services().errorLog.entries();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries.front().Error, "e2");
  EXPECT_EQ(entries.front().Query, "SELECT 1");
  EXPECT_EQ(entries.back().Error, "e101");
  std::string json;
  JsonWriter jw(json);
  // The last entry has an empty query, so its JSON leaves the query key out; the entry starts with
  // its time.
  writeErrorEntry(jw, entries.back());
  EXPECT_EQ(json.find("\"query\""), std::string::npos);
  EXPECT_EQ(json.rfind("{\"time\":\"", 0), 0u);
}

TEST_F(MiddlewareTest, ConstructionDefaults) {
  Config cfg;
  // A zero login rate falls back to 10 per minute: a bucket capacity of 10 and a refill of 10/60
  // per second.
  cfg.LoginRatePerMinute = 0;
  auto s = make(cfg);
  EXPECT_DOUBLE_EQ(s->access().limiterCapacity(), 10);
  EXPECT_DOUBLE_EQ(s->access().limiterRate(), 10.0 / 60);
  // BackupDir defaults to the data directory plus /backups and is created during construction.
  EXPECT_EQ(s->config().BackupDir, dir.path().string() + "/backups");
  EXPECT_TRUE(std::filesystem::is_directory(s->config().BackupDir));
  EXPECT_TRUE(s->access().passwordHash().empty());
  EXPECT_FALSE(s->services().errorLog.on.load());
  EXPECT_FALSE(s->accessLogEnabled.load());
  EXPECT_FALSE(s->access().multiUser());

  Config fast;
  // 600 per minute is a refill of 10 per second.
  fast.LoginRatePerMinute = 600;
  EXPECT_DOUBLE_EQ(make(fast)->access().limiterRate(), 10);
}

TEST_F(MiddlewareTest, UserFileMeansMultiUserMode) {
  // The file's content is not parsed at construction. Its presence alone turns on multi-user mode,
  // which ends local admission without a password.
  std::ofstream(dir.file("users.json")) << "not even json";
  auto s = make({});
  EXPECT_TRUE(s->access().multiUser());
  // No password, local, but accounts exist: a session is required.
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/probe")).status(), 401);
}

TEST_F(MiddlewareTest, RemoteAwareForwardsRegisteredNames) {
  // Registry with the single entry sales.kvx, whose remote name is s.kvx; proxyToRemote writes the
  // remote name and the parameter name rather than forwarding.
  struct FakeRemotes : RemoteDatabases {
    static RemoteDB sales() { return RemoteDB{"sales.kvx", "http://other:8080", "s.kvx", ""}; }
    std::optional<RemoteDB> Get(std::string_view name) const override {
      if (name == "sales.kvx") return sales();
      return std::nullopt;
    }
    std::vector<RemoteDB> All() const override { return {sales()}; }
    Status remove(std::string_view) override { return {}; }
    Result<std::string> activate(const RemoteDB&) override { return std::string("{}"); }
    void proxyToRemote(http::Response& w, http::Request&, std::string_view param, const RemoteDB& db) override {
      (void)w.write("forwarded " + db.RemoteName + " param=" + std::string(param));
    }
  };
  auto s = make({}, {[](Router& mux, Api& api) {
    mux.handle("/api/tables", api.auth(api.remoteAwareParam("db", [](http::Request&, http::Response& w) {
      (void)w.write("local");
    })));
    mux.handle("/api/dbinfo", api.auth(api.remoteAware([](http::Request&, http::Response& w) {
      (void)w.write("local");
    })));
  }});
  // The registry is swapped in after construction.
  s->api().remoteDBs = std::make_shared<FakeRemotes>();
  // remoteAwareParam forwards when the db parameter names a registered entry exactly; "sales"
  // without the extension stays local.
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/tables?db=sales.kvx")).body, "forwarded s.kvx param=db");
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/tables?db=sales")).body, "local");
  // Without a parameter, the current database decides; sales.kvx is not current yet, so the call
  // stays local.
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/dbinfo")).body, "local");
  ASSERT_TRUE(s->services().pool.open("sales", true).has_value());
  // Opening "sales" makes sales.kvx current, so both wrappers now forward. The parameter name
  // passed on is empty for remoteAware and "db" for remoteAwareParam.
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/dbinfo")).body, "forwarded s.kvx param=");
  EXPECT_EQ(serve(*s, makeRequest("GET", "/api/tables")).body, "forwarded s.kvx param=db");
}

}  // namespace
}  // namespace korvex
