/*
 * Tests runImport against a real database file: duplicate-key policies, row limits, dry runs,
 * per-row failures and the cap on their messages, isolation of a failing row inside a batch,
 * refusals before the first row, deadline and cancellation, embedding, and durability after a
 * kill. fileOf builds an id/name file and profileFor maps both columns to one table. The fixture's
 * run wraps runImport and returns the progress counters each test checks, and nameOf reads one row
 * back. Each test first creates the tables it needs through the fixture's mustRun.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/sql_test_db.h"
#include "transfer/import_runner.h"
#include "transfer/value_text.h"

namespace korvex {
namespace {

using testing::describeValue;

// Each pair becomes one row, in order; passing Value() leaves that cell null.
ParsedFile fileOf(std::vector<std::pair<Value, Value>> idName) {
  ParsedFile f;
  f.format = "csv";
  f.headers = {"id", "name"};
  for (auto& [id, name] : idName) {
    Row r;
    r.set("id", std::move(id));
    r.set("name", std::move(name));
    f.rows.push_back(std::move(r));
  }
  return f;
}

// Ids run from 1 to count with names n1 to n<count>; for example numbered(3) gives (1,n1), (2,n2),
// (3,n3). A row's id therefore equals its 1-based position in the file.
ParsedFile numbered(int count) {
  std::vector<std::pair<Value, Value>> rows;
  for (int i = 1; i <= count; ++i) rows.emplace_back(Value(int64_t{i}), Value("n" + std::to_string(i)));
  return fileOf(std::move(rows));
}

// An empty onDuplicate leaves the policy unset, which the duplicate-policy cases show behaves like
// error.
ImportProfile profileFor(std::string table, std::string onDuplicate = "") {
  ImportProfile p;
  p.targetTable = std::move(table);
  p.onDuplicate = std::move(onDuplicate);
  p.columnMappings = std::vector<ColumnMapping>{{.sourceCol = "id", .targetCol = "id"},
                                                {.sourceCol = "name", .targetCol = "name"}};
  return p;
}

class ImportRunnerTest : public sqltest::SqlDbTest {
 protected:
  ImportRunnerTest() : SqlDbTest("import.kvx") {}

  // Capturing the status is optional because most tests read only the counters; progress is
  // returned even when runImport fails, so refusals can still be inspected.
  ImportProgress run(const ParsedFile& f, const ImportProfile& p, Status* status = nullptr,
                     ImportRunOptions options = {}) {
    ImportProgress progress;
    Status st = runImport(*db_, f, p, options, progress);
    if (status != nullptr) *status = st;
    return progress;
  }

  // Returns "absent" when the select fails or finds nothing, and otherwise the name as kind:text.
  std::string nameOf(int64_t id, std::string_view table = "t") {
    Row filter;
    filter.set("id", Value(id));
    Result<Database::SelectResult> r = db_->Select(table, filter, 1, 0);
    if (!r || r->Rows.empty()) return "absent";
    return describeValue(r->Rows[0].get("name"));
  }
};

TEST_F(ImportRunnerTest, DuplicatePolicies) {
  struct Case {
    std::string policy;
    int64_t inserted, skipped, failed;
    std::string name1, name2;
    std::vector<std::string> errorPrefixes;
  } cases[] = {
      {"skip", 1, 2, 0, "text:old", "text:b", {}},
      {"update", 3, 0, 0, "text:new", "text:again", {}},
      {"error", 1, 0, 2, "text:old", "text:b", {"row 1 insert: ", "row 3 insert: "}},
      {"", 1, 0, 2, "text:old", "text:b", {"row 1 insert: ", "row 3 insert: "}},
  };
  // Row 3 repeats a key that row 2 of the same file inserts.
  const ParsedFile file = fileOf({{Value(int64_t{1}), Value("new")},
                                  {Value(int64_t{2}), Value("b")},
                                  {Value(int64_t{2}), Value("again")}});
  // The table is rebuilt for each case, so every policy starts from the single row (1, old). Under
  // skip, rows 1 and 3 hit existing keys and only row 2 inserts. Under update all three count as
  // inserted, and row 3 overwrites row 2's name. Under error and the empty policy, rows 1 and 3
  // fail with insert messages that name their row in the file.
  for (const Case& c : cases) {
    mustRun("DROP TABLE IF EXISTS t");
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
    mustRun("INSERT INTO t (id, name) VALUES (1, 'old')");
    Status st;
    ImportProgress p = run(file, profileFor("t", c.policy), &st);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(p.total, 3) << c.policy;
    EXPECT_EQ(p.inserted, c.inserted) << c.policy;
    EXPECT_EQ(p.skipped, c.skipped) << c.policy;
    EXPECT_EQ(p.failed, c.failed) << c.policy;
    EXPECT_EQ(nameOf(1), c.name1) << c.policy;
    EXPECT_EQ(nameOf(2), c.name2) << c.policy;
    ASSERT_EQ(p.errors.size(), c.errorPrefixes.size()) << c.policy;
    for (size_t i = 0; i < p.errors.size(); ++i) {
      EXPECT_TRUE(p.errors[i].starts_with(c.errorPrefixes[i])) << p.errors[i];
      // Each message carries the engine's reason after the prefix, not just the prefix.
      EXPECT_GT(p.errors[i].size(), c.errorPrefixes[i].size());
    }
    EXPECT_FALSE(p.startedAt.empty());
    EXPECT_FALSE(p.finishedAt.empty());
  }
}

TEST_F(ImportRunnerTest, SkipWithoutPrimaryKeyAndNullKeysInsert) {
  mustRun("CREATE TABLE loose (id INT, name TEXT)");
  mustRun("INSERT INTO loose (id, name) VALUES (1, 'old')");
  ImportProgress p = run(fileOf({{Value(int64_t{1}), Value("x")}, {Value(int64_t{1}), Value("y")}}), profileFor("loose", "skip"));
  // Without a primary key, skip has no key to look up, so both file rows insert next to the
  // existing row, giving three in total.
  EXPECT_EQ(p.inserted, 2);
  EXPECT_EQ(db_->TableRowCount("loose"), 3);

  // A missing key takes the insert path and gets a generated one; a null key takes it too, and
  // the engine refuses it (it is not skipped).
  mustRun("CREATE TABLE auto (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT)");
  ImportProfile nameOnly = profileFor("auto", "skip");
  // Removing the id mapping leaves id out of the insert, so the engine generates it.
  nameOnly.columnMappings->erase(nameOnly.columnMappings->begin());
  ImportProgress q = run(fileOf({{Value(), Value("a")}, {Value(), Value("b")}}), nameOnly);
  EXPECT_EQ(q.inserted, 2);
  EXPECT_EQ(db_->TableRowCount("auto"), 2);
  ImportProgress r = run(fileOf({{Value(), Value("c")}}), profileFor("auto", "skip"));
  EXPECT_EQ(r.skipped, 0);
  EXPECT_EQ(r.errors, (std::vector<std::string>{"row 1 insert: primary key column \"id\" cannot be null"}));
}

// maxRows caps how many rows are taken from the file. 0 means no cap, and a cap larger than the
// file takes the whole file, so 25 rows give 10, 25 and 25.
TEST_F(ImportRunnerTest, MaxRowsCutsTheFile) {
  struct Case {
    int64_t maxRows, total;
  } cases[] = {{10, 10}, {0, 25}, {30, 25}};
  for (const Case& c : cases) {
    mustRun("DROP TABLE IF EXISTS t");
    mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
    ImportProfile profile = profileFor("t");
    profile.maxRows = c.maxRows;
    ImportProgress p = run(numbered(25), profile);
    EXPECT_EQ(p.total, c.total);
    EXPECT_EQ(p.inserted, c.total);
    EXPECT_EQ(db_->TableRowCount("t"), c.total);
  }
}

// Filtered rows count as skipped and passing rows as inserted even though nothing is written: id >
// 2 over ids 1 to 5 gives 3 inserted and 2 skipped. A dry run needs no existing table and creates
// none.
TEST_F(ImportRunnerTest, DryRunWritesNothingAndCreatesNoTable) {
  ImportProfile profile = profileFor("nowhere");
  profile.dryRun = true;
  profile.rowFilters = {"id > 2"};
  ImportProgress p = run(numbered(5), profile);
  EXPECT_EQ(p.inserted, 3);
  EXPECT_EQ(p.skipped, 2);
  EXPECT_TRUE(p.dryRun);
  EXPECT_FALSE(schema("nowhere").has_value());
}

// The missing table is never created. Every row fails its insert, but only the first
// kMaxImportErrors messages are kept, here those for rows 1 through 50.
TEST_F(ImportRunnerTest, MissingTableFailsEveryRowAndKeepsFiftyMessages) {
  ImportProgress p = run(numbered(60), profileFor("nowhere", "skip"));
  EXPECT_EQ(p.failed, 60);
  EXPECT_EQ(p.inserted, 0);
  ASSERT_EQ(p.errors.size(), kMaxImportErrors);
  EXPECT_TRUE(p.errors[0].starts_with("row 1 insert: ")) << p.errors[0];
  EXPECT_TRUE(p.errors[49].starts_with("row 50 insert: ")) << p.errors[49];
  EXPECT_FALSE(schema("nowhere").has_value());
}

// With batches of 4, rows 1 to 4 share one batch. Row 4's NOT NULL refusal fails that row alone,
// rows 1 to 3 still commit, and rows 5 and 6 follow, leaving 5 rows.
TEST_F(ImportRunnerTest, ARefusedRowFailsAloneInItsBatch) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL)");
  ParsedFile f = numbered(6);
  f.rows[3].set("name", Value());  // row 4 breaks NOT NULL
  ImportRunOptions options;
  options.batchRows = 4;
  ImportProgress p = run(f, profileFor("t"), nullptr, options);
  EXPECT_EQ(p.inserted, 5);
  EXPECT_EQ(p.failed, 1);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_TRUE(p.errors[0].starts_with("row 4 insert: ")) << p.errors[0];
  EXPECT_EQ(db_->TableRowCount("t"), 5);
  EXPECT_EQ(nameOf(4), "absent");
}

// The required-column error is raised while the row is mapped, before any insert, so its message
// reads "row 2:" with no insert suffix.
TEST_F(ImportRunnerTest, RowErrorsAreCountedAndTheRunGoesOn) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  ImportProfile profile = profileFor("t");
  (*profile.columnMappings)[1].required = true;
  ParsedFile f = numbered(3);
  f.rows[1].set("name", Value());
  ImportProgress p = run(f, profile);
  EXPECT_EQ(p.inserted, 2);
  EXPECT_EQ(p.failed, 1);
  EXPECT_EQ(p.errors, (std::vector<std::string>{"row 2: required column \"name\" is null"}));
}

// Both refusals happen before any row is processed: total is already taken from the file, but no
// counter moves and finishedAt stays empty. The malformed embed expression is refused with the
// parser's message after the embed_text_expr prefix.
TEST_F(ImportRunnerTest, RefusalsBeforeTheFirstRow) {
  struct Case {
    ImportProfile profile;
    std::string error;
  } cases[] = {
      {profileFor(""), "target_table is required"},
      {[] {
         ImportProfile p = profileFor("t");
         p.embedOnImport = true;
         p.embedTextExpr = "name ||";
         return p;
       }(),
       "embed_text_expr: "},
  };
  for (const Case& c : cases) {
    Status st;
    ImportProgress p = run(numbered(2), c.profile, &st);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with(c.error)) << st.error().message();
    EXPECT_EQ(p.total, 2);
    EXPECT_EQ(p.inserted + p.failed + p.skipped, 0);
    EXPECT_TRUE(p.finishedAt.empty());
  }
}

// A deadline that has already passed stops the run before the first row, yet unlike the up-front
// refusals it still sets finishedAt.
TEST_F(ImportRunnerTest, DeadlineAndCancellationStopBetweenRows) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  ImportRunOptions late;
  late.deadline = std::chrono::system_clock::now() - std::chrono::seconds(1);
  Status st;
  ImportProgress p = run(numbered(5), profileFor("t"), &st, late);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_EQ(p.inserted, 0);
  EXPECT_FALSE(p.finishedAt.empty());

  // onProgress fires after each committed batch, so cancelling inside it stops the run before the
  // second batch and leaves exactly the first 3 rows.
  CancelToken token;
  ImportRunOptions cancelled;
  cancelled.cancel = &token;
  cancelled.batchRows = 3;
  cancelled.onProgress = [&token](const ImportProgress&) { token.cancel(); };  // after the first batch
  ImportProgress q = run(numbered(10), profileFor("t"), &st, cancelled);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_EQ(q.inserted, 3);
  EXPECT_EQ(db_->TableRowCount("t"), 3);
}

// Without an embed callback the rows are inserted but nothing is embedded, and the progress JSON
// then omits the embedded field.
TEST_F(ImportRunnerTest, EmbeddingOnlyWithAProvider) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  ImportProfile profile = profileFor("t");
  profile.embedOnImport = true;
  profile.embedTextExpr = "name";
  ImportProgress none = run(numbered(2), profile);
  EXPECT_EQ(none.inserted, 2);
  EXPECT_EQ(none.embedded, 0);
  std::string json;
  JsonWriter w(json);
  none.writeJson(w);
  EXPECT_EQ(json.find("embedded"), std::string::npos) << json;

  std::vector<std::string> texts;
  ImportRunOptions options;
  // The callback records every text it receives and fails for n4, so one row embeds and the other
  // reports an error.
  options.embed = [&texts](const std::string& text, TimePoint) -> Result<EmbeddingResult> {
    texts.push_back(text);
    if (text == "n4") return fail(Error("provider down"));
    return EmbeddingResult{{{1.0f, 0.0f}}, "model-x"};
  };
  ImportProfile more = profile;
  ParsedFile f = numbered(4);
  f.rows.erase(f.rows.begin(), f.rows.begin() + 2);  // ids 3 and 4
  ImportProgress p = run(f, more, nullptr, options);
  EXPECT_EQ(p.inserted, 2);
  EXPECT_EQ(p.embedded, 1);
  EXPECT_EQ(texts, (std::vector<std::string>{"n3", "n4"}));
  // The embed error names the row by its position in this two-row file (row 2), not by its id 4,
  // and that row stays inserted.
  EXPECT_EQ(p.errors, (std::vector<std::string>{"row 2 embed: provider down"}));
}

// A run killed outright keeps every batch it committed, whole, and nothing of the next one.
TEST_F(ImportRunnerTest, KilledRunKeepsWholeBatchesOnly) {
  mustRun("CREATE TABLE t (id INT PRIMARY KEY, name TEXT)");
  // The fixture's handle is closed before forking, so the child works through its own connection
  // and the parent reopens the file afresh after the kill.
  const std::string path = db_->Path();
  ASSERT_TRUE(db_->Close());
  constexpr int kBatch = 50;
  // The pipe lets the child signal that three batches are committed; the parent blocks on read
  // until then, so at least 150 rows are committed before SIGKILL is sent.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so the forked copy of the test process runs none of its exit
  // handlers or destructors; exit code 2 marks a failed open and 3 a finished import.
  if (child == 0) {
    ::close(ready[0]);
    auto db = Database::OpenDatabase(path);
    if (!db) ::_exit(2);
    ImportRunOptions options;
    options.batchRows = kBatch;
    int batches = 0;
    options.onProgress = [&](const ImportProgress&) {
      if (++batches == 3) {  // from here on the kill may land anywhere, mostly inside a batch
        const char one = '1';
        (void)!::write(ready[1], &one, 1);
      }
    };
    ImportProgress progress;
    (void)runImport(**db, numbered(100000), profileFor("t"), options, progress);
    ::_exit(3);
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Confirms the child died from the signal rather than reaching one of its _exit calls.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto reopened = Database::OpenDatabase(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  const int64_t rows = (*reopened)->TableRowCount("t");
  // Only whole batches survive, so the count is a multiple of 50 and covers at least the three
  // reported. Rows go in in id order, so the highest surviving id equals the count and the next id
  // is absent, which rules out a partial batch or a gap.
  EXPECT_GE(rows, 3 * kBatch);
  EXPECT_EQ(rows % kBatch, 0) << rows;
  auto nameOfId = [&](int64_t id) {
    Row filter;
    filter.set("id", Value(id));
    Result<Database::SelectResult> r = (*reopened)->Select("t", filter, 1, 0);
    return r && !r->Rows.empty() ? describeValue(r->Rows[0].get("name")) : "absent";
  };
  EXPECT_EQ(nameOfId(1), "text:n1");
  EXPECT_EQ(nameOfId(rows), "text:n" + std::to_string(rows));
  EXPECT_EQ(nameOfId(rows + 1), "absent");
}

}  // namespace
}  // namespace korvex
