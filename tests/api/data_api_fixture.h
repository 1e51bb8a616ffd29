// A server over a temporary data folder for the database, table and row endpoints: form and JSON
// requests, a role gate that reads the caller's role from a test header, and a registry of remote
// databases that records what is asked of it.
#pragma once

#include <fstream>
#include <sstream>

#include "engine/database.h"
#include "net/http/replies.h"
#include "support/row_fixtures.h"
#include "support/server_fixture.h"

namespace korvex::testing {

// Remote databases held in memory; activation answers a fixed statistics object.
class FakeRemoteDatabases : public RemoteDatabases {
 public:
  std::optional<RemoteDB> Get(std::string_view name) const override {
    for (const RemoteDB& db : dbs) {
      if (db.Name == name) return db;
    }
    return std::nullopt;
  }
  std::vector<RemoteDB> All() const override { return dbs; }
  Status remove(std::string_view name) override {
    removed.emplace_back(name);
    std::erase_if(dbs, [&](const RemoteDB& db) { return db.Name == name; });
    return {};
  }
  Result<std::string> activate(const RemoteDB& db) override {
    if (db.BaseURL.empty()) return fail(Error("connection refused"));
    return std::string(R"({"filename":")" + db.RemoteName + R"("})");
  }
  void proxyToRemote(http::Response& w, http::Request&, std::string_view, const RemoteDB& db) override {
    (void)w.write("forwarded to " + db.Name);
  }

  std::vector<RemoteDB> dbs;
  std::vector<std::string> removed;
};

class DataApiTest : public ServerTest {
 protected:
  std::shared_ptr<Database> open(std::string_view name, bool current = true) {
    auto db = s->services().pool.open(name, current);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? *db : nullptr;
  }

  static http::Request form(std::string method, std::string target, std::string body) {
    http::Request r = makeRequest(std::move(method), std::move(target));
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
    r.contentLength = static_cast<int64_t>(body.size());
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }
  static http::Request json(std::string target, std::string body) {
    http::Request r = makeRequest("POST", std::move(target));
    r.header.set("Content-Type", "application/json");
    r.contentLength = static_cast<int64_t>(body.size());
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }
  static http::Request as(http::Request r, std::string_view role) {
    r.header.set("X-Test-Role", role);
    return r;
  }

  // "admin" and "ddl" need the admin role, "write" the write or admin role, "read" any role.
  void gateRolesByHeader() {
    s->access().roleGate = [](http::Response& w, http::Request& r, std::string_view need) {
      const std::string_view role = r.header.get("X-Test-Role");
      const bool ok = role == "admin" || need == "read" || (need == "write" && role == "write");
      if (!ok) writeErr(w, 403, "forbidden: needs " + std::string(need));
      return ok;
    };
  }

  FakeRemoteDatabases& installRemotes() {
    auto remotes = std::make_shared<FakeRemoteDatabases>();
    s->api().remoteDBs = remotes;
    return *remotes;
  }

  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The bytes of a closed database file holding table `t` with the given ids.
  std::string databaseBytes(const std::string& scratchName, std::initializer_list<int> ids) {
    const std::string path = (dir.path() / "scratch" / scratchName).string();
    std::filesystem::create_directories(dir.path() / "scratch");
    auto db = Database::OpenDatabase(path);
    EXPECT_TRUE(db.has_value());
    EXPECT_TRUE((*db)->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
    for (int id : ids) EXPECT_TRUE((*db)->Insert("t", makeRow({{"id", id}})).has_value());
    EXPECT_TRUE((*db)->Checkpoint().has_value());
    EXPECT_TRUE((*db)->Close().has_value());
    return readFile(path);
  }
};

}  // namespace korvex::testing
