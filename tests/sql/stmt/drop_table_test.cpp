// DROP TABLE lists: every name checked before any table goes, tables referenced from inside the
// list dropped after the tables that reference them, and the result naming what went.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/database.h"
#include "engine/schema.h"
#include "support/sql_test_db.h"

namespace korvex {
namespace {

class DropTableTest : public sqltest::SqlDbTest {
 protected:
  DropTableTest() : SqlDbTest("drop.kvx") {}

  void SetUp() override {
    // parent <- child (child.parent_id references parent.id); other stands alone.
    auto column = [](std::string name, bool key) {
      Column c;
      c.Name = std::move(name);
      c.Type = "INT";
      c.PrimaryKey = key;
      return c;
    };
    ASSERT_TRUE(db_->CreateTable("parent", {column("id", true)}).has_value());
    FKDef fk;
    fk.Column = "parent_id";
    fk.RefTable = "parent";
    fk.RefColumn = "id";
    ASSERT_TRUE(db_->CreateTable("child", {column("id", true), column("parent_id", false)}, {}, {fk}).has_value());
    ASSERT_TRUE(db_->CreateTable("other", {column("id", true)}).has_value());
  }

  std::vector<std::string> tables() {
    std::vector<std::string> names;
    for (const TableSchema& s : db_->ListTables()) names.push_back(s.Name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(DropTableTest, RefusedListsDropNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"DROP TABLE other, missing", "table does not exist"},
      {"DROP TABLE missing, other", "table does not exist"},
      // parent is referenced from outside the list; other, named first, stays too.
      {"DROP TABLE other, parent",
       "cannot drop table parent: referenced by FOREIGN KEY from child.parent_id — drop or repoint those constraints first"},
      {"DROP TABLE IF EXISTS other, parent", "cannot drop table parent"},
      {"DROP TABLE other,", "missing table name"},
      {"DROP TABLE other parent", "DROP TABLE: other parent is not supported"},
  };
  for (const auto& [sql, message] : cases) {
    std::string got = runError(sql);
    EXPECT_TRUE(got.starts_with(message)) << sql << ": " << got;
    EXPECT_EQ(tables(), (std::vector<std::string>{"child", "other", "parent"})) << sql;
  }
}

TEST_F(DropTableTest, ListsDropEveryTableTheyName) {
  // The referenced table first in the list: the one referencing it goes before it anyway.
  StatementResult r = mustRun("DROP TABLE IF EXISTS Parent, missing, child");
  EXPECT_EQ(r.text("dropped"), "Parent, child");
  EXPECT_EQ(r.text("notice"), "table did not exist");
  EXPECT_EQ(tables(), (std::vector<std::string>{"other"}));

  r = mustRun("DROP TABLE IF EXISTS gone, missing");
  EXPECT_EQ(r.find("dropped"), nullptr);
  EXPECT_EQ(r.text("notice"), "table did not exist");

  r = mustRun("DROP TABLE other, \"OTHER\" CASCADE");
  EXPECT_EQ(r.text("dropped"), "other");
  EXPECT_EQ(r.find("notice"), nullptr);
  EXPECT_TRUE(tables().empty());
}

}  // namespace
}  // namespace korvex
