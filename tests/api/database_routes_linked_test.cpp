// The database endpoints over the real registry of databases linked by path and the real tenant
// store.
#include <gtest/gtest.h>

#include "api/database_handlers.h"
#include "data_api_fixture.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::makeRequest;
using testing::TempDir;

// Assigns s a server over the fixture's data folder with linking allowed only for files under the
// outside temporary folder.
class DatabaseRoutesLinkedTest : public testing::DataApiTest {
 protected:
  // Linking is on for files under `outside`.
  void SetUp() override {
    Config cfg;
    cfg.DataDir = dir.path().string();
    cfg.LinkRoots = {outside.path().string()};
    auto made = Server::NewServer(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
  }
  // A request carrying the session of an account with `role`.
  http::Request asUser(http::Request r, const std::string& name, const std::string& role) {
    // Sessions carry the user store's own record of the account.
    if (!s->access().users.find(name)) EXPECT_TRUE(s->access().users.add(User{name, role, {"*"}}).has_value());
    // Each account gets a token derived from its name, sent in the X-Token header.
    const std::string token = name + "-token";
    s->access().addSession(Session{token, std::chrono::system_clock::now(), false, s->access().users.find(name)});
    r.header.set("X-Token", token);
    return r;
  }

  TempDir outside;
};

TEST_F(DatabaseRoutesLinkedTest, LinkedDatabasesAreListedOpenedAndUnlinkedButKeepTheirFiles) {
  // A real database file with one table, closed so its bytes are on disk before it is linked.
  const std::string file = outside.file("ext.kvx");
  {
    auto db = Database::OpenDatabase(file);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((*db)->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
    ASSERT_TRUE((*db)->Close().has_value());
  }
  // ext.kvx links to a file that exists; gone.kvx links to a path under the link root where no
  // file exists.
  ASSERT_TRUE(s->services().linked.Set("ext.kvx", file).has_value());
  ASSERT_TRUE(s->services().linked.Set("gone.kvx", outside.file("gone.kvx")).has_value());

  auto w = serve(makeRequest("GET", "/api/databases"));
  // A linked file is listed with its size text, external true and its full path, and is neither
  // pooled nor active because nothing has opened it yet.
  EXPECT_NE(w.body.find("{\"name\":\"ext.kvx\",\"size\":\"" +
                        listingSizeText(static_cast<int64_t>(fs::file_size(file))) +
                        "\",\"active\":false,\"pooled\":false,\"external\":true,\"path\":\"" + file + "\"}"),
            std::string::npos)
      << w.body;
  // A missing linked file still appears in the listing, with a fixed size text in place of a size.
  EXPECT_NE(w.body.find("{\"name\":\"gone.kvx\",\"size\":\"недоступен\""), std::string::npos) << w.body;

  // A linked file exists: opening it needs no right to create, and opens the linked file.
  gateRolesByHeader();
  // The form name ext gains the extension and resolves through the link, so a reader's open reply
  // names the outside path.
  w = serve(as(form("POST", "/api/opendb", "name=ext"), "read"));
  EXPECT_NE(w.body.find("\"path\":\"" + file + "\""), std::string::npos) << w.body;
  // A linked name whose file is gone would be created outside the data folder: refused.
  w = serve(as(form("POST", "/api/opendb", "name=gone"), "read"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"database not found\"}\n");
  EXPECT_FALSE(fs::exists(outside.file("gone.kvx")));

  // Deleting a linked name under the admin role only drops the link: the outside file survives,
  // the link registry forgets the name and the pool holds no instance.
  w = serve(as(form("POST", "/api/deletedb", "name=ext"), "admin"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"database unlinked: ext.kvx\"}\n");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_FALSE(s->services().linked.Get("ext.kvx"));
  EXPECT_EQ(s->services().pool.find("ext.kvx"), nullptr);
}

// ext.kvx is linked to an empty database outside the data folder, then a two-row database is
// uploaded under that same name.
TEST_F(DatabaseRoutesLinkedTest, UploadUnderALinkedNameWritesTheDataFolderFile) {
  const std::string file = outside.file("ext.kvx");
  {
    auto db = Database::OpenDatabase(file);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE((*db)->Close().has_value());
  }
  ASSERT_TRUE(s->services().linked.Set("ext.kvx", file).has_value());
  const std::string bytes = databaseBytes("up.kvx", {1, 2});
  const std::string body = "--B\r\nContent-Disposition: form-data; name=\"dbfile\"; filename=\"ext.kvx\"\r\n\r\n" +
                           bytes + "\r\n--B--\r\n";
  http::Request r = makeRequest("POST", "/api/upload");
  r.header.set("Content-Type", "multipart/form-data; boundary=B");
  r.body = std::make_unique<http::StringBody>(body);
  auto w = serve(std::move(r));
  EXPECT_NE(w.body.find("\"path\":\"" + file + "\""), std::string::npos) << w.body;  // the linked file opens
  // The uploaded bytes are written to the data folder's own ext.kvx, not through the link.
  EXPECT_EQ(readFile(dir.path() / "ext.kvx"), bytes);
}

TEST_F(DatabaseRoutesLinkedTest, TenantsFilterTheListingForAccountsThatAreNotAdmins) {
  open("a");
  open("b", false);
  open("c", false);
  // t1 lists wanda and t2 lists other in the same argument; a.kvx is then claimed by t1, b.kvx by
  // t2 and c.kvx by no tenant.
  ASSERT_TRUE(s->access().tenants.Upsert("t1", "One", {}, {"wanda"}, {}, "").has_value());
  ASSERT_TRUE(s->access().tenants.Upsert("t2", "Two", {}, {"other"}, {}, "").has_value());
  ASSERT_TRUE(s->access().tenants.ClaimDB("t1", "a.kvx").has_value());
  ASSERT_TRUE(s->access().tenants.ClaimDB("t2", "b.kvx").has_value());
  // Claiming databases has turned tenant filtering on.
  ASSERT_TRUE(s->access().tenants.Enabled());

  // wanda, a writer, sees t1's database tagged with its tenant and not t2's; whether the unclaimed
  // c.kvx shows for her is not checked.
  auto w = serve(asUser(makeRequest("GET", "/api/databases"), "wanda", "write"));
  EXPECT_NE(w.body.find("\"name\":\"a.kvx\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"tenant\":\"t1\""), std::string::npos) << w.body;
  EXPECT_EQ(w.body.find("\"name\":\"b.kvx\""), std::string::npos) << w.body;

  // An admin account sees every database, claimed by a tenant or not.
  w = serve(asUser(makeRequest("GET", "/api/databases"), "boss", "admin"));
  for (const char* name : {"a.kvx", "b.kvx", "c.kvx"}) {
    EXPECT_NE(w.body.find(std::string("\"name\":\"") + name + "\""), std::string::npos) << w.body;
  }
}

}  // namespace
}  // namespace korvex
