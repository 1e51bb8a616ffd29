// Durability of row writes across kill -9: a child process runs a fixed workload of inserts,
// batches, updates, deletes, refused writes, and explicit transactions that commit or roll back
// (log synced at every commit), reporting each acknowledged step to the parent, which kills it at
// chosen steps. The reopened database must hold exactly the rows after the last acknowledged step
// (or after the step that was in flight), its unique index must agree with the rows, and the next
// child continues the workload on the recovered file, so recovery is followed by more crashes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "engine/database.h"
#include "engine/integrity.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

constexpr int kCrashSteps = 640;       // the workload's length
constexpr int kCrashCheckpointEvery = 50;  // steps that also checkpoint (flush the page file)

struct CrashRow {
  std::string tag;
  int64_t n = 0;
  bool operator==(const CrashRow&) const = default;
};

// What the database holds after a number of steps, plus the counters the workload draws from.
struct CrashState {
  std::map<int64_t, CrashRow> rows[2];  // per table: id -> row
  int64_t nextId = 1;
  int64_t nextTag = 1;
  bool operator==(const CrashState& o) const { return rows[0] == o.rows[0] && rows[1] == o.rows[1]; }
};

const char* crashTable(int t) { return t == 0 ? "left" : "right"; }

// The child's way of failing: a message and an exit code the parent reports.
[[noreturn]] void crashChildDie(int step, const std::string& what) {
  std::fprintf(stderr, "crash child, step %d: %s\n", step, what.c_str());
  std::fflush(stderr);
  ::_exit(3);
}

// Applies one workload step to the model and, when `db` is given, to the database, checking that
// the database answers each operation as the model says it must.
class CrashStep {
 public:
  CrashStep(int step, CrashState& state, Database* db)
      : step_(step), state_(state), db_(db), rng_(uint64_t(step) * 0x9E3779B97F4A7C15ull) {}

  void run() {
    if (db_ && step_ % kCrashCheckpointEvery == 0) {
      if (auto done = db_->Checkpoint(); !done) die("checkpoint: " + done.error().message());
    }
    switch (rng_() % 10) {
      case 0:
      case 1:
      case 2:
        return insert();
      case 3:
        return batch();
      case 4:
      case 5:
        return update();
      case 6:
        return remove();
      case 7:
        return refusedUpdate();
      case 8:
        return transaction(true);
      default:
        return transaction(false);
    }
  }

 private:
  [[noreturn]] void die(const std::string& what) { crashChildDie(step_, what); }

  Row makeRow(int64_t id, const CrashRow& r) {
    Row row;
    row.set("id", id);
    row.set("tag", r.tag);
    row.set("n", r.n);
    return row;
  }
  CrashRow freshRow() { return CrashRow{"t" + std::to_string(state_.nextTag++), int64_t(rng_() % 1000000)}; }

  // A row of table t, or none when the table is empty.
  std::optional<std::pair<int64_t, CrashRow>> pick(int t) {
    auto& rows = state_.rows[t];
    if (rows.empty()) return std::nullopt;
    auto it = rows.begin();
    std::advance(it, rng_() % rows.size());
    return *it;
  }
  Row whereOf(int64_t id, const CrashRow& r) {
    Row where;
    if (rng_() % 2 == 0) {
      where.set("id", id);
    } else {
      where.set("tag", r.tag);  // through the unique index
    }
    return where;
  }

  void insert() {
    int t = int(rng_() % 2);
    int64_t id = state_.nextId++;
    CrashRow r = freshRow();
    if (db_) {
      if (auto done = db_->Insert(crashTable(t), makeRow(id, r)); !done) die("insert: " + done.error().message());
    }
    state_.rows[t][id] = r;
  }

  void batch() {
    int t = int(rng_() % 2);
    std::vector<Row> rows;
    std::vector<std::pair<int64_t, CrashRow>> planned;
    for (int i = 0; i < 5; ++i) {
      planned.emplace_back(state_.nextId++, freshRow());
      rows.push_back(makeRow(planned.back().first, planned.back().second));
    }
    if (db_) {
      if (auto done = db_->InsertBatch(crashTable(t), rows); !done) die("batch: " + done.error().message());
    }
    for (auto& [id, r] : planned) state_.rows[t][id] = r;
  }

  void update() {
    int t = int(rng_() % 2);
    auto picked = pick(t);
    if (!picked) return insert();
    auto [id, old] = *picked;
    Row where = whereOf(id, old);
    CrashRow next = freshRow();
    if (db_) {
      Row set;
      set.set("tag", next.tag);
      set.set("n", next.n);
      auto done = db_->Update(crashTable(t), where, set);
      if (!done || *done != 1) die("update: " + (done ? std::to_string(*done) : done.error().message()));
    }
    state_.rows[t][id] = next;
  }

  void remove() {
    int t = int(rng_() % 2);
    auto picked = pick(t);
    if (!picked) return insert();
    auto [id, old] = *picked;
    Row where = whereOf(id, old);
    if (db_) {
      auto done = db_->Delete(crashTable(t), where);
      if (!done || *done != 1) die("delete: " + (done ? std::to_string(*done) : done.error().message()));
    }
    state_.rows[t].erase(id);
  }

  // Gives a row another row's unique value: refused, and nothing of it may survive.
  void refusedUpdate() {
    int t = int(rng_() % 2);
    if (state_.rows[t].size() < 2) return insert();
    auto first = *pick(t);
    auto second = *pick(t);
    if (first.first == second.first) return;
    Row where = whereOf(first.first, first.second);  // drawn in both modes: the model must stay in step
    if (db_) {
      Row set;
      set.set("tag", second.second.tag);
      set.set("n", int64_t(-1));
      auto done = db_->Update(crashTable(t), where, set);
      if (done || !done.error().is(Code::UniqueViolation)) die("a clashing update was not refused");
    }
  }

  // Several operations in one explicit transaction, committed or rolled back.
  void transaction(bool commit) {
    if (db_) {
      if (auto begun = db_->BeginTx(); !begun) die("begin: " + begun.error().message());
    }
    CrashState before = state_;
    int ops = 2 + int(rng_() % 4);
    for (int i = 0; i < ops; ++i) {
      switch (rng_() % 4) {
        case 0:
          insert();
          break;
        case 1:
          update();
          break;
        case 2:
          remove();
          break;
        default:
          refusedUpdate();
      }
    }
    if (commit) {
      if (db_) {
        if (auto done = db_->CommitTx(); !done) die("commit: " + done.error().message());
      }
      return;
    }
    if (db_) {
      if (auto done = db_->RollbackTx(); !done) die("rollback: " + done.error().message());
    }
    // The rows go back; the counters keep their advance so that later steps stay the same.
    state_.rows[0] = std::move(before.rows[0]);
    state_.rows[1] = std::move(before.rows[1]);
  }

  int step_;
  CrashState& state_;
  Database* db_;
  std::mt19937_64 rng_;
};

// The first difference between two states, for failure messages.
std::string crashDiff(const CrashState& got, const CrashState& want) {
  for (int t = 0; t < 2; ++t) {
    for (const auto& [id, r] : want.rows[t]) {
      auto it = got.rows[t].find(id);
      if (it == got.rows[t].end()) return fmt::format("{}: row {} missing", crashTable(t), id);
      if (!(it->second == r)) {
        return fmt::format("{}: row {} is ({}, {}), expected ({}, {})", crashTable(t), id, it->second.tag, it->second.n, r.tag, r.n);
      }
    }
    for (const auto& [id, r] : got.rows[t]) {
      if (!want.rows[t].contains(id)) return fmt::format("{}: unexpected row {} ({}, {})", crashTable(t), id, r.tag, r.n);
    }
  }
  return "none";
}

CrashState crashModelAfter(int steps) {
  CrashState state;
  for (int s = 1; s <= steps; ++s) CrashStep(s, state, nullptr).run();
  return state;
}

Column crashColumn(std::string name, std::string type, bool pk = false) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.PrimaryKey = pk;
  return c;
}

// The child: opens the database (creating the tables, as step 0, when `create`), replays the
// model up to `from`, then runs the workload from the next step on, acknowledging each step.
[[noreturn]] void crashChild(const std::string& path, int from, bool create, int ackFd) {
  auto opened = Database::OpenDatabase(path);
  if (!opened) crashChildDie(from, "open: " + opened.error().message());
  Database& db = **opened;
  db.SetSyncMode(kSyncFull);
  auto ack = [&](int step) {
    int32_t v = step;
    if (::write(ackFd, &v, sizeof v) != sizeof v) ::_exit(4);
  };
  if (create) {
    for (int t = 0; t < 2; ++t) {
      if (!db.CreateTable(crashTable(t), {crashColumn("id", "INT", true), crashColumn("tag", "TEXT"), crashColumn("n", "INT")}) ||
          !db.CreateIndexCols(crashTable(t), {"tag"}, true)) {
        crashChildDie(0, "schema");
      }
    }
    ack(0);
  }
  CrashState state = crashModelAfter(from);
  for (int s = from + 1; s <= kCrashSteps; ++s) {
    CrashStep(s, state, &db).run();
    ack(s);
  }
  ::_exit(0);
}

// Reads the rows of both tables without writing anything (the scan's predicate declines every row).
Result<CrashState> crashReadBack(Database& db) {
  CrashState held;
  for (int t = 0; t < 2; ++t) {
    Row nothing;
    std::optional<std::string> odd;
    auto scanned = db.UpdateWhere(crashTable(t), [&](const Row& r) {
      const Value* id = r.get("id");
      const Value* tag = r.get("tag");
      const Value* n = r.get("n");
      if (!id || !tag || !n || !tag->isText()) {
        odd = "a row without its columns";
      } else if (!held.rows[t].emplace(toInt64(*id), CrashRow{tag->text(), toInt64(*n)}).second) {
        odd = "a repeated id";
      }
      return false;
    }, nothing);
    if (!scanned) return fail(scanned.error());
    if (odd) return fail(Error(*odd));
  }
  return held;
}

// The unique index agrees with the rows: each row is reached through its value, each value that
// no row holds any more is absent, the counts match and every tree is sound.
void crashCheckIndexes(Database& db, const CrashState& state) {
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(crashTable(t));
    EXPECT_EQ(db.TableRowCount(crashTable(t)), int64_t(state.rows[t].size()));
    std::set<std::string> held;
    for (const auto& [id, r] : state.rows[t]) {
      held.insert(r.tag);
      Row where;
      where.set("tag", r.tag);
      Row set;
      set.set("n", r.n);  // unchanged
      auto found = db.Update(crashTable(t), where, set);
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, 1) << "row " << id << " not found through its value " << r.tag;
      auto row = db.GetRow(crashTable(t), std::to_string(id));
      ASSERT_TRUE(row) << id << ": " << row.error().message();
      EXPECT_EQ(row->get("tag")->text(), r.tag);
    }
    for (int64_t i = 1; i < state.nextTag; ++i) {
      std::string tag = "t" + std::to_string(i);
      auto exists = db.constraints().ConstraintExistsIndexed(crashTable(t), "tag", Value(tag), "");
      ASSERT_TRUE(exists) << exists.error().message();
      EXPECT_EQ(*exists, held.contains(tag)) << tag;
    }
  }
  EXPECT_TRUE(db.CheckIntegrity().empty());
}

// Kills a child that continues from `from` (creating the tables first when `create`) once it has acknowledged `target`; returns the last
// step it acknowledged, or -1 (with a test failure) when it ended on its own.
int crashRunUntilKilled(const std::string& path, int from, bool create, int target) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return -1;
  }
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork";
    return -1;
  }
  if (child == 0) {
    ::close(fds[0]);
    crashChild(path, from, create, fds[1]);
  }
  ::close(fds[1]);
  int last = -1;
  bool killed = false;
  int32_t v = 0;
  while (::read(fds[0], &v, sizeof v) == sizeof v) {
    last = v;
    if (!killed && last >= target) {
      ::kill(child, SIGKILL);
      killed = true;
    }
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!killed || !WIFSIGNALED(status)) {
    ADD_FAILURE() << "the child ended by itself (status " << status << ") after step " << last;
    return -1;
  }
  return last;
}

TEST(RowCrashTest, KillNineKeepsExactlyTheAcknowledgedSteps) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  // Fixed points (right before and after a checkpointing step) and a few drawn with a fixed seed.
  std::vector<int> targets = {0, 49, 50, 200, 399, 500};
  std::mt19937 seeded(20240611);
  for (int i = 0; i < 3; ++i) targets.push_back(int(seeded() % (kCrashSteps - 40)));
  std::sort(targets.begin(), targets.end());

  int held = 0;  // the step the database was last found at
  bool fresh = true;
  std::map<int, CrashState> models;
  auto modelAt = [&](int step) -> const CrashState& {
    auto it = models.find(step);
    if (it == models.end()) it = models.emplace(step, crashModelAfter(step)).first;
    return it->second;
  };
  for (int target : targets) {
    if (!fresh && target <= held) continue;
    SCOPED_TRACE(fmt::format("kill after step {} (continuing from {})", target, held));
    int last = crashRunUntilKilled(path, held, fresh, target);
    ASSERT_GE(last, target);
    auto opened = Database::OpenDatabase(path);
    ASSERT_TRUE(opened) << opened.error().message();
    Database& db = **opened;
    db.SetSyncMode(kSyncOff);  // the checks below write (through the index), but need no durability
    auto rows = crashReadBack(db);
    ASSERT_TRUE(rows) << rows.error().message();
    int matched = -1;
    for (int candidate : {last, last + 1}) {
      if (*rows == modelAt(candidate)) matched = candidate;
    }
    ASSERT_NE(matched, -1) << "acknowledged " << last << "; the rows match neither that step nor the next (left "
                           << rows->rows[0].size() << " rows, right " << rows->rows[1].size() << "; expected "
                           << modelAt(last).rows[0].size() << " and " << modelAt(last).rows[1].size()
                           << "); first difference: " << crashDiff(*rows, modelAt(last));
    crashCheckIndexes(db, modelAt(matched));
    ASSERT_TRUE(db.Close());
    held = matched;
    fresh = false;
  }
}

}  // namespace
}  // namespace korvex
