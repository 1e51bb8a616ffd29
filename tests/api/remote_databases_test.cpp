// Remote databases against a second server on the loopback interface: linking one, reading and
// writing the peer's database through forwarded queries, how a request is forwarded (query,
// headers, body, a refused token answered by one new login), the gates applied before anything
// is sent, the sealed password in the registry file, and the refusals of the add endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/json.hpp>

#include "api/remote_databases.h"
#include "base/json_read.h"
#include "base/random_id.h"
#include "net/http/http_server.h"
#include "net/http/replies.h"
#include "support/recording_response.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::makeRequest;
using testing::RecordingResponse;

// This is the only password the peer's login route accepts. Tests also search the registry file
// for it to show it is not stored in the clear.
constexpr std::string_view kPeerPassword = "peer-secret-pw";

// Reads the whole file; a file that cannot be opened yields an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the peer's stand-in routes saw.
struct PeerLog {
  // The counters are atomic because the peer's handlers run on the serving thread while the test
  // thread reads them.
  std::atomic<int> logins{0};
  // Each refusal decrements it, so setting 2 refuses the next two echo requests.
  std::atomic<int> refuseNext{0};  // answers of /api/echo to refuse with 401
  std::mutex mu;
  std::vector<std::string> echoed;  // guarded by mu
};

// The peer's login and info routes as a peer in single-password mode answers them; /api/echo
// describes the request it got.
RouteGroup peerRoutes(PeerLog& log) {
  // The handlers capture log by reference, so log must outlive the peer. The fixture declares log
  // before peer, so it is destroyed after it.
  return [&log](Router& mux, Api& api) {
    // Login sits outside api.auth and counts every attempt, failed ones included, before it checks
    // the body.
    mux.handle("/api/auth/login", [&log, &api](http::Request& r, http::Response& w) {
      ++log.logins;
      auto body = parseJson(*r.readAll());
      const auto* password = body && body->is_object() ? body->as_object().if_contains("password") : nullptr;
      // A body that is not JSON or not an object, and a missing, non-string or wrong password, all
      // get the same 401 "invalid credentials". AddRefusals shows the link passing that text on.
      if (password == nullptr || !password->is_string() || password->get_string() != kPeerPassword) {
        w.header().set("Content-Type", "application/json");
        w.writeHeader(401);
        jsonResp(w, false, nullptr, "invalid credentials", "");
        return;
      }
      // The fresh random token is added to the peer's sessions, so requests that carry it pass
      // api.auth.
      Session session{randomHex(32), std::chrono::system_clock::now(), false, nullptr};
      const std::string token = session.token;
      api.access.addSession(std::move(session));
      jsonResp(w, true, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("token");
        jw.string(token);
        jw.endObject();
      }, "", "");
    });
    // Reports the current database's name and table count, or -1 when none is open; the add answer
    // in ReadsAndWritesThePeersDatabase shows these fields.
    mux.handle("/api/dbinfo", api.auth([&api](http::Request&, http::Response& w) {
      DatabaseHandle current = api.services.pool.current();
      jsonResp(w, true, [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("table_count");
        jw.int64(current.db ? static_cast<int64_t>(current.db->ListTables().size()) : -1);
        jw.key("filename");
        jw.string(current.name);
        jw.endObject();
      }, "", "");
    }));
    // The route sits behind api.auth, so a forwarded request without a valid peer token never
    // reaches it.
    mux.handle("/api/echo", api.auth([&log](http::Request& r, http::Response& w) {
      // While refuseNext is positive the route answers 401 with a plain body, which drives the
      // link's login-again path.
      if (log.refuseNext > 0) {
        --log.refuseNext;
        w.writeHeader(401);
        (void)w.write("refused");
        return;
      }
      // Records the method, path, raw query, the headers the local request carried and the body,
      // so the test sees exactly what was forwarded.
      std::string seen = r.method + " " + r.path + "?" + r.rawQuery + " type=" + std::string(r.header.get("Content-Type")) +
                         " cookie=" + std::string(r.header.get("Cookie")) + " xtoken=" + std::string(r.header.get("X-Token")) +
                         " flavor=" + std::string(r.header.get("X-SQL-Flavor")) + " body=" + *r.readAll();
      {
        std::lock_guard lock(log.mu);
        log.echoed.push_back(seen);
      }
      // Three headers are set to show which ones come back: Content-Type and Content-Disposition
      // are relayed, X-Other is not, and the 202 status is.
      w.header().set("Content-Type", "text/plain");
      w.header().set("Content-Disposition", "attachment; filename=\"x.txt\"");
      w.header().set("X-Other", "not relayed");
      w.writeHeader(202);
      (void)w.write(seen);
    }));
  };
}

// A local route that forwards like the data routes do, and answers "local" otherwise.
RouteGroup localEcho() {
  return [](Router& mux, Api& api) {
    mux.handle("/api/echo", api.auth(api.remoteAwareParam("db", [](http::Request&, http::Response& w) {
      (void)w.write("local");
    })));
  };
}

// Two servers run here. The peer answers on a real loopback listener; the local server is called
// in-process through ServeHTTP. Each has its own data directory under dir.
class RemoteDatabasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config peerCfg;
    peerCfg.DataDir = dir.file("peer");
    peerCfg.Password = std::string(kPeerPassword);
    // The peer has a Password, so its api.auth needs a login token.
    auto madePeer = Server::NewServer(std::move(peerCfg), {peerRoutes(log)});
    ASSERT_TRUE(madePeer.has_value());
    peer = std::move(*madePeer);
    peerHttp = std::make_unique<http::HttpServer>([this](http::Request& r, http::Response& w) { peer->ServeHTTP(r, w); },
                                                  http::ServerOptions{});
    // Port 0 takes any free port, and peerURL is built from the address actually bound.
    ASSERT_TRUE(peerHttp->listen("127.0.0.1:0").has_value());
    peerURL = "http://" + peerHttp->localAddress();
    // serve blocks until shutdown, so it runs on its own thread until TearDown.
    serving = std::thread([this] { (void)peerHttp->serve(); });
    startLocal();
  }
  // Teardown order: the local server goes first, then the listener is shut down and its thread
  // joined, and only then are the peer's databases closed.
  void TearDown() override {
    stopLocal();
    (void)peerHttp->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    serving.join();
    peer->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
  // Kept separate so a test can restart the local server over the same data directory and reload
  // its registry.
  void startLocal() {
    Config cfg;
    cfg.DataDir = dir.file("local");
    auto made = Server::NewServer(std::move(cfg), {localEcho()});
    ASSERT_TRUE(made.has_value());
    local = std::move(*made);
  }
  void stopLocal() {
    // local may already be null after a test stopped it. Its pool is closed with a deadline before
    // the server is dropped.
    if (local) local->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    local.reset();
  }

  RecordingResponse serve(http::Request r) {
    RecordingResponse w;
    local->ServeHTTP(r, w);
    return w;
  }
  // Posts a form to the add endpoint; AddRefusals shows a GET is refused with 405.
  RecordingResponse add(const std::string& form) {
    auto r = makeRequest("POST", "/api/remotedb/add");
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::make_unique<http::StringBody>(form);
    return serve(std::move(r));
  }
  RecordingResponse query(const std::string& target, const std::string& sql) {
    auto r = makeRequest("POST", target);
    r.header.set("Content-Type", "application/json");
    std::string body;
    JsonWriter jw(body);
    jw.beginObject();
    jw.key("sql");
    jw.string(sql);
    jw.endObject();
    r.body = std::make_unique<http::StringBody>(body);
    return serve(std::move(r));
  }
  // The two trailing slashes on base_url are stored as given, as ThePasswordIsSealedInTheRegistry
  // checks. name far is registered as far.kvx, and remote_name shop as shop.kvx on the peer.
  std::string linkForm() const { return "base_url=" + peerURL + "//&name=far&remote_name=shop&password=" + std::string(kPeerPassword); }

  testing::TempDir dir;
  PeerLog log;
  std::unique_ptr<Server> peer;
  std::unique_ptr<http::HttpServer> peerHttp;
  std::thread serving;
  std::string peerURL;
  std::unique_ptr<Server> local;
};

TEST_F(RemoteDatabasesTest, ReadsAndWritesThePeersDatabase) {
  RecordingResponse added = add(linkForm());
  // Linking opens shop.kvx on the peer, which has no tables yet, and makes far.kvx current locally
  // with no local Database object behind it.
  EXPECT_EQ(added.body, "{\"success\":true,\"data\":{\"filename\":\"shop.kvx\",\"table_count\":0}}\n");
  EXPECT_EQ(local->services().pool.current().name, "far.kvx");
  EXPECT_EQ(local->services().pool.current().db, nullptr);

  // Without a db parameter the current (remote) database is used; with one, its full local name.
  EXPECT_EQ(query("/api/query", "CREATE TABLE items (id INT PRIMARY KEY, name TEXT)").body.find("\"success\":true"), 1u);
  EXPECT_EQ(query("/api/query?db=far.kvx", "INSERT INTO items VALUES (1, 'lamp')").body.find("\"success\":true"), 1u);
  // With two db values, the first one, far.kvx, picks the database.
  RecordingResponse rows = query("/api/query?db=far.kvx&db=other", "SELECT name FROM items");
  EXPECT_NE(rows.body.find("\"rows\":[[\"lamp\"]]"), std::string::npos) << rows.body;

  std::shared_ptr<Database> onPeer = peer->services().pool.find("shop.kvx");
  ASSERT_NE(onPeer, nullptr);
  EXPECT_EQ(onPeer->TableRowCount("items"), 1);
  // Neither name creates a local file, so all the data lives on the peer.
  EXPECT_FALSE(fs::exists(dir.file("local") + "/far.kvx"));
  EXPECT_FALSE(fs::exists(dir.file("local") + "/shop.kvx"));

  // Only the full local name reaches the remote database.
  EXPECT_EQ(query("/api/query?db=far", "SELECT 1").body,
            "{\"success\":false,\"error\":\"database not open: far.kvx (call /api/opendb first or pass an open db "
            "name)\"}\n");
  EXPECT_EQ(log.logins.load(), 1);  // one login served every request
}

TEST_F(RemoteDatabasesTest, ForwardsTheRequestAsReceivedAndLogsInAgainOnce) {
  ASSERT_EQ(add(linkForm()).body.find("\"success\":true"), 1u);
  auto r = makeRequest("PUT", "/api/echo?z=last&db=far.kvx&a=1&a=0&db=x&q=a%20b");
  r.header.set("Content-Type", "text/csv");
  r.header.set("Cookie", "kvx_token=local-cookie");
  r.header.set("X-Token", "local-token");
  r.header.set("X-SQL-Flavor", "mysql");
  // The length 6 keeps every byte, including 0xff, which is not valid UTF-8.
  r.body = std::make_unique<http::StringBody>(std::string("a,b\n\x01\xff", 6));
  // One refusal makes the first forward fail with 401. The link logs in again and retries, so the
  // client sees 202 and logins reaches 2.
  log.refuseNext = 1;
  RecordingResponse w = serve(std::move(r));
  EXPECT_EQ(w.status(), 202);
  EXPECT_EQ(w.sent("Content-Type"), "text/plain");
  EXPECT_EQ(w.sent("Content-Disposition"), "attachment; filename=\"x.txt\"");
  EXPECT_EQ(w.sent("X-Other"), "");
  // db is replaced by the remote name, the later db=x is dropped, and the parameters are sorted
  // and re-encoded, %20 becoming +. Cookie, X-Token and X-SQL-Flavor are not passed on, but
  // Content-Type and the binary body arrive unchanged.
  EXPECT_EQ(w.body, "PUT /api/echo?a=1&a=0&db=shop.kvx&q=a+b&z=last type=text/csv cookie= xtoken= flavor= body=" +
                        std::string("a,b\n\x01\xff", 6));
  EXPECT_EQ(log.logins.load(), 2);  // the refused token was replaced once

  // A second refusal after the new login is the answer.
  log.refuseNext = 2;
  // Two refusals: the first causes one new login, and the retry's 401 is relayed as is with no
  // third try, so logins ends at 3.
  w = serve(makeRequest("GET", "/api/echo"));
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body, "refused");
  EXPECT_EQ(log.logins.load(), 3);
}

TEST_F(RemoteDatabasesTest, GatesDecideBeforeAnythingIsSent) {
  ASSERT_EQ(add(linkForm()).body.find("\"success\":true"), 1u);
  ASSERT_EQ(query("/api/query", "CREATE TABLE items (id INT PRIMARY KEY)").body.find("\"success\":true"), 1u);
  std::vector<std::string> asked;
  // The gate records each role asked for and allows only read. Every query is asked read first,
  // then the role its statement needs: write for the INSERT behind a comment, admin for DROP.
  local->access().roleGate = [&asked](http::Response& w, http::Request&, std::string_view role) {
    asked.emplace_back(role);
    if (role == "read") return true;
    writeErr(w, 403, "forbidden: requires role " + std::string(role));
    return false;
  };
  EXPECT_EQ(query("/api/query", "/* c */ INSERT INTO items VALUES (1)").status(), 403);
  EXPECT_EQ(query("/api/query", "DROP TABLE items").status(), 403);
  // Neither refused statement reached the peer.
  EXPECT_EQ(peer->services().pool.find("shop.kvx")->TableRowCount("items"), 0);
  EXPECT_EQ(query("/api/query", "SELECT * FROM items").body.find("\"success\":true"), 1u);
  EXPECT_EQ(asked, (std::vector<std::string>{"read", "write", "read", "admin", "read"}));

  // dbGate refuses the far.kvx key, and writeErr's answer has the ok/error shape.
  local->access().dbGate = [](http::Response& w, http::Request&, std::string_view key) {
    if (key != "far.kvx") return true;
    writeErr(w, 403, "no access");
    return false;
  };
  EXPECT_EQ(query("/api/query", "SELECT * FROM items").body, "{\"error\":\"no access\",\"ok\":false}\n");
}

TEST_F(RemoteDatabasesTest, ThePasswordIsSealedInTheRegistry) {
  ASSERT_EQ(add(linkForm()).body.find("\"success\":true"), 1u);
  const std::string file = readText(dir.file("local") + "/remote_dbs.json");
  EXPECT_EQ(file.find(kPeerPassword), std::string::npos);
  // The stored password carries the enc:v1: prefix in place of the plain text.
  EXPECT_NE(file.find("\"password\": \"enc:v1:"), std::string::npos);
  EXPECT_NE(file.find("\"base_url\": \"" + peerURL + "//\""), std::string::npos);

  // After a restart the sealed password still logs in.
  stopLocal();
  startLocal();
  // After the restart the reloaded link gives back the plain password, and a forwarded query logs
  // in with it.
  ASSERT_TRUE(local->api().remoteDBs->Get("far.kvx").has_value());
  EXPECT_EQ(local->api().remoteDBs->Get("far.kvx")->Password, kPeerPassword);
  EXPECT_EQ(query("/api/query?db=far.kvx", "SELECT 1 AS one").body.find("\"success\":true"), 1u);

  // A file from before sealing, with the password in the clear, loads and is sealed when next saved.
  stopLocal();
  // A hand-written registry with a plain password loads as it is. The next add rewrites the whole
  // file, and the later check finds no plain password anywhere in it, old.kvx's entry included.
  std::ofstream(dir.file("local") + "/remote_dbs.json")
      << "{\"databases\":{\"old.kvx\":{\"name\":\"old.kvx\",\"base_url\":\"" + peerURL +
             "\",\"remote_name\":\"shop.kvx\",\"password\":\"" + std::string(kPeerPassword) + "\"}}}";
  startLocal();
  EXPECT_EQ(local->api().remoteDBs->Get("old.kvx")->Password, kPeerPassword);
  ASSERT_EQ(add(linkForm()).body.find("\"success\":true"), 1u);
  EXPECT_EQ(readText(dir.file("local") + "/remote_dbs.json").find(kPeerPassword), std::string::npos);
}

TEST_F(RemoteDatabasesTest, ALinkSetAgainLogsInAfresh) {
  ASSERT_EQ(add(linkForm()).body.find("\"success\":true"), 1u);
  EXPECT_EQ(query("/api/query", "CREATE TABLE a (id INT PRIMARY KEY)").body.find("\"success\":true"), 1u);
  EXPECT_EQ(log.logins.load(), 1);
  // The same local name now points at another database of the peer.
  ASSERT_EQ(add("base_url=" + peerURL + "&name=far&remote_name=depot&password=" + std::string(kPeerPassword))
                .body.find("\"success\":true"),
            1u);
  EXPECT_EQ(log.logins.load(), 2);
  EXPECT_EQ(query("/api/query", "CREATE TABLE b (id INT PRIMARY KEY)").body.find("\"success\":true"), 1u);
  ASSERT_NE(peer->services().pool.find("depot.kvx"), nullptr);
  EXPECT_EQ(peer->services().pool.find("depot.kvx")->ListTables().size(), 1u);

  // Removing the link drops its connection and its place as the current database.
  ASSERT_TRUE(local->api().remoteDBs->remove("far.kvx").has_value());
  EXPECT_EQ(local->services().pool.current().name, "");
  EXPECT_FALSE(local->api().remoteDBs->Get("far.kvx").has_value());
}

TEST_F(RemoteDatabasesTest, AddRefusals) {
  // A local file mine.kvx makes name=mine collide with an existing local database.
  fs::create_directories(dir.file("local"));
  std::ofstream(dir.file("local") + "/mine.kvx") << "x";
  const std::string pw = "&password=" + std::string(kPeerPassword);
  // The forms cover an empty base_url, an upper-case HTTP scheme and ftp, plain http to a
  // non-local host, a missing remote name, malformed names, a local collision and a wrong
  // password. Only the last form sends a password, and each error text is matched whole.
  const std::pair<std::string, std::string> cases[] = {
      {"base_url=%20", "укажите адрес удалённого сервера"},
      {"base_url=HTTP://127.0.0.1:1&name=x", "адрес должен начинаться с http:// или https://"},
      {"base_url=ftp://127.0.0.1&name=x", "адрес должен начинаться с http:// или https://"},
      {"base_url=http://db.example.com&name=x",
       "пароль передаётся только по https:// — адрес http:// допустим лишь для сервера на этой же машине "
       "(127.0.0.1, ::1, localhost)"},
      {"base_url=" + peerURL, "укажите имя базы на удалённом сервере"},
      {"base_url=" + peerURL + "&remote_name=a/b", "некорректное имя базы на удалённом сервере: name may not contain '/' or '\\\\\\\\'"},
      {"base_url=" + peerURL + "&remote_name=ok&name=bad%20name",
       "некорректное имя базы: name contains disallowed character ' '"},
      {"base_url=" + peerURL + "&name=mine", "база с таким именем уже существует локально — укажите другое имя"},
      {"base_url=" + peerURL + "&name=shop&password=wrong", "не удалось подключиться: invalid credentials"},
  };
  for (const auto& [form, error] : cases) {
    EXPECT_EQ(add(form).body, "{\"success\":false,\"error\":\"" + error + "\"}\n") << form;
  }
  // Nothing listens on port 1 of the loopback address, so connecting fails; only the prefix of the
  // text is matched.
  EXPECT_TRUE(add("base_url=http://127.0.0.1:1&name=x" + pw)
                  .body.starts_with("{\"success\":false,\"error\":\"не удалось подключиться: сервер недоступен: "));
  // A GET never links: any page could send one with the browser's credentials.
  EXPECT_EQ(serve(makeRequest("GET", "/api/remotedb/add?base_url=" + peerURL + "&name=x" + pw)).status(), 405);
  EXPECT_EQ(log.logins.load(), 1);  // only the wrong password above reached the peer
  // No refused add leaves a link behind or changes the current database.
  EXPECT_TRUE(local->api().remoteDBs->All().empty());
  EXPECT_EQ(local->services().pool.current().name, "");
}

// The first value of param becomes the remote name and later values of it are dropped; the
// parameters are sorted by key and re-encoded. %2F and %26 stay encoded, and an empty param only
// re-encodes.
TEST(RemoteForwardQueryTest, ReplacesTheParameterAndEncodesInStandardForm) {
  const struct {
    std::string raw, param, out;
  } cases[] = {
      {"", "db", ""},
      {"db=local.kvx", "db", "db=remote.kvx"},
      {"db=local.kvx&db=x&b=2&a=1", "db", "a=1&b=2&db=remote.kvx"},
      {"db=&db=x", "db", "db=&db=x"},  // an empty first value is left alone
      {"x=a%20b&y=%2F%26", "", "x=a+b&y=%2F%26"},
      {"name=local.kvx", "name", "name=remote.kvx"},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteForwardQuery(c.raw, c.param, "remote.kvx"), c.out) << c.raw;
}

// Every request asks whether any link is registered before it looks its database up: the answer
// must follow every change and every load of the registry.
TEST(RemoteStoreTest, EmptinessFollowsEveryChange) {
  testing::TempDir dir;
  // A store's emptiness follows its own loads and changes, not the file: reread reports empty
  // until it loads.
  RemoteStore store(dir.file("remote_dbs.json"), dir.file("secrets.key"));
  ASSERT_TRUE(store.load().has_value());
  EXPECT_TRUE(store.empty());
  ASSERT_TRUE(store.Set(RemoteDB{"sales.kvx", "http://127.0.0.1:1", "s.kvx", "pw"}).has_value());
  EXPECT_FALSE(store.empty());

  RemoteStore reread(dir.file("remote_dbs.json"), dir.file("secrets.key"));
  EXPECT_TRUE(reread.empty());
  ASSERT_TRUE(reread.load().has_value());
  EXPECT_FALSE(reread.empty());

  ASSERT_TRUE(store.Delete("sales.kvx").has_value());
  EXPECT_TRUE(store.empty());
  ASSERT_TRUE(store.Set(RemoteDB{"a.kvx", "http://127.0.0.1:1", "a.kvx", "pw"}).has_value());
  // resetEmpty(true) overrides the flag even though a.kvx is still set.
  store.resetEmpty(true);
  EXPECT_TRUE(store.empty());
}

TEST(PeerAddressTest, PlainHttpOnlyToThisMachine) {
  const std::pair<std::string, bool> cases[] = {
      {"https://db.example.com", true}, {"http://127.0.0.1:8080", true}, {"http://127.9.9.9", true},
      {"http://[::1]:80/", true},       {"http://localhost:1", true},   {"http://LOCALHOST", true},
      {"http://10.0.0.1", false},       {"http://db.example.com", false}, {"http://127.0.0.1.example.com", false},
      {"http://user@evil.example/127.0.0.1", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(checkPeerAddress(url).has_value(), ok) << url;
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A peer that answers login, open and info as each case says, to check what the link makes of
// answers that are not what a healthy peer sends.
TEST(RemotePeerAnswersTest, EachUnexpectedAnswerHasItsText) {
  struct Answers {
    std::string login, open, info;
  };
  // This login answer carries a token, for cases that test a later step.
  const std::string ok = "{\"success\":true,\"data\":{\"token\":\"t1\"}}";
  const std::string html = "<html><body>proxy error</body></html>";
  // Each case answers login, then open, then info, and empty answers are never reached because an
  // earlier step failed. Login without data.token, or with success false and no error, gives a
  // fixed text; the peer's own error is passed on when present. HTML gives the parse error with <
  // escaped.
  const struct {
    Answers answers;
    std::string error;
  } cases[] = {
      {{"{\"success\":true,\"data\":{}}", "", ""}, "не удалось войти (проверьте пароль)"},
      {{"{\"success\":false}", "", ""}, "не удалось войти (проверьте пароль)"},
      {{"{\"success\":false,\"error\":\"nope\"}", "", ""}, "nope"},
      {{html, "", ""}, "некорректный ответ сервера: invalid character '\\u003c' at offset 0"},
      {{ok, html, ""}, "не удалось открыть базу \\\"shop.kvx\\\" на удалённом сервере"},
      {{ok, "{\"success\":false,\"error\":\"remote access disabled\"}", ""}, "remote access disabled"},
      {{ok, "{\"success\":true}", "{\"success\":false}"}, "не удалось получить информацию о базе"},
      {{ok, "{\"success\":true}", html}, "некорректный ответ сервера: invalid character '\\u003c' at offset 0"},
  };
  testing::TempDir dir;
  Answers current;
  std::mutex mu;
  // One handler serves every path. mu guards current, which the loop swaps between cases while the
  // serving thread reads it.
  http::HttpServer peer(
      [&](http::Request& r, http::Response& w) {
        std::lock_guard lock(mu);
        (void)r.readAll();
        // Any other path, dbinfo included, gets the info answer.
        const std::string& body = r.path == "/api/auth/login" ? current.login : r.path == "/api/opendb" ? current.open : current.info;
        (void)w.write(body);
      },
      http::ServerOptions{});
  ASSERT_TRUE(peer.listen("127.0.0.1:0").has_value());
  std::thread serving([&] { (void)peer.serve(); });
  Config cfg;
  cfg.DataDir = dir.file("local");
  auto local = Server::NewServer(std::move(cfg));
  ASSERT_TRUE(local.has_value());
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      current = c.answers;
    }
    auto r = makeRequest("POST", "/api/remotedb/add");
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
    // No remote_name is sent, and the open failure names shop.kvx, so the name given is used on
    // the peer too.
    r.body = std::make_unique<http::StringBody>("base_url=http://" + peer.localAddress() + "&name=shop&password=pw");
    RecordingResponse w;
    (*local)->ServeHTTP(r, w);
    EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"не удалось подключиться: " + c.error + "\"}\n") << c.answers.login;
  }
  // None of the failed adds registered a link.
  EXPECT_TRUE((*local)->api().remoteDBs->All().empty());
  (void)peer.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  serving.join();
}

}  // namespace
}  // namespace korvex
