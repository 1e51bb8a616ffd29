// The query endpoint's audit line: one "ddl" event per successful schema change, naming the
// database the request chose and the flavour; none for failures or other statements.
#include <fstream>

#include <gtest/gtest.h>

#include "auth/access.h"
#include "base/json_writer.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::makeRequest;

class QueryAuditTest : public testing::ServerTest {
 protected:
  // Opens "app" as the current database and "side" beside it, then points the audit log at a file
  // in the fixture's directory. A failed ASSERT here ends the test before it runs.
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_TRUE(s->services().pool.open("app", true).has_value());
    ASSERT_TRUE(s->services().pool.open("side", false).has_value());
    ASSERT_TRUE(s->access().audit.open(dir.file("audit.log")).has_value());
  }

  // Always writes the flavor key, empty by default, and posts the JSON to `target`. It returns
  // only the reply body.
  std::string run(std::string_view sql, std::string target = "/api/query", std::string_view flavor = {}) {
    std::string body;
    JsonWriter jw(body);
    jw.beginObject();
    jw.key("sql");
    jw.string(sql);
    jw.key("flavor");
    jw.string(flavor);
    jw.endObject();
    http::Request r = makeRequest("POST", std::move(target));
    r.header.set("Content-Type", "application/json");
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return serve(std::move(r)).body;
  }

  // Checks that every audit line is a "ddl" event from the loopback client, then cuts out its
  // details object. It skips the 10 characters of "details": and drops the line's last character,
  // which closes the outer object. For example, ..."details":{"db":"x"}} yields {"db":"x"}.
  std::vector<std::string> details() {
    std::ifstream in(dir.file("audit.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      EXPECT_NE(line.find(R"("event":"ddl","client_ip":"127.0.0.1","details":)"), std::string::npos) << line;
      size_t at = line.find("\"details\":");
      out.push_back(at == std::string::npos ? line : line.substr(at + 10, line.size() - at - 11));
    }
    return out;
  }
};

TEST_F(QueryAuditTest, SuccessfulSchemaChangesOnly) {
  // The flavour is sent with blanks and capitals; the audit entry below records it trimmed and
  // lower-cased.
  const std::string created = run("CREATE TABLE t (id INT PRIMARY KEY)", "/api/query?db=side", " PostgreSQL ");
  EXPECT_NE(created.find("\"success\":true"), std::string::npos) << created;
  // A successful SELECT is no schema change, and the failed DROP below is not audited either.
  EXPECT_NE(run("SELECT * FROM t", "/api/query?db=side").find("\"success\":true"), std::string::npos);
  EXPECT_NE(run("DROP TABLE missing").find("\"success\":false"), std::string::npos);
  EXPECT_NE(run("/* tidy <up> */ CREATE TABLE u (id INT PRIMARY KEY)").find("\"success\":true"), std::string::npos);

  // Exactly two events are expected. The second names app.kvx because no ?db= was given, and its
  // flavor is empty.
  EXPECT_EQ(details(), (std::vector<std::string>{
                           R"j({"db":"side.kvx","flavor":"postgresql","sql":"CREATE TABLE t (id INT PRIMARY KEY)"})j",
                           R"j({"db":"app.kvx","flavor":"","sql":"/* tidy \u003cup\u003e */ CREATE TABLE u (id INT PRIMARY KEY)"})j",
                       }));
}

}  // namespace
}  // namespace korvex
