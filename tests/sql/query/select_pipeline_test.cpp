// The SELECT pipeline against a real database: what each reader's view sees along every access
// path and in the COUNT(*) answer, and the sequence functions of SELECT without FROM.
#include "sql/query/select_pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "sql/expr/expr.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class SelectPipelineTest : public ::testing::Test {
 protected:
  SelectPipelineTest() : db_(Database::OpenDatabase(dir_.file("pipeline.kvx")).value()) {}

  void exec(std::string_view sql) {
    auto r = dispatcher_.execSQLView(*db_, sql, nullptr);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message();
  }

  // rid 1..5 with score 10..50; score is indexed alone and after grp.
  void makeScores() {
    exec("CREATE TABLE t (rid INT PRIMARY KEY, grp INT NOT NULL, score INT NOT NULL)");
    exec("CREATE INDEX i_score ON t (score)");
    exec("CREATE INDEX i_grp_score ON t (grp, score)");
    exec("INSERT INTO t (rid, grp, score) VALUES (1, 1, 10), (2, 1, 20), (3, 1, 30), (4, 2, 40), (5, 2, 50)");
  }

  // The first column of every row as text, and the path that read them.
  struct Answer {
    std::vector<std::string> values;
    SelectAccess access = SelectAccess::None;
  };
  Answer select(std::string_view sql, const ReadView* view) {
    SelectTrace trace;
    auto r = execSelectView(*db_, sql, view, &trace);
    EXPECT_TRUE(r.has_value()) << sql << ": " << r.error().message();
    Answer out;
    out.access = trace.access;
    if (!r) return out;
    for (const ResultRow& row : r->rows()->rows) out.values.push_back(row.empty() ? "" : exprToString(row[0]));
    return out;
  }
  std::vector<std::string> values(std::string_view sql, const ReadView* view) { return select(sql, view).values; }

  void changeScore(int64_t rid, int64_t score) {
    Row where;
    where.set("rid", Value(rid));
    Row set;
    set.set("score", Value(score));
    auto changed = db_->Update("t", where, set);
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
    ASSERT_EQ(*changed, 1);
  }
  void insertRow(int64_t rid, int64_t grp, int64_t score) {
    Row row;
    row.set("rid", Value(rid));
    row.set("grp", Value(grp));
    row.set("score", Value(score));
    auto inserted = db_->Insert("t", row);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().message();
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_{builtinStatementExecutors()};
};

using PipelineValues = std::vector<std::string>;

// A snapshot keeps seeing the rows as they were, even where the index now lists other ones: the
// ordered index reads (which take no view) must not serve it.
TEST_F(SelectPipelineTest, SnapshotIgnoresLaterCommitsOnEveryPath) {
  makeScores();
  auto [snapID, snapshot] = db_->OpenSnapshot();
  ASSERT_TRUE(db_->BeginTx().has_value());
  changeScore(1, 100);
  insertRow(6, 1, 5);
  ASSERT_TRUE(db_->CommitTx().has_value());

  const char* ordered = "SELECT rid FROM t ORDER BY score LIMIT 2";
  const char* prefix = "SELECT rid FROM t WHERE grp = 1 ORDER BY score DESC LIMIT 2";
  const char* range = "SELECT rid FROM t WHERE score >= 10 AND score <= 20 LIMIT 5";

  EXPECT_EQ(values(ordered, &snapshot), (PipelineValues{"1", "2"}));
  EXPECT_EQ(values(prefix, &snapshot), (PipelineValues{"3", "2"}));
  EXPECT_EQ(values(range, &snapshot), (PipelineValues{"1", "2"}));
  EXPECT_EQ(values("SELECT COUNT(*) FROM t", &snapshot), PipelineValues{"5"});

  // Committed readers see the new rows, through the index.
  Answer now = select(ordered, nullptr);
  EXPECT_EQ(now.values, (PipelineValues{"6", "2"}));
  EXPECT_EQ(now.access, SelectAccess::IndexOrdered);
  now = select(prefix, nullptr);
  EXPECT_EQ(now.values, (PipelineValues{"1", "3"}));
  EXPECT_EQ(now.access, SelectAccess::PrefixOrdered);
  EXPECT_EQ(values(range, nullptr), PipelineValues{"2"});
  EXPECT_EQ(values("SELECT COUNT(*) FROM t", nullptr), PipelineValues{"6"});

  db_->CloseSnapshot(snapID);
  // With the snapshot gone the index serves everyone again.
  EXPECT_EQ(select(ordered, nullptr).access, SelectAccess::IndexOrdered);
}

// An open transaction's changes: hidden from committed readers, shown to the owner and to raw
// readers, in the rows and in the count alike.
TEST_F(SelectPipelineTest, OpenTransactionIsSeenOnlyByItsViews) {
  makeScores();
  ASSERT_TRUE(db_->BeginTx().has_value());
  changeScore(1, 100);
  insertRow(6, 2, 5);

  ReadView own;
  own.OwnTx = true;
  ReadView raw;
  raw.Raw = true;
  struct Case {
    const char* sql;
    PipelineValues committed;
    PipelineValues changed;  // what the owner and a raw reader see
  };
  const Case cases[] = {
      {"SELECT rid FROM t ORDER BY score LIMIT 2", {"1", "2"}, {"6", "2"}},
      {"SELECT rid FROM t WHERE grp = 2 ORDER BY score LIMIT 5", {"4", "5"}, {"6", "4", "5"}},
      {"SELECT rid FROM t WHERE score < 15 LIMIT 5", {"1"}, {"6"}},
      {"SELECT rid FROM t WHERE rid = 1 AND score = 100", {}, {"1"}},
      {"SELECT COUNT(*) FROM t", {"5"}, {"6"}},
      {"SELECT COUNT(*) FROM t OFFSET 1", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(values(c.sql, nullptr), c.committed);
    EXPECT_EQ(values(c.sql, &own), c.changed);
    EXPECT_EQ(values(c.sql, &raw), c.changed);
  }
  ASSERT_TRUE(db_->RollbackTx().has_value());
  EXPECT_EQ(values("SELECT COUNT(*) FROM t", &raw), PipelineValues{"5"});
}

TEST_F(SelectPipelineTest, CountStarIsOneRowNamedAsWritten) {
  makeScores();
  auto r = dispatcher_.execSQLView(*db_, "SELECT COUNT(*) AS total FROM t LIMIT 3", nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r->columns(), std::vector<std::string>{"total"});
  ASSERT_EQ(r->rows()->rows.size(), 1u);
  EXPECT_EQ(r->rows()->rows[0][0].kind(), ValueKind::Int64);
  EXPECT_EQ(r->count(), 1);

  // Skipped by OFFSET: no row, as an aggregate that yields none answers.
  r = dispatcher_.execSQLView(*db_, "SELECT COUNT(*) FROM t OFFSET 1", nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->rows()->rows.empty());
  EXPECT_EQ(r->count(), 0);
}

// ORDER BY with LIMIT sorts on what the item resolves to before anything is cut, whichever
// path read the rows.
TEST_F(SelectPipelineTest, OrderByResolvesBeforeLimit) {
  exec("CREATE TABLE p (id INT PRIMARY KEY, Name TEXT, age INT NOT NULL)");
  exec("CREATE INDEX i_age ON p (age)");
  exec("INSERT INTO p (id, Name, age) VALUES (1, 'bo', 40), (2, 'al', 30), (3, 'cy', 20), (4, 'di', 10)");
  struct Case {
    const char* sql;
    PipelineValues want;
    SelectAccess access;
  };
  const Case cases[] = {
      {"SELECT name AS n FROM p ORDER BY n LIMIT 2", {"al", "bo"}, SelectAccess::TopK},
      {"SELECT name FROM p ORDER BY 1 DESC LIMIT 1", {"di"}, SelectAccess::TopK},
      {"SELECT * FROM p ORDER BY NAME LIMIT 1 OFFSET 2", {"3"}, SelectAccess::TopK},
      {"SELECT id, age AS years FROM p ORDER BY years LIMIT 2", {"4", "3"}, SelectAccess::IndexOrdered},
      {"SELECT id FROM p ORDER BY AGE DESC LIMIT 1", {"1"}, SelectAccess::IndexOrdered},
      {"SELECT id, age * -1 AS neg FROM p ORDER BY neg LIMIT 1", {"1"}, SelectAccess::TopK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Answer got = select(c.sql, nullptr);
    EXPECT_EQ(got.values, c.want);
    EXPECT_EQ(selectAccessName(got.access), selectAccessName(c.access));
  }
}

// nextval, currval and setval of SELECT without FROM, on the database's sequences.
TEST_F(SelectPipelineTest, SequenceFunctions) {
  ASSERT_TRUE(db_->CreateSequence("s", 10, 5).has_value());
  struct Case {
    const char* sql;
    const char* want;  // the value, or the error text
    bool error = false;
  };
  const Case cases[] = {
      {"SELECT currval('s')", "currval of sequence \"s\" is not yet defined in this session", true},
      {"SELECT nextval('s')", "10"},
      {"SELECT NEXTVAL('public.s'::regclass)", "15"},
      {"SELECT currval('s')", "15"},
      {"SELECT setval('s', 42)", "42"},
      {"SELECT nextval('s')", "47"},
      {"SELECT setval('s', 7, false)", "7"},
      {"SELECT nextval(\"s\")", "7"},
      {"SELECT setval('s', 3, 'f')", "3"},
      {"SELECT nextval('s')", "3"},
      {"SELECT nextval('')", "nextval: bad argument", true},
      {"SELECT setval('s')", "setval: requires at least 2 arguments", true},
      {"SELECT setval('s', 'x')", "setval: bad value", true},
      {"SELECT nextval('nosuch')", "sequence \"nosuch\" does not exist", true},
      {"SELECT currval('public.s')", "sequence \"public.s\" does not exist", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = dispatcher_.execSQLView(*db_, c.sql, nullptr);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.want);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(r->rows()->rows.size(), 1u);
    EXPECT_EQ(exprToString(r->rows()->rows[0][0]), c.want);
    EXPECT_FALSE(r->count().has_value());  // SELECT without FROM carries no count
  }
  auto named = dispatcher_.execSQLView(*db_, "SELECT nextval('s') AS id, currval('s')", nullptr);
  ASSERT_TRUE(named.has_value()) << named.error().message();
  EXPECT_EQ(*named->columns(), (std::vector<std::string>{"id", "currval"}));
}

// A thread keeps its last description of a table; every change of the catalog, and a table of the
// same name in another database, must be seen by the very next statement on that thread.
TEST_F(SelectPipelineTest, DescriptionFollowsEveryCatalogChange) {
  exec("CREATE TABLE t (a INT PRIMARY KEY, b TEXT)");
  exec("INSERT INTO t (a, b) VALUES (1, 'x')");
  const auto columns = [&](Database& db) {
    auto r = execSelectView(db, "SELECT * FROM t", nullptr, nullptr);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r ? *r->columns() : std::vector<std::string>{};
  };
  EXPECT_EQ(columns(*db_), (std::vector<std::string>{"a", "b"}));
  struct Step {
    std::string change;
    std::vector<std::string> columns;
  };
  const Step steps[] = {
      {"ALTER TABLE t ADD COLUMN c INT", {"a", "b", "c"}},
      {"ALTER TABLE t RENAME COLUMN b TO bb", {"a", "bb", "c"}},
      {"ALTER TABLE t DROP COLUMN c", {"a", "bb"}},
      {"DROP TABLE t", {}},
      {"CREATE TABLE t (z TEXT)", {"z"}},
  };
  for (const Step& step : steps) {
    exec(step.change);
    auto r = execSelectView(*db_, "SELECT * FROM t", nullptr, nullptr);
    if (step.columns.empty()) {
      EXPECT_FALSE(r.has_value()) << step.change;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << step.change << ": " << r.error().message();
    EXPECT_EQ(*r->columns(), step.columns) << step.change;
  }

  auto other = Database::OpenDatabase(dir_.file("other.kvx")).value();
  ASSERT_TRUE(dispatcher_.execSQLView(*other, "CREATE TABLE t (q INT, r INT)", nullptr).has_value());
  EXPECT_EQ(columns(*other), (std::vector<std::string>{"q", "r"}));
  EXPECT_EQ(columns(*db_), (std::vector<std::string>{"z"}));
}

// Rows read through an index, their keys spread among other rows' keys: whatever the number of
// matching rows, the limit and the offset, they must be the rows a scan of the same data gives.
TEST_F(SelectPipelineTest, IndexLookupsAgreeWithTheScanAtEveryCount) {
  exec("CREATE TABLE t (rid INT PRIMARY KEY, grp INT NOT NULL)");
  exec("CREATE INDEX i_grp ON t (grp)");
  exec("CREATE TABLE u (rid INT PRIMARY KEY, grp INT NOT NULL)");
  // Group g holds sizes[g] rows, their keys spread among the other groups' keys.
  const int sizes[] = {0, 1, 2, 3, 4, 7, 30};
  int rid = 0;
  for (int round = 0; round < 30; ++round) {
    for (int g = 0; g < 7; ++g) {
      if (round >= sizes[g]) continue;
      ++rid;
      for (const char* table : {"t", "u"}) {
        exec("INSERT INTO " + std::string(table) + " (rid, grp) VALUES (" + std::to_string(rid) + ", " +
             std::to_string(g) + ")");
      }
    }
  }
  for (int g = 0; g < 7; ++g) {
    for (const char* tail : {"", " LIMIT 1", " LIMIT 3", " LIMIT 4", " LIMIT 2 OFFSET 2", " LIMIT 5 OFFSET 3"}) {
      const std::string where = " WHERE grp = " + std::to_string(g) + tail;
      const Answer indexed = select("SELECT rid FROM t" + where, nullptr);
      EXPECT_EQ(indexed.values, values("SELECT rid FROM u" + where, nullptr)) << where;
      EXPECT_EQ(indexed.access, SelectAccess::Lookup) << where;
    }
  }
}

// A row the index names but that cannot be read fails the statement: it is not left out of an
// answer that reports success.
TEST_F(SelectPipelineTest, AnUnreadableRowFailsAnIndexRead) {
  makeScores();
  uint32_t root = 0;
  {
    std::shared_lock lock(db_->catalog().mutex());
    root = db_->catalog().findTableLocked("t")->btree->RootID();
  }
  ASSERT_TRUE(db_->pager().WritePage(root, newPageBuf()).has_value());  // a free page where the rows were
  for (const char* sql : {"SELECT rid FROM t WHERE score = 20", "SELECT rid FROM t ORDER BY score LIMIT 2",
                          "SELECT rid FROM t WHERE grp = 1 ORDER BY score DESC LIMIT 2"}) {
    SelectTrace trace;
    auto r = execSelectView(*db_, sql, nullptr, &trace);
    EXPECT_FALSE(r.has_value()) << sql << " read through " << selectAccessName(trace.access);
    if (!r) {
      EXPECT_TRUE(r.error().is(Code::Corrupted)) << sql << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace korvex
