// The pool routes and the per-request choice of a database: the named or current database,
// closing through /api/pool (also under a holder that still uses the database), the listing and
// /api/opendb.
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/database.h"
#include "support/recording_response.h"
#include "support/row_fixtures.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

class PoolRoutesTest : public testing::ServerTest {
 protected:
  // Opens `name` through the pool, making it the current database when `current` is true. On
  // failure it records a non-fatal test failure with the pool's error message and returns nullptr.
  std::shared_ptr<Database> open(std::string_view name, bool current = true) {
    auto db = s->services().pool.open(name, current);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? *db : nullptr;
  }
};

TEST_F(PoolRoutesTest, RequestChoosesNamedOrCurrentDatabase) {
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query");
    // With no database open and no ?db= given, getDBForRequest leaves the response untouched and
    // `answered` false, so the route itself must send the refusal.
    RequestDatabase got = getDBForRequest(s->api(), w, r);
    EXPECT_FALSE(got.db);
    EXPECT_FALSE(got.answered);  // the caller answers "no database"
    EXPECT_TRUE(w.body.empty());
  }
  // "sales" is opened without becoming current, so a request without ?db= must still resolve to
  // the database opened next.
  auto sales = open("sales", false);
  auto current = open("current");
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query?db=sales");
    RequestDatabase got = getDBForRequest(s->api(), w, r);
    EXPECT_EQ(got.db, sales);
    // The reported name is the pool key, which is the requested name with ".kvx" added.
    EXPECT_EQ(got.name, "sales.kvx");
  }
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query");
    EXPECT_EQ(getDBForRequest(s->api(), w, r).db, current);
  }
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query?db=missing");
    // For an unknown name the lookup writes the refusal itself and sets `answered`, so the caller
    // must not write a second reply.
    RequestDatabase got = getDBForRequest(s->api(), w, r);
    EXPECT_FALSE(got.db);
    EXPECT_TRUE(got.answered);
    EXPECT_EQ(w.body,
              "{\"success\":false,\"error\":\"database not open: missing.kvx (call /api/opendb first or pass an "
              "open db name)\"}\n");
    EXPECT_EQ(s->services().pool.find("missing.kvx"), nullptr);  // never opened from here
  }
}

TEST_F(PoolRoutesTest, ClosedDatabaseStaysSafeForItsHolders) {
  auto sales = open("sales");
  ASSERT_TRUE(sales->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  // A second owner of the same object, so the close below cannot free it while this test still
  // uses it.
  std::shared_ptr<Database> held = sales;  // a statement still working on it

  // The name must be the pool key: without the extension nothing closes, and the caller is told.
  auto w = serve(makeRequest("DELETE", "/api/pool?name=sales"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"database not open: sales\"}\n");
  EXPECT_FALSE(held->closed());

  // Only the full key closes the database. Because "sales" was current, the current slot is
  // cleared too, and the open-database gauge drops from 1 to 0.
  w = serve(makeRequest("DELETE", "/api/pool?name=sales.kvx"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"closed\"}\n");
  EXPECT_TRUE(held->closed());
  EXPECT_EQ(s->services().pool.find("sales.kvx"), nullptr);
  EXPECT_FALSE(s->services().pool.current().db);
  EXPECT_EQ(s->services().pool.current().name, "");
  EXPECT_EQ(s->services().metrics.OpenDatabases.load(), 0);

  // The surviving holder gets an ordinary error back from the closed database rather than a
  // working insert.
  auto late = held->Insert("t", makeRow({{"id", 1}}));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "database is closed");

  // Reopening gives a fresh database over the same file.
  auto again = open("sales");
  // The pool builds a new object on reopen, but the table created before the close was stored in
  // the file, so one table is listed.
  EXPECT_NE(again, held);
  EXPECT_EQ(again->ListTables().size(), 1u);
}

TEST_F(PoolRoutesTest, PoolListingAndMethods) {
  auto a = open("a");
  ASSERT_TRUE(a->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  auto w = serve(makeRequest("GET", "/api/pool"));
  // Each entry gives the pool key, whether it is the current database, and its table count.
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":[{\"name\":\"a.kvx\",\"active\":true,\"tables\":1}]}\n");
  // The same route branches on method: DELETE needs a name, GET lists, and POST is refused.
  w = serve(makeRequest("DELETE", "/api/pool"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name required\"}\n");
  w = serve(makeRequest("POST", "/api/pool"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"method not allowed\"}\n");
}

TEST_F(PoolRoutesTest, OpenEndpointValidatesAndAnswersStatistics) {
  auto r = makeRequest("POST", "/api/opendb");
  r.header.set("Content-Type", "application/x-www-form-urlencoded");
  // The form value decodes to "../escape". The expected error text is escaped twice, once for C++
  // and once for JSON.
  r.body = std::make_unique<http::StringBody>("name=..%2Fescape");
  auto w = serve(std::move(r));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name may not contain '/' or '\\\\\\\\'\"}\n");

  // Here the name comes from the query string. The reply carries the database's statistics, the
  // database becomes current, and its file is created in the fixture's directory.
  r = makeRequest("POST", "/api/opendb?name=shop");
  w = serve(std::move(r));
  EXPECT_NE(w.body.find("\"filename\":\"shop.kvx\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"version\":\"Korvex dev\""), std::string::npos) << w.body;
  EXPECT_EQ(s->services().pool.current().name, "shop.kvx");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "shop.kvx"));
}

}  // namespace
}  // namespace korvex
