// Indexes stay true to the rows: they follow column changes, their entries are re-checked where
// they may have outlived the row's values, NULLs never clash in a unique index, and a row lacking
// a column is indexed as a row holding null there.
#include <gtest/gtest.h>

#include "engine/catalog.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/index_key.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using Keys = std::vector<std::string>;

class IndexSoundnessTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  void open() { db = Database::OpenDatabase(dir.file("db.kvx")).value(); }
  void reopen() {
    ASSERT_TRUE(db->Close());
    db.reset();
    open();
  }
  std::shared_ptr<Table> table(const std::string& name) {
    std::shared_lock catalog(db->catalog().mutex());
    return db->catalog().findTableLocked(name);
  }
  // The ids of the rows a filtered read returns, in the order it returns them.
  Keys ids(const std::string& tableName, const Row& filter) {
    auto read = db->Select(tableName, filter, 0, 0);
    if (!read) return {"<" + read.error().message() + ">"};
    Keys out;
    for (const Row& r : read->Rows) out.push_back(r.has("id") ? defaultText(*r.get("id")) : "<no id>");
    return out;
  }
  // Writes an index entry as a file from an older version could hold it: listing the row under
  // `key`, whatever the row holds.
  void plantEntry(const std::string& tableName, const std::string& regKey, const std::string& key,
                  const std::string& keyText) {
    std::shared_ptr<Table> t = table(tableName);
    ASSERT_NE(t, nullptr);
    std::unique_lock lock(t->mu);
    uint32_t tx = db->pager().BeginTx();
    ASSERT_TRUE(appendToIndex(*t->indexes.at(regKey)->Tree, key, keyText));
    ASSERT_TRUE(db->pager().CommitTx(tx));
  }
  std::vector<std::string> indexNames(const std::string& tableName) {
    std::vector<std::string> names;
    for (const IndexMeta& m : db->ListIndexes(tableName)) names.push_back(m.Name);
    return names;
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(IndexSoundnessTest, DroppedColumnTakesItsIndexesAlong) {
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("a", "INT"), makeColumn("b", "INT")}));
  ASSERT_TRUE(db->CreateIndex("t", "a", false));
  ASSERT_TRUE(db->CreateIndexCols("t", {"b", "a"}, true));
  ASSERT_TRUE(db->CreateIndex("t", "b", false));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 1}, {"a", 5}, {"b", 1}})));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 2}, {"a", 5}, {"b", 2}})));

  ASSERT_TRUE(db->catalog().DropColumn("t", "a"));
  EXPECT_EQ(indexNames("t"), (std::vector<std::string>{"idx_t_b"}));
  ASSERT_TRUE(db->catalog().AddColumn("t", makeColumn("a", "INT")));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 3}, {"a", 5}, {"b", 3}})));
  ASSERT_TRUE(db->CreateIndex("t", "a", false));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Only the row written after the column came back holds a = 5.
    EXPECT_EQ(ids("t", makeRow({{"a", 5}})), (Keys{"3"}));
    EXPECT_EQ(ids("t", makeRow({{"b", 2}})), (Keys{"2"}));
    reopen();
  }
}

TEST_F(IndexSoundnessTest, RenamedColumnKeepsItsIndexesEnforced) {
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("a", "INT"), makeColumn("b", "INT")}));
  ASSERT_TRUE(db->CreateIndexCols("t", {"a", "b"}, true));
  ASSERT_TRUE(db->CreateIndex("t", "a", false));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 1}, {"a", 5}, {"b", 6}})));

  ASSERT_TRUE(db->catalog().RenameColumn("t", "a", "c"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<IndexMeta> metas = db->ListIndexes("t");
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[0].Name, "idx_t_c");
    EXPECT_EQ(metas[0].Column, "c");
    EXPECT_EQ(metas[1].Name, "idx_t_c__b");
    EXPECT_EQ(metas[1].Columns, (std::vector<std::string>{"c", "b"}));
    auto clash = db->Insert("t", makeRow({{"id", 2}, {"c", 5}, {"b", 6}}));
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "unique constraint violation on (c, b)");
    EXPECT_EQ(ids("t", makeRow({{"c", 5}})), (Keys{"1"}));
    reopen();
  }
  // The name is free again: a new column of it starts with no index and no entries.
  ASSERT_TRUE(db->catalog().AddColumn("t", makeColumn("a", "INT")));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 2}, {"c", 7}, {"a", 5}, {"b", 6}})));
  EXPECT_EQ(indexNames("t"), (std::vector<std::string>{"idx_t_c", "idx_t_c__b"}));
  EXPECT_EQ(ids("t", makeRow({{"a", 5}})), (Keys{"2"}));
}

// Files written by older versions kept an index over a dropped column, and renaming back and
// forth could leave entries listing values a row no longer holds.
TEST_F(IndexSoundnessTest, EntriesThatOutlivedTheirValuesAreIgnored) {
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("a", "INT")}));
  ASSERT_TRUE(db->CreateTable("child", {makeColumn("id", "INT", true), makeColumn("p", "INT")}));
  ASSERT_TRUE(db->CreateIndex("t", "a", true));
  ASSERT_TRUE(db->CreateIndex("child", "p", false));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 1}, {"a", 7}})));
  ASSERT_TRUE(db->Insert("child", makeRow({{"id", 1}, {"p", 8}})));
  plantEntry("t", "a", encodeIndexField(Value(5), "INT"), "1");
  plantEntry("child", "p", encodeIndexField(Value(5), "INT"), "1");

  EXPECT_EQ(ids("t", makeRow({{"a", 5}})), Keys{});
  EXPECT_EQ(ids("t", makeRow({{"a", 7}})), (Keys{"1"}));
  auto ordered = db->SelectByIndexOrdered("t", "a", Row(), std::nullopt, std::nullopt, false, 0, 0);
  ASSERT_TRUE(ordered && ordered->Ok);
  ASSERT_EQ(ordered->Rows.size(), 1u);  // listed once, under the value it holds
  EXPECT_EQ(defaultText(*ordered->Rows[0].get("a")), "7");
  // The unique index and the foreign-key look-ups see only what rows hold.
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 2}, {"a", 5}})));
  EXPECT_FALSE(db->Insert("t", makeRow({{"id", 3}, {"a", 5}})));
  EXPECT_FALSE(db->constraints().ConstraintExistsIndexed("child", "p", Value(5), "t").value());
  EXPECT_TRUE(db->constraints().ConstraintExistsIndexed("child", "p", Value(8), "t").value());
  Row a5 = makeRow({{"a", 5}});
  EXPECT_EQ(db->Delete("t", a5).value(), 1);
  EXPECT_EQ(ids("t", Row()), (Keys{"1"}));
}

// An index whose column is gone (left by an older version) must not come back to life with the
// old values when a column of that name is added or renamed into place.
TEST_F(IndexSoundnessTest, LeftoverIndexOfAMissingColumnIsDroppedWhenTheNameReturns) {
  for (const bool byRename : {false, true}) {
    SCOPED_TRACE(byRename);
    ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("z", "INT"), makeColumn("a", "INT")}));
    ASSERT_TRUE(db->CreateIndex("t", "a", false));
    ASSERT_TRUE(db->Insert("t", makeRow({{"id", 1}, {"z", 9}})));
    plantEntry("t", "a", encodeIndexField(Value(5), "INT"), "1");
    {
      // What an older DROP COLUMN left: the schema without the column, the index still there.
      std::shared_ptr<Table> t = table("t");
      std::unique_lock lock(t->mu);
      std::unique_lock catalog(db->catalog().mutex());
      t->Schema.Columns.pop_back();
      ASSERT_TRUE(db->catalog().saveCatalog());
    }
    reopen();
    if (byRename) {
      ASSERT_TRUE(db->catalog().RenameColumn("t", "z", "a"));
    } else {
      ASSERT_TRUE(db->catalog().AddColumn("t", makeColumn("a", "INT")));
    }
    EXPECT_TRUE(db->ListIndexes("t").empty());
    ASSERT_TRUE(db->CreateIndex("t", "a", false));
    EXPECT_EQ(ids("t", makeRow({{"a", 5}})), Keys{});
    ASSERT_TRUE(db->DropTable("t"));
  }
}

TEST_F(IndexSoundnessTest, UniqueIndexesAdmitManyNulls) {
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("a", "TEXT"), makeColumn("b", "INT")}));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 1}, {"a", Value()}, {"b", 1}})));
  ASSERT_TRUE(db->Insert("t", makeRow({{"id", 2}, {"a", Value()}, {"b", 1}})));
  // Built over rows with NULLs, which share no value.
  ASSERT_TRUE(db->CreateIndex("t", "a", true));
  ASSERT_TRUE(db->CreateIndexCols("t", {"b", "a"}, true));
  struct Case {
    const char* what;
    Row row;
    bool accepted;
  };
  const Case cases[] = {
      {"explicit null", makeRow({{"id", 3}, {"a", Value()}, {"b", 1}}), true},
      {"lacking the column", makeRow({{"id", 4}, {"b", 1}}), true},
      {"the text <nil> is a value", makeRow({{"id", 5}, {"a", "<nil>"}, {"b", 1}}), true},
      {"a second <nil> text clashes", makeRow({{"id", 6}, {"a", "<nil>"}, {"b", 2}}), false},
      {"a pair without nulls", makeRow({{"id", 7}, {"a", "x"}, {"b", 1}}), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(db->Insert("t", c.row).has_value(), c.accepted) << c.what;
  }
  // Updates keep the same rule: a NULL may be repeated, a value may not.
  Row toNull = makeRow({{"a", Value()}});
  EXPECT_EQ(db->Update("t", makeRow({{"id", 7}}), toNull).value(), 1);
  Row toNil = makeRow({{"a", "<nil>"}});
  EXPECT_EQ(db->Update("t", makeRow({{"id", 7}}), toNil).error().message(), "unique constraint violation on (a)");
  // A rebuild at open and the row writes index a missing value alike: as null.
  reopen();
  EXPECT_EQ(ids("t", makeRow({{"a", "<nil>"}})), (Keys{"5"}));
  std::shared_ptr<Table> t = table("t");
  std::shared_lock lock(t->mu);
  Row probe = makeRow({{"a", Value()}});
  std::vector<std::string> a{"a"};
  EXPECT_EQ(lookupIndexPKs(*t->indexes.at("a")->Tree, indexKey(*t, a, probe)).value(), (Keys{"1", "2", "3", "4", "7"}));
}

// An equality read answers the same whether an index serves it or the rows are scanned.
TEST_F(IndexSoundnessTest, IndexedAndScannedReadsAgree) {
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("a", "INT"), makeColumn("s", "TEXT")}));
  const std::vector<Row> rows = {makeRow({{"id", 1}, {"a", Value()}, {"s", Value()}}),
                                 makeRow({{"id", 2}}),
                                 makeRow({{"id", 3}, {"a", 5}, {"s", "<nil>"}}),
                                 makeRow({{"id", 4}, {"a", 6}, {"s", "x"}})};
  for (const Row& r : rows) ASSERT_TRUE(db->Insert("t", r));
  const std::vector<Row> filters = {makeRow({{"a", Value()}}), makeRow({{"a", 5}}),    makeRow({{"a", "5.5"}}),
                                    makeRow({{"s", Value()}}), makeRow({{"s", "<nil>"}}), makeRow({{"s", "x"}})};
  std::vector<Keys> scanned;
  for (const Row& f : filters) scanned.push_back(ids("t", f));
  ASSERT_TRUE(db->CreateIndex("t", "a", false));
  ASSERT_TRUE(db->CreateIndex("t", "s", false));
  for (size_t i = 0; i < filters.size(); ++i) EXPECT_EQ(ids("t", filters[i]), scanned[i]) << i;
  EXPECT_EQ(scanned[0], (Keys{"1", "2"}));  // a stored row lacking a value reads as null
  EXPECT_EQ(scanned[1], (Keys{"3"}));

  // Older versions wrote no entry for a row lacking the column, which still reads as null.
  {
    std::shared_ptr<Table> t = table("t");
    std::unique_lock lock(t->mu);
    uint32_t tx = db->pager().BeginTx();
    for (const std::string name : {"a", "s"}) {
      ASSERT_TRUE(removeFromIndex(*t->indexes.at(name)->Tree, encodeIndexField(Value(), ""), "2"));
    }
    ASSERT_TRUE(db->pager().CommitTx(tx));
  }
  for (size_t i = 0; i < filters.size(); ++i) EXPECT_EQ(ids("t", filters[i]), scanned[i]) << i;
  Row toSeven = makeRow({{"s", "seven"}});
  EXPECT_EQ(db->Update("t", makeRow({{"a", Value()}}), toSeven).value(), 2);
  EXPECT_EQ(db->Delete("t", makeRow({{"s", Value()}})).value(), 0);
}

}  // namespace
}  // namespace korvex
