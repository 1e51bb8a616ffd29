// Foreign keys under concurrent writers, on a database opened by the server's services (which
// install the constraint hook): two SQL sessions keep inserting children of a parent while a
// third writer deletes that parent. Whatever the interleaving, no child is ever left pointing at
// a parent that is gone, and every refusal is the foreign key's own.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/database.h"
#include "service/services.h"
#include "sql/stmt/dispatch.h"
#include "sql/stmt/session.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

constexpr int kRounds = 20;
constexpr int kChildrenPerInserter = 40;

class ConstraintConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config;
    config.DataDir = dir.path().string();
    services = Services::create(std::move(config));
    db = services->pool.open("main", true).value();
    ASSERT_TRUE(sql(*NewSQLSession(), "CREATE TABLE parents (id INT PRIMARY KEY)").has_value());
    ASSERT_TRUE(
        sql(*NewSQLSession(), "CREATE TABLE children (id INT PRIMARY KEY, parent_id INT REFERENCES parents)").has_value());
  }
  void TearDown() override { services->pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60)); }

  // One statement of a session, as a client's connection runs it (write gate included).
  Result<StatementResult> sql(SQLSession& session, std::string_view text) {
    const StatementDispatcher& dispatcher = *services->statements.dispatcher();
    return session.execDialect(
        *db, text, [&](Database& d, std::string_view s) { return dispatcher.execSQLView(d, s, nullptr); },
        [&](Database& d, std::string_view s, const ReadView* view) { return dispatcher.execSQLView(d, s, view); });
  }

  testing::TempDir dir;
  std::unique_ptr<Services> services;
  std::shared_ptr<Database> db;
};

TEST_F(ConstraintConcurrencyTest, NoOrphanWhileAParentIsDeleted) {
  std::atomic<int> nextChild{1};
  std::atomic<int> foreignKeyRefusals{0};
  std::vector<std::string> otherErrors;
  std::mutex errorsMu;
  auto noteOther = [&](const std::string& message) {
    std::lock_guard lock(errorsMu);
    otherErrors.push_back(message);
  };

  for (int parent = 1; parent <= kRounds; ++parent) {
    ASSERT_TRUE(sql(*NewSQLSession(), fmt::format("INSERT INTO parents (id) VALUES ({})", parent)).has_value());
    std::latch start(3);
    auto inserter = [&] {
      std::unique_ptr<SQLSession> session = NewSQLSession();
      start.arrive_and_wait();
      for (int i = 0; i < kChildrenPerInserter; ++i) {
        int id = nextChild.fetch_add(1);
        auto r = sql(*session, fmt::format("INSERT INTO children (id, parent_id) VALUES ({}, {})", id, parent));
        if (r) continue;
        // (an INSERT statement numbers its rows: "row 1: FOREIGN KEY ...")
        if (r.error().message().find("FOREIGN KEY constraint failed on children: parent_id=") != std::string::npos) {
          foreignKeyRefusals.fetch_add(1);
          return;  // the parent is gone: every later child would be refused too
        }
        noteOther(r.error().message());
        return;
      }
    };
    // The deleter writes through the engine under the write gate, as a gated DELETE statement
    // does: first the parent alone (refused while it has children), then the children and the
    // parent in one unit of work.
    auto deleter = [&] {
      start.arrive_and_wait();
      Row key = makeRow({{"id", parent}});
      {
        auto gate = db->txWrite().GateWrite(kSessionWriteWait);
        if (!gate) return noteOther(gate.error().message());
        auto alone = db->Delete("parents", key);
        if (!alone && !alone.error().message().starts_with("FOREIGN KEY constraint failed: rows in children")) {
          noteOther(alone.error().message());
        }
        if (alone) return;
      }
      auto gate = db->txWrite().GateWrite(kSessionWriteWait);
      if (!gate) return noteOther(gate.error().message());
      auto children = db->Delete("children", makeRow({{"parent_id", parent}}));
      if (!children) return noteOther(children.error().message());
      auto removed = db->Delete("parents", key);
      if (!removed) noteOther(removed.error().message());
    };
    std::thread a(inserter), b(inserter), c(deleter);
    a.join();
    b.join();
    c.join();
  }
  EXPECT_TRUE(otherErrors.empty()) << otherErrors.front();

  // Every child left points at a parent that is there.
  std::set<std::string> parents;
  auto parentRows = db->Select("parents", Row(), 0, 0);
  ASSERT_TRUE(parentRows.has_value());
  for (const Row& r : parentRows->Rows) parents.insert(defaultText(*r.get("id")));
  auto childRows = db->Select("children", Row(), 0, 0);
  ASSERT_TRUE(childRows.has_value());
  for (const Row& r : childRows->Rows) {
    std::string parent = defaultText(*r.get("parent_id"));
    EXPECT_TRUE(parents.contains(parent)) << "child " << defaultText(*r.get("id")) << " points at gone parent "
                                          << parent;
  }
  // Each round's parent was deleted, so the inserters of every round met the key's refusal or
  // finished before the delete; with no parent left, no child is left either.
  EXPECT_TRUE(parents.empty());
  EXPECT_TRUE(childRows->Rows.empty());
}

}  // namespace
}  // namespace korvex
