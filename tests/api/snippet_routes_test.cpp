// /api/snippets: the database a request addresses, each method's answers and refusals, and the
// roles each method needs.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json_read.h"
#include "support/data_ops_fixture.h"

namespace korvex {
namespace {

class SnippetRoutesTest : public testing::DataOpsTest {};

// Pulls the id that the server assigned out of a successful answer's data object.
std::string idOf(const std::string& body) {
  auto doc = parseJson(body).value();
  return std::string(doc.at("data").at("id").as_string());
}

// The no-database answer comes before any method is handled: PATCH gets it here but gets a 405
// once a database is open; a db name that is not open is reported with ".kvx" appended.
TEST_F(SnippetRoutesTest, WithoutADatabaseEveryMethodAnswersNoDatabase) {
  for (const char* method : {"GET", "POST", "PATCH"}) {
    auto w = send(method, "/api/snippets");
    EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"no database open\"}\n") << method;
  }
  auto w = send("GET", "/api/snippets?db=ghost");
  EXPECT_NE(w.body.find("database not open: ghost.kvx"), std::string::npos) << w.body;
}

TEST_F(SnippetRoutesTest, ListAddUpdateDelete) {
  auto shop = openDB("shop");
  auto w = send("GET", "/api/snippets");
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":[]}\n");

  // A blank name is taken from the first line of the sql with its trailing ";" dropped, so "SELECT
  // * FROM t;\nWHERE x = 1" is named "SELECT * FROM t"; the first save creates a side file next to
  // the database.
  w = send("POST", "/api/snippets", R"({"name":"  ","sql":"SELECT * FROM t;\nWHERE x = 1"})");
  ASSERT_NE(w.body.find("\"name\":\"SELECT * FROM t\""), std::string::npos) << w.body;
  const std::string id = idOf(w.body);
  EXPECT_TRUE(std::filesystem::exists(shop->Path() + ".snippets"));

  // The body key "ID" matches id in spite of its case, and the name is trimmed, so " Daily " is
  // stored as "Daily".
  w = send("PUT", "/api/snippets", R"({"ID":")" + id + R"(","name":" Daily ","sql":"SELECT 2"})");
  EXPECT_NE(w.body.find("\"name\":\"Daily\",\"sql\":\"SELECT 2\""), std::string::npos) << w.body;
  w = send("GET", "/api/snippets");
  EXPECT_NE(w.body.find("\"id\":\"" + id + "\",\"name\":\"Daily\""), std::string::npos) << w.body;

  struct Refusal {
    const char* method;
    const char* target;
    const char* body;
    const char* error;
  };
  // sql made only of whitespace counts as missing; a non-string sql reports the decoding error;
  // DELETE reads its id from the query string, not the body.
  const Refusal refusals[] = {
      {"POST", "/api/snippets", R"({"sql":"  \n "})", "sql required"},
      {"POST", "/api/snippets", "", "bad json: EOF"},
      {"POST", "/api/snippets", R"({"sql":5})", "bad json: json: cannot unmarshal number into field sql of type string"},
      {"PUT", "/api/snippets", R"({"name":"x"})", "id required"},
      {"PUT", "/api/snippets", R"({"id":"nope","name":"x"})", "snippet not found: nope"},
      {"DELETE", "/api/snippets", "", "id required"},
      {"DELETE", "/api/snippets?id=nope", "", "snippet not found: nope"},
  };
  for (const Refusal& c : refusals) {
    w = send(c.method, c.target, c.body);
    EXPECT_EQ(w.body, std::string("{\"success\":false,\"error\":\"") + c.error + "\"}\n") << c.method << c.body;
  }
  // PATCH is the one method left out, answered 405 in the other envelope.
  w = send("PATCH", "/api/snippets");
  EXPECT_EQ(w.status(), 405);
  EXPECT_EQ(w.body, "{\"error\":\"method not allowed\",\"ok\":false}\n");

  w = send("DELETE", "/api/snippets?id=" + id);
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"deleted\":true}}\n");
  w = send("GET", "/api/snippets");
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":[]}\n");
}

// Requests without db= go to shop, whose list stays empty while other holds the saved snippet.
TEST_F(SnippetRoutesTest, NamedDatabaseHasItsOwnListAndAnUnreadableFileListsAsNull) {
  openDB("shop");
  auto other = openDB("other", false);
  ASSERT_NE(send("POST", "/api/snippets?db=other", R"({"sql":"SELECT 1"})").body.find("\"success\":true"),
            std::string::npos);
  EXPECT_EQ(send("GET", "/api/snippets").body, "{\"success\":true,\"data\":[]}\n");
  EXPECT_NE(send("GET", "/api/snippets?db=other").body.find("\"sql\":\"SELECT 1\""), std::string::npos);

  // A side file that does not parse: the list is null, changes report why.
  auto broken = openDB("broken", false);
  {
    // The temporary stream closes at the brace, so "[{" is on disk before the next request reads
    // it.
    std::ofstream(broken->Path() + ".snippets") << "[{";
  }
  // An unparsable side file lists as null with success, while adding a snippet fails and reports
  // the parse error.
  EXPECT_EQ(send("GET", "/api/snippets?db=broken").body, "{\"success\":true,\"data\":null}\n");
  auto w = send("POST", "/api/snippets?db=broken", R"({"sql":"SELECT 1"})");
  EXPECT_NE(w.body.find("\"error\":\"parse snippets file: "), std::string::npos) << w.body;
}

// Listing needs read and every change needs write; the same body goes to each method, so the 403
// comes before the body is read.
TEST_F(SnippetRoutesTest, ChangesNeedTheWriteRole) {
  openDB("shop");
  refuseRoles({"write"});
  EXPECT_EQ(send("GET", "/api/snippets").status(), 200);
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    EXPECT_EQ(send(method, "/api/snippets", R"({"sql":"SELECT 1"})").status(), 403) << method;
  }
  refuseRoles({"read"});
  EXPECT_EQ(send("GET", "/api/snippets").status(), 403);
}

}  // namespace
}  // namespace korvex
