// The RPC commands against a real server object: the command table, the current database, rows
// and tables, statements, demo mode and the counters they bump.
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "rpc/rpc_commands.h"
#include "service/services.h"
#include "support/server_fixture.h"

namespace korvex {
namespace {

class RpcCommandsTest : public testing::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Marking the peer as already logged in lets every command reach its handler; it is also why
    // "auth" counts as an unknown method in these tests.
    peer.authenticated = true;
  }

  // The reply's JSON.
  std::string run(std::string_view method, std::string_view params = "{}") {
    // Each call builds a new RpcCall from the server's services and access, the fixture's demo
    // settings and peer, and a new cancel token. The open database lives in the server's pool, so
    // it carries over from one call to the next.
    RpcCall call{s->services(), s->access(), demo, peer, std::make_shared<CancelToken>()};
    RpcDispatched dispatched = rpcDispatch(call, method, parseJson(params)->as_object());
    // encodeRpcReply returns the whole frame. Dropping the kRpcFrameHeader length bytes leaves the
    // JSON body, which the tests compare as exact text, so key order and spacing matter. For
    // example, ping gives {"success":true,"data":"pong"}.
    return encodeRpcReply(dispatched.reply).substr(kRpcFrameHeader);
  }
  // The error text goes in without escaping, so pass only texts that contain no quotes or
  // backslashes.
  static std::string failure(std::string_view error) {
    return R"({"success":false,"error":")" + std::string(error) + "\"}";
  }
  // The data must already be JSON, so a text datum brings its own quotes, as in
  // success(R"("pong")").
  static std::string success(std::string_view data) { return R"({"success":true,"data":)" + std::string(data) + "}"; }

  void openShop() {
    // rfind(prefix, 0) == 0 checks only the start of the reply, because the reply data holds a
    // file path.
    ASSERT_EQ(run("open_db", R"({"name":"shop"})").rfind(R"({"success":true)", 0), 0u);
    // For a table that did not exist before, the reply reports 0 affected rows, the created name,
    // and existed false.
    ASSERT_EQ(run("create_table", R"j({"sql":"CREATE TABLE items (id INT PRIMARY KEY, name TEXT, qty INT)"})j"),
              success(R"({"affected":0,"created":"items","existed":false,"type":"exec"})"));
  }

  // demo stays at its default unless a test sets refusal and statementGate.
  RpcDemoMode demo;
  RpcPeer peer;
};

TEST_F(RpcCommandsTest, UnknownMethods) {
  // This list follows every unknown-method error, in this order.
  const std::string available =
      "Available: ping, auth, open_db, create_db, list_databases, query, insert, select, update, delete, tables, "
      "columns, create_table, drop_table, metrics";
  // Method names match exactly; "auth" on an authenticated connection is unknown like any other.
  for (const char* method : {"Ping", "auth", "", "QUERY", "nope"}) {
    // For example, "" gives "unknown method: . Available: ping, ...". Case differences ("Ping",
    // "QUERY") make a name unknown as well.
    EXPECT_EQ(run(method), failure("unknown method: " + std::string(method) + ". " + available)) << method;
  }
}

TEST_F(RpcCommandsTest, EveryListedMethodIsServed) {
  std::string_view list = kRpcMethodList;
  while (!list.empty()) {
    // On the last name find returns npos: substr(0, npos) takes the rest, and list becomes empty,
    // which ends the loop. For "a, b" the loop yields "a", then "b".
    const size_t comma = list.find(", ");
    const std::string_view name = list.substr(0, comma);
    // Every listed name is served except auth, which an authenticated peer cannot call.
    EXPECT_EQ(rpcKnownMethod(name), name != "auth") << name;
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
  }
}

TEST_F(RpcCommandsTest, CommandsOfTheCurrentDatabaseNeedOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"query", R"({"sql":"SELECT 1"})"}, {"select", R"({"table":"t"})"},
      {"insert", R"({"table":"t"})"},     {"update", R"({"table":"t"})"},
      {"delete", R"({"table":"t"})"},     {"tables", "{}"},
      {"columns", R"({"table":"t"})"},    {"drop_table", R"({"table":"t"})"},
      {"create_table", "{}"},
  };
  // The missing database is reported before any parameter is checked: create_table with {} gets
  // "no database open", not "sql required".
  for (const auto& [method, params] : cases) EXPECT_EQ(run(method, params), failure("no database open")) << method;
  // ping needs no database.
  EXPECT_EQ(run("ping"), success(R"("pong")"));
}

TEST_F(RpcCommandsTest, OpenCreateAndListDatabases) {
  // With no database files, the data is null rather than an empty array.
  EXPECT_EQ(run("list_databases"), success("null"));
  // A missing name, a non-string name and an empty name all give "name required".
  EXPECT_EQ(run("open_db"), failure("name required"));
  EXPECT_EQ(run("open_db", R"({"name":7})"), failure("name required"));
  EXPECT_EQ(run("create_db", R"({"name":""})"), failure("name required"));

  const std::string opened = run("open_db", R"({"name":"a"})");
  // ".kvx" is added to the given name. Opening a new name creates the file with no tables.
  EXPECT_NE(opened.find(R"("filename":"a.kvx")"), std::string::npos) << opened;
  EXPECT_NE(opened.find(R"(,"table_count":0,"version":"Korvex dev"})"), std::string::npos) << opened;
  EXPECT_EQ(run("list_databases"), success(R"(["a.kvx"])"));
  // open_db also makes the database the pool's current one.
  EXPECT_EQ(s->services().pool.current().name, "a.kvx");

  EXPECT_EQ(run("create_db", R"({"name":"a"})"), failure("already exists"));
  // Surrounding blanks are dropped and an existing ".kvx" suffix is kept, so " a.kvx " names the
  // same file as "a".
  EXPECT_EQ(run("create_db", R"({"name":" a.kvx "})"), failure("already exists"));
  EXPECT_EQ(run("create_db", R"({"name":"b"})").rfind(R"({"success":true,"data":{"path":)", 0), 0u);
  // create_db opens the new file and makes it current.
  EXPECT_EQ(s->services().pool.current().name, "b.kvx");
  EXPECT_EQ(run("create_db", R"({"name":"../x"})").rfind(R"({"success":false,"error":)", 0), 0u);

  // A file that exists but is not open is opened, not refused.
  s->services().pool.close("a.kvx");
  // A closed but existing file counts as available, not as a duplicate.
  EXPECT_EQ(run("create_db", R"({"name":"a"})").rfind(R"({"success":true)", 0), 0u);
  EXPECT_EQ(s->services().pool.current().name, "a.kvx");
}

TEST_F(RpcCommandsTest, RowsAndTables) {
  openShop();
  Metrics& m = s->services().metrics;
  // The counters are read after openShop, so the differences count only the calls below.
  const int64_t inserts = m.Inserts.load(), selects = m.Selects.load(), updates = m.Updates.load(),
                deletes = m.Deletes.load();

  for (int i = 1; i <= 3; ++i) {
    // For i = 2 the row is {"id":2,"name":"n2","qty":20}. The insert reply echoes it unchanged.
    const std::string row = R"({"id":)" + std::to_string(i) + R"(,"name":"n)" + std::to_string(i) + R"(","qty":)" +
                            std::to_string(i * 10) + "}";
    EXPECT_EQ(run("insert", R"({"table":"items","data":)" + row + "}"), success(row));
  }
  // A second row with id 1 fails, and Inserts still rises by exactly three.
  EXPECT_EQ(run("insert", R"({"table":"items","data":{"id":1}})").rfind(R"({"success":false,"error":)", 0), 0u);
  EXPECT_EQ(m.Inserts.load() - inserts, 3);

  EXPECT_EQ(run("select", R"({"table":"items","where":{"id":2}})"),
            success(R"({"rows":[{"id":2,"name":"n2","qty":20}],"total":1})"));
  // The limit 2.9 reads as 2, so only two rows come back and id 3 is not among them.
  const std::string two = run("select", R"({"table":"items","limit":2.9})");
  EXPECT_EQ(two.find(R"("id":3)"), std::string::npos) << two;
  EXPECT_NE(two.find(R"("id":2)"), std::string::npos) << two;
  // A text limit and an array where are of the wrong JSON type, so both read as absent. The
  // resulting limit of 0 does not cut the result.
  const std::string all = run("select", R"({"table":"items","limit":"5","where":[1]})");
  EXPECT_NE(all.find(R"("id":3)"), std::string::npos) << all;
  EXPECT_EQ(run("select", R"({"table":"nope"})").rfind(R"({"success":false,"error":)", 0), 0u);
  // There are four select calls, and the counter rises by three.
  EXPECT_EQ(m.Selects.load() - selects, 3);

  EXPECT_EQ(run("update", R"({"table":"items","where":{"id":1},"set":{"qty":99}})"), success(R"({"affected":1})"));
  EXPECT_EQ(run("select", R"({"table":"items","where":{"qty":99}})"),
            success(R"({"rows":[{"id":1,"name":"n1","qty":99}],"total":1})"));
  EXPECT_EQ(m.Updates.load() - updates, 1);

  const std::string columns = run("columns", R"({"table":"items"})");
  EXPECT_NE(columns.find(R"("name":"qty")"), std::string::npos) << columns;
  // Columns of an unknown table come back as null data, not as an error.
  EXPECT_EQ(run("columns", R"({"table":"nope"})"), success("null"));
  const std::string tables = run("tables");
  EXPECT_EQ(tables.rfind(R"({"success":true,"data":[{"name":"items","columns":[)", 0), 0u) << tables;

  // Without "where" every row goes.
  EXPECT_EQ(run("delete", R"({"table":"items"})"), success(R"({"affected":3})"));
  // Deletes counts calls, not rows: three rows went, but the counter rises by one.
  EXPECT_EQ(m.Deletes.load() - deletes, 1);
  EXPECT_EQ(run("drop_table", R"({"table":"items"})"), success(R"("dropped")"));
  // With every table dropped, tables gives an empty array, unlike list_databases, which gives
  // null.
  EXPECT_EQ(run("tables"), success("[]"));
  EXPECT_EQ(run("drop_table", R"({"table":"items"})").rfind(R"({"success":false,"error":)", 0), 0u);
}

TEST_F(RpcCommandsTest, Statements) {
  openShop();
  Metrics& m = s->services().metrics;
  // Empty SQL is refused before any statement runs.
  EXPECT_EQ(run("query", R"({"sql":""})"), failure("empty query"));
  // Only the empty text is refused as such: blanks reach the statement, which refuses them.
  EXPECT_EQ(run("query", R"({"sql":"   "})"), failure("unsupported SQL: "));
  // Blanks around the SQL are ignored. A select without a table has no count field, unlike the
  // table select below.
  EXPECT_EQ(run("query", R"({"sql":"  SELECT 1  "})"), success(R"({"columns":["1"],"rows":[[1]],"type":"select"})"));
  // The returned row holds only the columns the INSERT named, so qty is absent.
  EXPECT_EQ(run("query", R"j({"sql":"INSERT INTO items (id, name) VALUES (1, 'a')"})j"),
            success(R"({"affected":1,"row":{"id":1,"name":"a"},"type":"exec"})"));
  const std::string select = success(R"({"columns":["name"],"count":1,"rows":[["a"]],"type":"select"})");
  EXPECT_EQ(run("query", R"({"sql":"SELECT name FROM items"})"), select);
  // A padded, mixed-case flavor gives the same reply as no flavor.
  EXPECT_EQ(run("query", R"({"sql":"SELECT name FROM items","flavor":"  PostgreSQL "})"), select);

  const int64_t errors = m.Errors.load();
  const std::string failed = run("query", R"({"sql":"SELECT * FROM nope"})");
  EXPECT_EQ(failed.rfind(R"({"success":false,"error":)", 0), 0u) << failed;
  // One failing statement raises Errors by one.
  EXPECT_EQ(m.Errors.load() - errors, 1);

  EXPECT_EQ(run("create_table", R"({"sql":""})"), failure("sql required"));
  // A table that already exists makes create_table fail; it does not return existed true.
  EXPECT_EQ(run("create_table", R"j({"sql":"CREATE TABLE items (id INT)"})j").rfind(R"({"success":false)", 0), 0u);
}

TEST_F(RpcCommandsTest, MetricsSnapshot) {
  const std::string reply = run("metrics");
  // The data object starts with uptime and also carries the query count.
  EXPECT_EQ(reply.rfind(R"({"success":true,"data":{"uptime":)", 0), 0u) << reply;
  EXPECT_NE(reply.find(R"("queries":)"), std::string::npos) << reply;
}

TEST_F(RpcCommandsTest, DemoModeRefusesChanges) {
  openShop();
  demo.refusal = "demo: read only";
  // The gate returns "" to let a statement through and a message to refuse it. Here only text
  // starting with SELECT passes.
  demo.statementGate = [](std::string_view sql) { return sql.starts_with("SELECT") ? "" : std::string("demo: no"); };
  for (const char* method : {"insert", "update", "delete", "create_db", "drop_table", "create_table"}) {
    // Each changing command gets the fixed refusal whatever its parameters, even create_table with
    // a SELECT.
    EXPECT_EQ(run(method, R"({"table":"items","name":"x","sql":"SELECT 1"})"), failure("demo: read only")) << method;
  }
  // query is not refused outright; its SQL goes through the gate, whose message becomes the error.
  EXPECT_EQ(run("query", R"({"sql":"DELETE FROM items"})"), failure("demo: no"));
  EXPECT_EQ(run("query", R"({"sql":"SELECT COUNT(*) AS n FROM items"})").rfind(R"({"success":true)", 0), 0u);
  // An empty table has no row list at all.
  EXPECT_EQ(run("select", R"({"table":"items"})"), success(R"({"rows":null,"total":0})"));
  // Opening or creating another database is still allowed in demo mode.
  EXPECT_EQ(run("open_db", R"({"name":"other"})").rfind(R"({"success":true)", 0), 0u);
}

}  // namespace
}  // namespace korvex
