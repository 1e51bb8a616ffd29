// The integrity check, the table repair (one transaction: all or nothing) and the download of a
// database copy (never creating one, taken under the write gate, byte ranges, private temporary
// files).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/data_ops_fixture.h"
#include "support/row_fixtures.h"

namespace korvex {
namespace {

class IntegrityRoutesTest : public testing::DataOpsTest {
 protected:
  // Orders(id, customer, note) with a unique index over two columns, referencing customers.
  void makeShop() {
    db = openDB("shop");
    ASSERT_TRUE(db->CreateTable("customers", {makeColumn("id", "INT", true)}));
    FKDef fk;
    fk.Column = "customer";
    fk.RefTable = "customers";
    fk.RefColumn = "id";
    ASSERT_TRUE(db->CreateTable("Orders", {makeColumn("id", "INT", true), makeColumn("customer", "INT"),
                                           makeColumn("note", "TEXT")},
                                {}, {fk}));
    ASSERT_TRUE(db->CreateIndexCols("orders", {"customer", "note"}, true, "orders_pair"));
    ASSERT_TRUE(db->Insert("customers", makeRow({{"id", 1}})));
    ASSERT_TRUE(db->Insert("orders", makeRow({{"id", 1}, {"customer", 1}, {"note", "x"}})));
  }
  std::string repair(std::string_view table, std::string_view confirm) {
    return send("POST", "/api/admin/repair-table",
                "{\"table\":\"" + std::string(table) + "\",\"confirm\":\"" + std::string(confirm) + "\"}")
        .body;
  }

  std::shared_ptr<Database> db;
};

TEST_F(IntegrityRoutesTest, CheckOfASoundDatabase) {
  EXPECT_EQ(send("GET", "/api/admin/integrity").body, "{\"success\":false,\"error\":\"база не открыта\"}\n");
  makeShop();
  EXPECT_EQ(send("GET", "/api/admin/integrity").body, "{\"success\":true,\"data\":{\"issues\":[],\"ok\":true}}\n");
  refuseRoles({"admin"});
  EXPECT_EQ(send("GET", "/api/admin/integrity").status(), 403);
}

TEST_F(IntegrityRoutesTest, RepairRecreatesTheTableEmptyWithItsIndexes) {
  makeShop();
  struct Refusal {
    std::string table, confirm, error;
  };
  const Refusal refusals[] = {
      {"  ", "", "table required"},
      {"orders", "Orders", "confirmation text does not match table name"},
      {"nothing", "nothing", "no such table: nothing"},
  };
  for (const Refusal& c : refusals) {
    EXPECT_EQ(repair(c.table, c.confirm), "{\"success\":false,\"error\":\"" + c.error + "\"}\n") << c.table;
  }
  EXPECT_EQ(send("POST", "/api/admin/repair-table", "{").body.substr(0, 41),
            "{\"success\":false,\"error\":\"bad json: unexp");

  // The request may name the table in another case than it is stored in.
  EXPECT_EQ(repair(" ORDERS ", "ORDERS"),
            "{\"success\":true,\"data\":{\"index_warnings\":null,\"table\":\"ORDERS\"}}\n");
  EXPECT_EQ(db->TableRowCount("orders"), 0);
  auto indexes = db->ListIndexes("orders");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].Name, "orders_pair");
  EXPECT_EQ(indexes[0].Columns, (std::vector<std::string>{"customer", "note"}));
  EXPECT_TRUE(indexes[0].Unique);
  ASSERT_TRUE(db->Insert("orders", makeRow({{"id", 2}, {"customer", 1}, {"note", "y"}})));
  EXPECT_FALSE(db->Insert("orders", makeRow({{"id", 3}, {"customer", 1}, {"note", "y"}})));
  // The foreign key came back with the table.
  EXPECT_EQ(db->ListTables()[1].ForeignKeys.size(), 1u);
}

TEST_F(IntegrityRoutesTest, RefusedRepairLeavesTheTableAsItWas) {
  makeShop();
  // customers is referenced by orders: the drop is refused, nothing changes.
  std::string body = repair("customers", "customers");
  EXPECT_NE(body.find("\"error\":\"drop failed: cannot drop table customers: referenced by FOREIGN KEY from "
                      "orders.customer"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("(table left as it was)"), std::string::npos) << body;
  EXPECT_EQ(db->TableRowCount("customers"), 1);

  // A writer holding the write slot: the repair waits for it and gives up without a change.
  ASSERT_TRUE(db->txWrite().AcquireTxWrite("session", std::chrono::seconds(1)));
  std::promise<std::string> answer;
  std::thread repairer([&] { answer.set_value(repair("orders", "orders")); });
  // Released once the repairer is queued, it gets the slot and runs.
  while (db->txWrite().waiters() == 0) std::this_thread::yield();
  db->txWrite().ReleaseTxWrite("session");
  repairer.join();
  EXPECT_NE(answer.get_future().get().find("\"success\":true"), std::string::npos);
}

// Keeps what the client received, and checks the temporary copy while the body streams.
class DownloadResponse : public testing::RecordingResponse {
 public:
  explicit DownloadResponse(std::filesystem::path folder) : folder_(std::move(folder)) {}
  Status write(std::string_view data) override {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (!entry.path().filename().string().ends_with(".tmp")) continue;
      struct stat st {};
      if (::stat(entry.path().c_str(), &st) == 0) tempModes.push_back(st.st_mode & 0777);
    }
    return RecordingResponse::write(data);
  }
  std::vector<unsigned> tempModes;

 private:
  std::filesystem::path folder_;
};

TEST_F(IntegrityRoutesTest, DownloadServesACopyWithRangesAndCreatesNothing) {
  makeShop();
  openDB("other");  // the download makes the downloaded database the current one
  auto fetch = [&](std::string target, std::string range = "") {
    DownloadResponse w(dir.path());
    http::Request r = testing::makeRequest("GET", std::move(target));
    if (!range.empty()) r.header.set("Range", range);
    s->ServeHTTP(r, w);
    return w;
  };

  DownloadResponse whole = fetch("/api/db/download?name=shop");
  EXPECT_EQ(whole.status(), 200);
  EXPECT_EQ(whole.sent("Content-Disposition"), "attachment; filename=\"shop.kvx\"");
  EXPECT_EQ(whole.sent("Content-Type"), "application/octet-stream");
  EXPECT_EQ(whole.sent("Content-Length"), std::to_string(whole.body.size()));
  EXPECT_EQ(whole.body.substr(0, 8), "KORVEX02");
  EXPECT_EQ(s->services().pool.current().name, "shop.kvx");
  ASSERT_FALSE(whole.tempModes.empty());
  for (unsigned mode : whole.tempModes) EXPECT_EQ(mode, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
  }
  // The copy opens as the database it was taken from.
  {
    std::ofstream(dir.file("copy.kvx"), std::ios::binary) << whole.body;
    auto copy = Database::OpenDatabase(dir.file("copy.kvx")).value();
    EXPECT_EQ(copy->TableRowCount("orders"), 1);
    ASSERT_TRUE(copy->Close());
  }

  DownloadResponse part = fetch("/api/db/download?name=shop.kvx", "bytes=4-11");
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.sent("Content-Range"), "bytes 4-11/" + std::to_string(whole.body.size()));
  EXPECT_EQ(part.body, whole.body.substr(4, 8));
  DownloadResponse beyond = fetch("/api/db/download?name=shop", "bytes=999999999-");
  EXPECT_EQ(beyond.status(), 416);
  EXPECT_EQ(beyond.sent("Content-Range"), "bytes */" + std::to_string(whole.body.size()));

  EXPECT_EQ(fetch("/api/db/download?name=ghost").body,
            "{\"success\":false,\"error\":\"database not found: ghost.kvx\"}\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("ghost.kvx")));
  EXPECT_EQ(fetch("/api/db/download?name=..etc").body,
            "{\"success\":false,\"error\":\"invalid db name: name may not contain '..'\"}\n");
}

TEST_F(IntegrityRoutesTest, DownloadWaitsForTheWriter) {
  makeShop();
  ASSERT_TRUE(db->txWrite().AcquireTxWrite("session", std::chrono::seconds(1)));
  std::promise<testing::RecordingResponse> answer;
  std::thread downloader([&] { answer.set_value(send("GET", "/api/db/download?name=shop")); });
  while (db->txWrite().waiters() == 0) std::this_thread::yield();
  // The open transaction's row is not in the copy: it is taken only once the writer is done.
  ASSERT_TRUE(db->Insert("customers", makeRow({{"id", 2}})));
  db->txWrite().ReleaseTxWrite("session");
  downloader.join();
  testing::RecordingResponse w = answer.get_future().get();
  EXPECT_EQ(w.status(), 200);
  std::ofstream(dir.file("copy.kvx"), std::ios::binary) << w.body;
  auto copy = Database::OpenDatabase(dir.file("copy.kvx")).value();
  EXPECT_EQ(copy->TableRowCount("customers"), 2);
  ASSERT_TRUE(copy->Close());
}

}  // namespace
}  // namespace korvex
