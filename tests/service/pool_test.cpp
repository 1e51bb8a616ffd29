// The database pool: name rules, opening once and sharing, the current database, per-request
// choice, closing (also under a holder that still uses the database) and the shutdown wait.
#include <thread>

#include <gtest/gtest.h>

#include "engine/database.h"
#include "support/recording_response.h"
#include "support/server_fixture.h"
#include "service/pool.h"
#include "app/server.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::makeRequest;
using testing::RecordingResponse;

TEST(ValidateDBName, Cases) {
  struct Case {
    std::string name;
    std::string key;    // expected pool key, or
    std::string error;  // expected error text
  };
  const Case cases[] = {
      {"  sales  ", "sales.kvx", ""},
      {"sales.kvx", "sales.kvx", ""},
      {"Sales.KVX", "Sales.KVX.kvx", ""},  // the extension test is case-sensitive
      {"a_b-c.d", "a_b-c.d.kvx", ""},
      {std::string(128, 'a'), std::string(128, 'a') + ".kvx", ""},
      {".kvx", ".kvx", ""},  // passes here; opening refuses it
      {"", "", "name required"},
      {" \t ", "", "name required"},
      {std::string(129, 'a'), "", "name too long (max 128)"},
      {"a/b", "", "name may not contain '/' or '\\\\'"},
      {"a\\b", "", "name may not contain '/' or '\\\\'"},
      {"../../etc/passwd", "", "name may not contain '/' or '\\\\'"},
      {"a..b", "", "name may not contain '..'"},
      {"..", "", "name may not contain '..'"},
      {"a\tb", "", "name has invalid characters"},
      {std::string("a\0b", 3), "", "name has invalid characters"},
      {"a b", "", "name contains disallowed character ' '"},
      {"продажи", "", "name contains disallowed character 'п'"},
      {"a\x01" "b", "", "name contains disallowed character '\\x01'"},
      {"a\u00a0b", "", "name contains disallowed character '\\u00a0'"},
      {"a'b", "", "name contains disallowed character '\\''"},
      {"a:b.kvx", "", "name contains disallowed character ':'"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = validateDBName(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.key) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

class PoolTest : public testing::ServerTest {
 protected:
  std::shared_ptr<Database> open(std::string_view name, bool current = true) {
    auto db = current ? openDB(*s, name) : openDBPooled(*s, name);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message());
    return db ? *db : nullptr;
  }

  static Column column(std::string name, std::string type, bool pk = false) {
    Column c;
    c.Name = std::move(name);
    c.Type = std::move(type);
    c.PrimaryKey = pk;
    return c;
  }

  static Row row(int64_t id) {
    Row r;
    r.set("id", Value(id));
    return r;
  }
};

TEST_F(PoolTest, OpensOnceSharesAndTracksTheCurrentDatabase) {
  auto sales = open("sales");
  ASSERT_TRUE(sales);
  EXPECT_EQ(getDB(*s), sales);
  EXPECT_EQ(s->currentName, "sales.kvx");
  EXPECT_EQ(open("sales.kvx"), sales);  // the same object, not a second open of the file

  auto other = open("other", /*current=*/false);
  ASSERT_TRUE(other);
  EXPECT_NE(other, sales);
  EXPECT_EQ(getDB(*s), sales);  // opening into the pool leaves the current database alone
  EXPECT_EQ(s->metrics.OpenDatabases.load(), 2);
  EXPECT_EQ(open("other"), other);
  EXPECT_EQ(s->currentName, "other.kvx");

  auto bare = openDB(*s, ".kvx");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().message(), "database name is empty");
  auto bad = openDB(*s, "../x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "name may not contain '/' or '\\\\'");
  EXPECT_EQ(s->pool.size(), 2u);
}

TEST_F(PoolTest, TableGaugesCoverEveryPooledDatabase) {
  auto a = open("a");
  ASSERT_TRUE(a->CreateTable("t", {column("id", "INT", true)}).has_value());
  ASSERT_TRUE(a->Insert("t", row(1)).has_value());
  ASSERT_TRUE(a->Insert("t", row(2)).has_value());
  auto b = open("b");  // opening a new database recounts every pooled one
  EXPECT_EQ(s->metrics.TotalTables.load(), 1);
  EXPECT_EQ(s->metrics.TotalRows.load(), 2);
  EXPECT_NE(s->metrics.PrometheusText().find("korvex_table_rows{table=\"t\"} 2\n"), std::string::npos);
}

TEST_F(PoolTest, ConstraintHookIsInstalledOnOpen) {
  int calls = 0;
  s->constraintHook = [&calls](Database&, ConstraintOp, const std::string& table, const Row*, const Row*) -> Status {
    ++calls;
    return fail(Error("refused on " + table));
  };
  auto db = open("checked");
  ASSERT_TRUE(db->CreateTable("t", {column("id", "INT", true)}, {CheckDef{"positive", "id > 0"}}).has_value());
  auto inserted = db->Insert("t", row(1));
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().message(), "refused on t");
  EXPECT_EQ(calls, 1);
}

TEST_F(PoolTest, WithoutAHookTheEngineAcceptsRows) {
  auto db = open("unchecked");
  ASSERT_TRUE(db->CreateTable("t", {column("id", "INT", true)}, {CheckDef{"positive", "id > 0"}}).has_value());
  EXPECT_TRUE(db->Insert("t", row(-1)).has_value());
}

TEST_F(PoolTest, RequestChoosesNamedOrCurrentDatabase) {
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query");
    RequestDatabase got = getDBForRequest(*s, w, r);
    EXPECT_FALSE(got.db);
    EXPECT_FALSE(got.answered);  // the caller answers "no database"
    EXPECT_TRUE(w.body.empty());
  }
  auto sales = open("sales", false);
  auto current = open("current");
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query?db=sales");
    RequestDatabase got = getDBForRequest(*s, w, r);
    EXPECT_EQ(got.db, sales);
    EXPECT_EQ(got.name, "sales.kvx");
  }
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query");
    EXPECT_EQ(getDBForRequest(*s, w, r).db, current);
  }
  {
    RecordingResponse w;
    auto r = makeRequest("POST", "/api/query?db=missing");
    RequestDatabase got = getDBForRequest(*s, w, r);
    EXPECT_FALSE(got.db);
    EXPECT_TRUE(got.answered);
    EXPECT_EQ(w.body,
              "{\"success\":false,\"error\":\"database not open: missing.kvx (call /api/opendb first or pass an "
              "open db name)\"}\n");
    EXPECT_EQ(s->pool.count("missing.kvx"), 0u);  // never opened from here
  }
}

TEST_F(PoolTest, ClosedDatabaseStaysSafeForItsHolders) {
  auto sales = open("sales");
  ASSERT_TRUE(sales->CreateTable("t", {column("id", "INT", true)}).has_value());
  std::shared_ptr<Database> held = sales;  // a statement still working on it

  // The name must be the pool key: without the extension nothing closes.
  auto w = serve(makeRequest("DELETE", "/api/pool?name=sales"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"closed\"}\n");
  EXPECT_FALSE(held->closed());

  w = serve(makeRequest("DELETE", "/api/pool?name=sales.kvx"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"closed\"}\n");
  EXPECT_TRUE(held->closed());
  EXPECT_EQ(s->pool.count("sales.kvx"), 0u);
  EXPECT_FALSE(getDB(*s));
  EXPECT_EQ(s->currentName, "");
  EXPECT_EQ(s->metrics.OpenDatabases.load(), 0);

  auto late = held->Insert("t", row(1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "database is closed");

  // Reopening gives a fresh database over the same file.
  auto again = open("sales");
  EXPECT_NE(again, held);
  EXPECT_EQ(again->ListTables().size(), 1u);
}

TEST_F(PoolTest, PoolListingAndMethods) {
  auto a = open("a");
  ASSERT_TRUE(a->CreateTable("t", {column("id", "INT", true)}).has_value());
  auto w = serve(makeRequest("GET", "/api/pool"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":[{\"name\":\"a.kvx\",\"active\":true,\"tables\":1}]}\n");
  w = serve(makeRequest("DELETE", "/api/pool"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name required\"}\n");
  w = serve(makeRequest("POST", "/api/pool"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"method not allowed\"}\n");
}

TEST_F(PoolTest, OpenEndpointValidatesAndAnswersStatistics) {
  auto r = makeRequest("POST", "/api/opendb");
  r.header.set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::make_unique<http::StringBody>("name=..%2Fescape");
  auto w = serve(std::move(r));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name may not contain '/' or '\\\\\\\\'\"}\n");

  r = makeRequest("POST", "/api/opendb?name=shop");
  w = serve(std::move(r));
  EXPECT_NE(w.body.find("\"filename\":\"shop.kvx\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"version\":\"Korvex dev\""), std::string::npos) << w.body;
  EXPECT_EQ(s->currentName, "shop.kvx");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "shop.kvx"));
}

TEST_F(PoolTest, CloseAllWaitsForRunningTasks) {
  auto db = open("busy");
  PoolTasks::Guard task = PoolTasks::enter(s->poolTasks);
  std::thread closer([&] { CloseAll(*s, std::chrono::steady_clock::now() + std::chrono::seconds(60)); });
  // Look only once the closer is inside its wait, so the check below sees it waiting.
  const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s->poolTasks->waiting() == 0 && std::chrono::steady_clock::now() < patience) std::this_thread::yield();
  EXPECT_EQ(s->poolTasks->waiting(), 1);
  EXPECT_FALSE(db->closed());  // still waiting for the task
  task.reset();
  closer.join();
  EXPECT_TRUE(db->closed());
  EXPECT_TRUE(s->pool.empty());
  EXPECT_FALSE(getDB(*s));
}

TEST_F(PoolTest, CloseAllGivesUpWaitingAtTheDeadline) {
  auto db = open("stuck");
  PoolTasks::Guard task = PoolTasks::enter(s->poolTasks);
  CloseAll(*s, std::chrono::steady_clock::now());
  EXPECT_TRUE(db->closed());
  EXPECT_EQ(s->poolTasks->running(), 1);
}

}  // namespace
}  // namespace korvex
