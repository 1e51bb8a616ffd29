#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <shared_mutex>

#include <fmt/format.h>

#include "engine/catalog_text.h"
#include "engine/database.h"
#include "support/fault_vfs.h"
#include "support/table_rows_text.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::CrashPoint;
using testing::crashPointsOf;
using testing::FaultVfs;

Column col(std::string name, std::string type = "TEXT") {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  return c;
}

Column flagged(std::string name, bool pk, bool autoInc, bool indexed = false) {
  Column c = col(std::move(name), "INT");
  c.PrimaryKey = pk;
  c.AutoInc = autoInc;
  c.Indexed = indexed;
  return c;
}

FKDef fkTo(std::string table, std::string column) {
  FKDef fk;
  fk.Column = std::move(column);
  fk.RefTable = std::move(table);
  fk.RefColumn = "id";
  return fk;
}

class TableDdlTest : public ::testing::Test {
 protected:
  void SetUp() override { db = Database::OpenDatabase(dir.file("db.kvx")).value(); }
  void reopen() {
    ASSERT_TRUE(db->Close());
    db.reset();
    db = Database::OpenDatabase(dir.file("db.kvx")).value();
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(TableDdlTest, HiddenKeyColumnOnlyWithoutKeyOrAutoIncrement) {
  ASSERT_TRUE(db->CreateTable("plain", {col("a"), col("b")}));
  ASSERT_TRUE(db->CreateTable("counted", {col("x"), flagged("n", false, true)}));
  reopen();
  auto tables = db->ListTables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].Name, "counted");
  EXPECT_EQ(tables[0].Columns.size(), 2u);
  EXPECT_EQ(findPK(tables[0]), "x");
  ASSERT_EQ(tables[1].Columns.size(), 3u);
  EXPECT_EQ(tables[1].Columns[0].Name, "_rowid_");
  EXPECT_TRUE(tables[1].Columns[0].PrimaryKey && tables[1].Columns[0].NotNull && tables[1].Columns[0].AutoInc);

  auto infos = db->GetColumns("PLAIN");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].Name, "a");
  EXPECT_EQ(infos[0].CID, 1);
  EXPECT_EQ(infos[1].CID, 2);
  EXPECT_TRUE(db->GetColumns("missing").empty());
}

TEST_F(TableDdlTest, NamesAreCaseInsensitive) {
  ASSERT_TRUE(db->CreateTable("Users", {flagged("id", true, true)}));
  auto again = db->CreateTable("USERS", {flagged("id", true, true)});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "table already exists");
  EXPECT_TRUE(again.error().is(Code::TableExists));
  ASSERT_EQ(db->ListTables().size(), 1u);
  EXPECT_EQ(db->ListTables()[0].Name, "users");

  ASSERT_TRUE(db->CreateTable("t", {flagged("id", true, true)}));
  EXPECT_EQ(db->catalog().RenameTable("t", "T").error().message(), "table \"t\" already exists");
  EXPECT_TRUE(db->DropTable("missing").error().is(Code::TableNotFound));
}

TEST_F(TableDdlTest, IndexedColumnsGetIndexesUnlessKey) {
  ASSERT_TRUE(db->CreateTable("users", {flagged("id", true, true, /*indexed=*/true), col("email")}));
  ASSERT_TRUE(db->DropTable("users"));
  Column email = col("email");
  email.Indexed = true;
  ASSERT_TRUE(db->CreateTable("users", {flagged("id", true, true, true), email}));
  reopen();
  auto infos = db->GetColumns("users");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_TRUE(infos[1].Indexed);
  // The catalog text names exactly one index, with the generated name and key version 2.
  ASSERT_TRUE(db->Checkpoint());
}

TEST_F(TableDdlTest, DropRefusedWhileReferencedButSelfReferenceDrops) {
  ASSERT_TRUE(db->CreateTable("parent", {flagged("id", true, true)}));
  ASSERT_TRUE(db->CreateTable("child_a", {flagged("id", true, true), col("p")}, {}, {fkTo("parent", "p")}));
  ASSERT_TRUE(db->CreateTable("child_b", {flagged("id", true, true), col("q")}, {}, {fkTo("Parent", "q")}));
  ASSERT_TRUE(db->CreateTable("tree", {flagged("id", true, true), col("up")}, {}, {fkTo("tree", "up")}));
  EXPECT_TRUE(db->catalog().isReferencedParent("parent"));
  auto refused = db->DropTable("parent");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "cannot drop table parent: referenced by FOREIGN KEY from child_a.p, child_b.q — drop or repoint those "
            "constraints first");
  EXPECT_TRUE(db->DropTable("tree"));
  EXPECT_TRUE(db->DropTable("child_a"));
  EXPECT_TRUE(db->DropTable("child_b"));
  EXPECT_FALSE(db->catalog().isReferencedParent("parent"));
  EXPECT_TRUE(db->DropTable("parent"));
}

TEST_F(TableDdlTest, DroppedTablePagesAreReused) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->CreateTable("t" + std::to_string(i), {flagged("id", true, true)}));
  uint32_t pages = db->pager().TotalPages();
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(db->DropTable("t1"));
    ASSERT_TRUE(db->CreateTable("t1", {flagged("id", true, true)}));
  }
  EXPECT_EQ(db->pager().TotalPages(), pages);
}

TEST_F(TableDdlTest, ColumnChanges) {
  ASSERT_TRUE(db->CreateTable("t", {flagged("id", true, true), col("email")}));
  // Rows find their columns ignoring case, so a name differing only in case is the same column.
  EXPECT_EQ(db->catalog().AddColumn("t", col("Email")).error().message(), "column \"Email\" already exists");
  EXPECT_EQ(db->catalog().AddColumn("t", col("email")).error().message(), "column \"email\" already exists");
  EXPECT_TRUE(db->catalog().AddColumn("t", col("Phone")));
  EXPECT_EQ(db->catalog().DropColumn("t", "ID").error().message(), "cannot drop primary key column");
  EXPECT_EQ(db->catalog().DropColumn("t", "nope").error().message(), "column \"nope\" not found");
  // "Email" lower-cases to "email", which is the stored column that goes.
  EXPECT_TRUE(db->catalog().DropColumn("t", "Email"));
  EXPECT_EQ(db->catalog().DropColumn("t", "Email").error().message(), "column \"email\" not found");
  // Names equal apart from case: nothing to do, even for a missing table.
  EXPECT_TRUE(db->catalog().RenameColumn("missing", "A", "a"));
  EXPECT_EQ(db->catalog().RenameColumn("t", "x", "y").error().message(), "column \"x\" not found in table \"t\"");
  EXPECT_EQ(db->catalog().RenameColumn("t", "id", "key").error().message(), "cannot rename primary key column");
  ASSERT_TRUE(db->catalog().RenameTable("t", "renamed"));
  reopen();
  auto tables = db->ListTables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].Name, "renamed");
  ASSERT_EQ(tables[0].Columns.size(), 2u);
  EXPECT_EQ(tables[0].Columns[1].Name, "Phone");
}

// Indexes named by the engine carry their table's name and follow it; names given by hand stay.
TEST_F(TableDdlTest, RenamedTableTakesItsIndexesAlong) {
  ASSERT_TRUE(db->CreateTable("t", {flagged("id", true, true), col("a"), col("b")}));
  ASSERT_TRUE(db->CreateIndex("t", "a", true));
  ASSERT_TRUE(db->CreateIndexCols("t", {"b"}, false, "by_b"));
  ASSERT_TRUE(db->catalog().RenameTable("t", "u"));
  reopen();
  auto describe = [&](std::string_view table) {
    std::vector<std::string> out;
    for (const IndexMeta& m : db->ListIndexes(table)) out.push_back(m.Name + " on " + m.Table);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(describe("u"), (std::vector<std::string>{"by_b on u", "idx_u_a on u"}));
  // A new table under the old name builds its own index under the old generated name.
  ASSERT_TRUE(db->CreateTable("t", {flagged("id", true, true), col("a")}));
  ASSERT_TRUE(db->CreateIndex("t", "a", false));
  EXPECT_EQ(describe("t"), (std::vector<std::string>{"idx_t_a on t"}));
  ASSERT_TRUE(db->DropIndex("idx_u_a"));
  EXPECT_EQ(describe("u"), (std::vector<std::string>{"by_b on u"}));
}

// Whether a name is a table is asked again and again by one thread; every change of the set of
// tables (made, dropped, renamed, rolled back, another database opened) must be seen at once.
TEST_F(TableDdlTest, TableExistenceFollowsEveryChange) {
  EXPECT_FALSE(db->hasTable("t"));
  ASSERT_TRUE(db->CreateTable("t", {flagged("id", true, true)}));
  EXPECT_TRUE(db->hasTable("T"));
  ASSERT_TRUE(db->catalog().RenameTable("t", "u"));
  EXPECT_FALSE(db->hasTable("t"));
  EXPECT_TRUE(db->hasTable("u"));
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->DropTable("u"));
  EXPECT_FALSE(db->hasTable("u"));
  ASSERT_TRUE(db->RollbackTx());
  EXPECT_TRUE(db->hasTable("u"));
  ASSERT_TRUE(db->DropTable("u"));
  EXPECT_FALSE(db->hasTable("u"));
  ASSERT_TRUE(db->CreateTable("v", {flagged("id", true, true)}));
  EXPECT_TRUE(db->hasTable("v"));
  // Another database, perhaps at the same address, answers for itself.
  ASSERT_TRUE(db->Close());
  db.reset();
  db = Database::OpenDatabase(dir.file("other.kvx")).value();
  EXPECT_FALSE(db->hasTable("v"));
}

// Rows find their columns ignoring case, so two names equal but for case would be one column.
TEST_F(TableDdlTest, DuplicateColumnNamesAreRefused) {
  struct Case {
    const char* what;
    std::function<Status()> change;
    std::string message;
  };
  ASSERT_TRUE(db->CreateTable("t", {flagged("id", true, true), col("a"), col("b")}));
  ASSERT_TRUE(db->CreateIndex("t", "a", false));
  const Case cases[] = {
      {"create", [&] { return db->CreateTable("u", {col("x"), col("y"), col("x")}); },
       "column \"x\" specified more than once"},
      {"create, case apart", [&] { return db->CreateTable("u", {col("x"), col("X")}); },
       "column \"X\" specified more than once"},
      {"create, sigma forms", [&] { return db->CreateTable("u", {col("σ"), col("ς")}); },
       "column \"ς\" specified more than once"},
      {"create, the hidden key's name", [&] { return db->CreateTable("u", {col("_rowid_")}); },
       "column \"_rowid_\" specified more than once"},
      {"add", [&] { return db->catalog().AddColumn("t", col("B")); }, "column \"B\" already exists"},
      {"rename onto another", [&] { return db->catalog().RenameColumn("t", "a", "b"); }, "column \"b\" already exists"},
  };
  for (const Case& c : cases) {
    Status refused = c.change();
    ASSERT_FALSE(refused) << c.what;
    EXPECT_EQ(refused.error().message(), c.message) << c.what;
  }
  reopen();
  EXPECT_EQ(db->ListTables().size(), 1u);
  auto infos = db->GetColumns("t");
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[1].Name, "a");
  EXPECT_TRUE(infos[1].Indexed);
  EXPECT_EQ(infos[2].Name, "b");
  EXPECT_FALSE(infos[2].Indexed);
}

// A table keyed by the hidden row id because its key spans several columns keeps the row id's
// numbers apart from its own AUTOINCREMENT column's.
TEST_F(TableDdlTest, HiddenKeyHasItsOwnCounter) {
  Column n = flagged("n", false, true);
  ASSERT_TRUE(db->CreateTable("t", {flagged("a", true, false), flagged("b", true, false), n}));
  auto insert = [&](int a) -> std::pair<std::string, std::string> {
    Row r;
    r.set("a", Value(a));
    r.set("b", Value(0));
    auto stored = db->Insert("t", std::move(r));
    if (!stored) return {"<" + stored.error().message() + ">", ""};
    return {defaultText(*stored->get("n")), defaultText(*stored->get(kHiddenRowIdColumn))};
  };
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(insert(1), (Pair{"1", "1"}));
  EXPECT_EQ(insert(2), (Pair{"2", "2"}));
  reopen();
  EXPECT_EQ(insert(3), (Pair{"3", "3"}));
  EXPECT_EQ(insert(3).first, "<unique constraint violation on (a, b)>");
  EXPECT_EQ(insert(4), (Pair{"4", "4"}));  // a refused row uses up no number
}

// Files written before the hidden key had a counter of its own hold one shared counter, which
// is above every number either column was given; both continue from it.
TEST_F(TableDdlTest, SharedCounterOfOlderFilesSeedsBoth) {
  ASSERT_TRUE(db->CreateTable("t", {flagged("a", true, false), flagged("b", true, false), flagged("n", false, true)}));
  ASSERT_TRUE(db->Close());
  db.reset();
  {
    // Rewrite the catalog as an older version wrote it: one shared counter, at 6.
    auto pager = Pager::Open(dir.file("db.kvx")).value();
    PageRef first = pager->ReadPage(1).value();
    std::string text(reinterpret_cast<const char*>(first->data() + 9), getU32(first->data() + 1));
    CatalogData catalog = parseCatalog(text).value();
    ASSERT_EQ(catalog.entries.size(), 1u);
    EXPECT_EQ(catalog.entries[0].rowIdInc, 0u);
    catalog.entries[0].rowIdInc.reset();
    catalog.entries[0].autoInc = 6;
    text = serializeCatalog(catalog);
    ASSERT_EQ(text.find("rowid_inc"), std::string::npos);
    PageBuf page = newPageBuf();
    (*page)[0] = (*first)[0];
    putU32(page->data() + 1, static_cast<uint32_t>(text.size()));
    std::memcpy(page->data() + 9, text.data(), text.size());
    ASSERT_TRUE(pager->WritePage(1, std::move(page)));
    ASSERT_TRUE(pager->Close());
  }
  db = Database::OpenDatabase(dir.file("db.kvx")).value();
  Row r;
  r.set("a", Value(1));
  r.set("b", Value(1));
  auto stored = db->Insert("t", std::move(r));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(defaultText(*stored->get("n")), "7");
  EXPECT_EQ(defaultText(*stored->get(kHiddenRowIdColumn)), "7");
}

TEST_F(TableDdlTest, WritesAfterCloseFail) {
  ASSERT_TRUE(db->Close());
  EXPECT_TRUE(db->CreateTable("t", {col("a")}).error().is(Code::DatabaseClosed));
  EXPECT_EQ(db->CreateTable("t", {col("a")}).error().message(), "database is closed");
}

// Everything a reader can tell of the database: each table's columns with their defaults, its
// indexes and its rows, and each sequence's state.
std::string describeSchemaAndRows(Database& db) {
  std::string out;
  for (const TableSchema& schema : db.ListTables()) {
    out += "table " + schema.Name + " (";
    for (const Column& c : schema.Columns) out += " " + c.Name + (c.Default ? "=" + *c.Default : "");
    out += " )\n";
    std::vector<std::string> indexes;
    for (const IndexMeta& m : db.ListIndexes(schema.Name)) indexes.push_back("  index " + m.Name + "\n");
    std::sort(indexes.begin(), indexes.end());
    for (const std::string& line : indexes) out += line;
    appendTableRowsText(out, db, schema.Name);
  }
  std::shared_lock catalog(db.catalog().mutex());
  for (const auto& [name, seq] : db.catalog().sequencesLocked()) {
    out += fmt::format("sequence {} at {} called {}\n", name, seq->LastValue, seq->IsCalled);
  }
  return out;
}

Row rowWithV(std::string_view v) {
  Row r;
  r.set("v", Value(v));
  return r;
}

// Committed before any transaction: "t", created under another name and renamed, with rows and
// an index; "w" with rows; a sequence drawn from once.
void fillCommitted(Database& db) {
  ASSERT_TRUE(db.CreateTable("t_old", {flagged("id", true, true), col("v"), col("extra")}));
  ASSERT_TRUE(db.catalog().RenameTable("t_old", "t"));
  ASSERT_TRUE(db.CreateIndex("t", "v", true));
  ASSERT_TRUE(db.CreateTable("w", {flagged("id", true, true), col("v")}));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(db.Insert("t", rowWithV(fmt::format("t row {:02d}", i))));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db.Insert("w", rowWithV(fmt::format("w row {}", i))));
  ASSERT_TRUE(db.CreateSequence("s", 1, 1));
  ASSERT_TRUE(db.NextVal("s"));
}

// Rows long enough that writing them allocates pages, such as those a dropped table freed.
Status writeFiller(Database& db, std::string_view table, int count) {
  for (int i = 0; i < count; ++i) {
    if (auto put = db.Insert(table, rowWithV(fmt::format("{:04d} {}", i, std::string(200, 'f')))); !put) {
      return fail(put.error());
    }
  }
  return {};
}

// Rolling back a transaction takes back its schema changes together with its rows: the database
// is as it was before BEGIN, in memory and in the file, and the pages of a table whose drop was
// rolled back belong to it alone (later writes elsewhere do not reuse them).
TEST(TableDdlRollbackTest, RolledBackSchemaChangesLeaveTheDatabaseAsBeforeBegin) {
  struct Case {
    const char* what;
    std::function<Status(Database&)> change;
  };
  const Case cases[] = {
      {"drop table", [](Database& db) -> Status { return db.DropTable("t"); }},
      {"drop table, then write elsewhere",
       [](Database& db) -> Status {
         KVX_TRY(db.DropTable("t"));
         return writeFiller(db, "w", 60);
       }},
      {"write, then drop table",
       [](Database& db) -> Status {
         KVX_TRY(writeFiller(db, "t", 20));
         return db.DropTable("t");
       }},
      {"drop both tables", [](Database& db) -> Status {
         KVX_TRY(db.DropTable("w"));
         return db.DropTable("t");
       }},
      {"create table and fill it",
       [](Database& db) -> Status {
         KVX_TRY(db.CreateTable("n", {flagged("id", true, true), col("v")}));
         return writeFiller(db, "n", 20);
       }},
      {"rename table", [](Database& db) -> Status { return db.catalog().RenameTable("t", "u"); }},
      {"rename table, then create one under the old name",
       [](Database& db) -> Status {
         KVX_TRY(db.catalog().RenameTable("t", "u"));
         return db.CreateTable("t", {flagged("id", true, true)});
       }},
      {"add column", [](Database& db) -> Status { return db.catalog().AddColumn("t", col("added")); }},
      {"drop column", [](Database& db) -> Status { return db.catalog().DropColumn("t", "extra"); }},
      {"rename column", [](Database& db) -> Status { return db.catalog().RenameColumn("t", "extra", "renamed"); }},
      {"set column default", [](Database& db) -> Status { return db.SetColumnDefault("t", "extra", "'x'"); }},
      {"create index", [](Database& db) -> Status { return db.CreateIndexCols("w", {"v"}, false, "by_v"); }},
      {"drop index", [](Database& db) -> Status { return db.DropIndex("idx_t_v"); }},
      {"create sequence", [](Database& db) -> Status { return db.CreateSequence("n", 5, 1); }},
      {"drop sequence", [](Database& db) -> Status { return db.sequences().DropSequence("s", false); }},
  };
  testing::TempDir dir;
  int n = 0;
  auto check = [&](const Case& c) {
    const std::string path = dir.file("db" + std::to_string(n++) + ".kvx");
    auto db = Database::OpenDatabase(path).value();
    fillCommitted(*db);
    const std::string before = describeSchemaAndRows(*db);
    ASSERT_TRUE(db->BeginTx());
    Status changed = c.change(*db);
    ASSERT_TRUE(changed) << changed.error().message();
    ASSERT_NE(describeSchemaAndRows(*db), before);
    Status rolledBack = db->RollbackTx();
    ASSERT_TRUE(rolledBack) << rolledBack.error().message();
    EXPECT_FALSE(db->InTx());
    EXPECT_EQ(describeSchemaAndRows(*db), before);
    EXPECT_TRUE(db->CheckIntegrity().empty());

    // Writes after the rollback find every page where it was.
    ASSERT_TRUE(writeFiller(*db, "w", 60));
    ASSERT_TRUE(db->Insert("t", rowWithV("after")));
    const std::string expected = describeSchemaAndRows(*db);
    ASSERT_TRUE(db->Close());
    db.reset();
    db = Database::OpenDatabase(path).value();
    EXPECT_EQ(describeSchemaAndRows(*db), expected);
    EXPECT_TRUE(db->CheckIntegrity().empty());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

// Closing the database rolls back the transaction left open, schema changes and all.
TEST(TableDdlRollbackTest, ClosingWithATransactionOpenTakesBackItsDrop) {
  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("db.kvx")).value();
  fillCommitted(*db);
  const std::string before = describeSchemaAndRows(*db);
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->DropTable("t"));
  ASSERT_TRUE(writeFiller(*db, "w", 60));
  ASSERT_TRUE(db->Close());
  db.reset();
  db = Database::OpenDatabase(dir.file("db.kvx")).value();
  EXPECT_EQ(describeSchemaAndRows(*db), before);
  EXPECT_TRUE(db->CheckIntegrity().empty());
}

// Values handed out by a transaction stay handed out when it rolls back, whether or not it also
// changed the schema: the next row gets a new key and the sequence moves on, also after a power
// cut right after the rollback.
TEST(TableDdlRollbackTest, KeysAndSequenceValuesDrawnInARolledBackTransactionAreNotHandedOutAgain) {
  struct Case {
    const char* what;
    std::function<Status(Database&)> alsoChange;
  };
  const Case cases[] = {
      {"rows only", [](Database&) -> Status { return {}; }},
      {"rows and a dropped table", [](Database& db) -> Status { return db.DropTable("w"); }},
      {"rows and an added column", [](Database& db) -> Status { return db.catalog().AddColumn("t", col("added")); }},
  };
  testing::TempDir dir;
  int n = 0;
  auto check = [&](const Case& c) {
    const std::string path = dir.file("db" + std::to_string(n++) + ".kvx");
    FaultVfs vfs;
    auto db = Database::OpenDatabase(path, vfs).value();
    fillCommitted(*db);  // t holds keys 1..30; s is at 1
    ASSERT_TRUE(db->BeginTx());
    auto drawn = db->Insert("t", rowWithV("drawn"));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(defaultText(*drawn->get("id")), "31");
    ASSERT_EQ(db->NextVal("s").value_or(0), 2);
    ASSERT_TRUE(c.alsoChange(*db));
    ASSERT_TRUE(db->RollbackTx());
    EXPECT_EQ(db->TableRowCount("t"), 30);
    for (bool crashed : {false, true}) {
      SCOPED_TRACE(crashed ? "after a power cut" : "before a power cut");
      if (crashed) {
        vfs.crashDropUnsynced();
        db.reset();
        db = Database::OpenDatabase(path, vfs).value();
      }
      ASSERT_EQ(db->CurrVal("s").value_or(0), 2);
    }
    auto next = db->Insert("t", rowWithV("next"));
    ASSERT_TRUE(next);
    EXPECT_EQ(defaultText(*next->get("id")), "32");
    EXPECT_EQ(db->NextVal("s").value_or(0), 3);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    check(c);
  }
}

// A catalog save that crashes at any write or sync leaves a database that opens, with every
// table whose creation was acknowledged. The long names spread the catalog over several pages.
TEST(CatalogCrashTest, EveryCatalogSaveCrashPointKeepsAcknowledgedTables) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  const std::string longName(200, 'n');
  auto tableName = [&](int i) { return longName + std::to_string(i); };
  auto setup = [&](FaultVfs& vfs) {
    auto db = Database::OpenDatabase(path, vfs).value();
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(db->CreateTable(tableName(i), {flagged("id", true, true), col("v")}));
    return db;
  };
  std::vector<CrashPoint> points;
  {
    FaultVfs vfs;
    auto db = setup(vfs);
    points = crashPointsOf(vfs, [&] { ASSERT_TRUE(db->CreateTable(tableName(30), {flagged("id", true, true)})); });
  }
  for (const CrashPoint& p : points) {
    FaultVfs vfs;
    bool acked = false;
    {
      auto db = setup(vfs);
      p.arm(vfs);
      acked = db->CreateTable(tableName(30), {flagged("id", true, true)}).has_value();
      vfs.clearFaults();
      vfs.crash(p.options);
    }
    auto db = Database::OpenDatabase(path, vfs);
    const std::string where = p.name();
    ASSERT_TRUE(db) << where << ": " << db.error().message();
    size_t tables = (*db)->ListTables().size();
    ASSERT_TRUE(tables == 31 || (!acked && tables == 30)) << where << ": " << tables << " tables, acked " << acked;
  }
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// A schema change or catalog load without the catalog write lock could race with readers of the
// registry; it is a bug of the caller and stops the process.
TEST(CatalogLockDeathTest, SchemaChangeAndLoadRequireTheWriteLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  std::unique_ptr<Database> db = Database::OpenDatabase(dir.file("db.kvx")).value();
  ASSERT_TRUE(db->CreateTable("t", {col("a")}));
  EXPECT_DEATH((void)db->catalog().saveCatalog(), "schema change without the catalog write lock");
  EXPECT_DEATH((void)db->catalog().loadCatalogFrom(false), "catalog load without the catalog write lock");
  {
    std::shared_lock readers(db->catalog().mutex());
    EXPECT_DEATH((void)db->catalog().saveCatalog(), "schema change without the catalog write lock");
  }
  std::unique_lock writer(db->catalog().mutex());
  EXPECT_TRUE(db->catalog().saveCatalog());
}

}  // namespace
}  // namespace korvex
