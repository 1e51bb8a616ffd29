// Row operations under concurrency: writers serialised by the write slot (anonymous gates and
// session transactions that commit or roll back), readers of single rows, counts, index probes and
// snapshots, and checkpoints both explicit and periodic, all on one database at once. Every thread
// runs a fixed number of operations; a watchdog turns a deadlock into a failure instead of a hang.
// Afterwards the rows must be exactly what the acknowledged writes left, every unique value must be
// held once and be found through its index, and the same must hold after a reopen.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine/database.h"
#include "engine/integrity.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr int kConcWriters = 4;
constexpr int kConcReaders = 3;
constexpr int kConcUnitsPerWriter = 120;
constexpr int kConcTagPool = 48;  // small, so that writers compete for unique values
constexpr auto kConcSlotWait = 10s;
constexpr auto kConcDeadline = 60s;

// Ends the process when the test has not finished in time: a deadlocked thread can be neither
// joined nor abandoned, and a failure is more useful than a hang.
class ConcWatchdog {
 public:
  explicit ConcWatchdog(const std::atomic<Database*>& db) : db_(db) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, kConcDeadline, [this] { return done_; })) return;
      Database* db = db_.load();
      std::fprintf(stderr, "concurrency test: no end within %lld s (deadlock?); write slot waiters: %zu\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kConcDeadline).count()),
                   db ? db->txWrite().waiters() : size_t(0));
      std::fflush(stderr);
      std::abort();
    });
  }
  ~ConcWatchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  const std::atomic<Database*>& db_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Failures seen by worker threads, reported by the main thread.
class ConcFailures {
 public:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    if (list_.size() < 20) list_.push_back(std::move(what));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::move(list_);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
};

struct ConcRow {
  std::string tag;
  int64_t n = 0;
  bool operator==(const ConcRow&) const = default;
};
using ConcTable = std::map<int64_t, ConcRow>;  // id -> row

// The two tables: "acct" with ids chosen by the writers, "item" numbered by the engine.
struct ConcModel {
  ConcTable acct;
  ConcTable item;
  ConcTable& of(bool item_) { return item_ ? item : acct; }
};

const char* concTableName(bool item) { return item ? "item" : "acct"; }

std::string concCheckText(const std::string& tag, int64_t n) { return tag + ":" + std::to_string(n); }

Column concColumn(std::string name, std::string type, bool pk = false, bool autoInc = false, bool notNull = false) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.PrimaryKey = pk;
  c.AutoInc = autoInc;
  c.NotNull = notNull;
  return c;
}

Row concRow(std::optional<int64_t> id, const std::string& tag, int64_t n) {
  Row r;
  if (id) r.set("id", *id);
  r.set("tag", tag);
  r.set("n", n);
  r.set("chk", concCheckText(tag, n));  // lets readers see a torn or mixed row
  return r;
}

// Whether a row read back is whole: its check text agrees with its tag and number.
bool concRowConsistent(const Row& r) {
  const Value* tag = r.get("tag");
  const Value* n = r.get("n");
  const Value* chk = r.get("chk");
  return tag && n && chk && tag->isText() && chk->isText() && chk->text() == concCheckText(tag->text(), toInt64(*n));
}

// One writer: its own rows (only it changes them), so its model of them is exact.
class ConcWriter {
 public:
  ConcWriter(Database& db, ConcFailures& failures, int id)
      : db_(db), failures_(failures), id_(id), rng_(uint32_t(1000 + id)), owner_("writer-" + std::to_string(id)) {}

  void run() {
    for (int unit = 0; unit < kConcUnitsPerWriter; ++unit) {
      if (rng_() % 10 < 6) {
        gateUnit();
      } else {
        sessionUnit();
      }
    }
  }

  const ConcModel& model() const { return model_; }
  int64_t inserts() const { return inserts_; }
  int64_t deletes() const { return deletes_; }

 private:
  void fault(const std::string& what) { failures_.add(owner_ + ": " + what); }

  // One operation under the anonymous gate.
  void gateUnit() {
    auto gate = db_.txWrite().GateWrite(kConcSlotWait);
    if (!gate) return fault("gate: " + gate.error().message());
    Tally tally;
    operate(model_, tally);
    inserts_ += tally.inserts;
    deletes_ += tally.deletes;
  }

  // An explicit transaction of a few operations, committed or rolled back.
  void sessionUnit() {
    if (auto got = db_.txWrite().AcquireTxWrite(owner_, kConcSlotWait); !got) {
      return fault("slot: " + got.error().message());
    }
    if (auto begun = db_.BeginTx(); !begun) {
      fault("begin: " + begun.error().message());
      db_.txWrite().ReleaseTxWrite(owner_);
      return;
    }
    ConcModel pending = model_;
    Tally tally;
    int ops = 2 + int(rng_() % 4);
    for (int i = 0; i < ops; ++i) operate(pending, tally);
    if (rng_() % 3 == 0) {
      if (auto undone = db_.RollbackTx(); !undone) fault("rollback: " + undone.error().message());
    } else if (auto committed = db_.CommitTx(); !committed) {
      fault("commit: " + committed.error().message());
      (void)db_.RollbackTx();
    } else {
      model_ = std::move(pending);
      inserts_ += tally.inserts;
      deletes_ += tally.deletes;
    }
    db_.txWrite().ReleaseTxWrite(owner_);
  }

  struct Tally {
    int64_t inserts = 0;
    int64_t deletes = 0;
  };

  std::string pickTag(bool item) { return (item ? "i" : "a") + std::to_string(rng_() % kConcTagPool); }

  // Whether another of this writer's own rows holds `tag` (then the engine must refuse it).
  static bool ownTagHeldElsewhere(const ConcTable& rows, const std::string& tag, int64_t except) {
    for (const auto& [id, r] : rows) {
      if (id != except && r.tag == tag) return true;
    }
    return false;
  }

  void operate(ConcModel& model, Tally& tally) {
    bool item = rng_() % 2 == 1;
    ConcTable& rows = model.of(item);
    unsigned kind = rng_() % 10;
    if (rows.empty() && kind >= 4) kind = 0;
    if (kind <= 3) return insertOne(rows, item, tally);
    if (kind == 9) return insertBatch(rows, item, tally);
    auto it = rows.begin();
    std::advance(it, rng_() % rows.size());
    int64_t id = it->first;
    ConcRow old = it->second;
    bool byTag = rng_() % 2 == 0;
    Row where;
    if (byTag) {
      where.set("tag", old.tag);
    } else {
      where.set("id", id);
    }
    const char* table = concTableName(item);
    if (kind <= 6) {
      ConcRow next{pickTag(item), int64_t(rng_() % 100000)};
      Row set = concRow(std::nullopt, next.tag, next.n);
      auto updated = db_.Update(table, where, set);
      if (updated) {
        if (*updated != 1) return fault(fmt::format("update {}/{} changed {} rows", table, id, *updated));
        if (ownTagHeldElsewhere(rows, next.tag, id)) return fault("update took a unique value held by another row");
        it->second = next;
      } else if (!updated.error().is(Code::UniqueViolation) || next.tag == old.tag) {
        fault(fmt::format("update {}/{}: {}", table, id, updated.error().message()));
      }
      return;
    }
    auto deleted = db_.Delete(table, where);
    if (!deleted || *deleted != 1) {
      return fault(fmt::format("delete {}/{}: {}", table, id, deleted ? std::to_string(*deleted) : deleted.error().message()));
    }
    rows.erase(it);
    tally.deletes += 1;
  }

  // The stored id of a row an insert returned.
  std::optional<int64_t> returnedId(const Result<Row>& inserted, const char* table) {
    const Value* id = inserted->get("id");
    if (!id) {
      fault(fmt::format("insert {}: no id in the returned row", table));
      return std::nullopt;
    }
    return toInt64(*id);
  }

  void insertOne(ConcTable& rows, bool item, Tally& tally) {
    const char* table = concTableName(item);
    std::optional<int64_t> id;
    if (!item) id = int64_t(id_) * 10000 + nextId_++;
    ConcRow r{pickTag(item), int64_t(rng_() % 100000)};
    auto inserted = db_.Insert(table, concRow(id, r.tag, r.n));
    if (!inserted) {
      if (!inserted.error().is(Code::UniqueViolation)) fault(fmt::format("insert {}: {}", table, inserted.error().message()));
      return;
    }
    std::optional<int64_t> stored = returnedId(inserted, table);
    if (!stored) return;
    if (ownTagHeldElsewhere(rows, r.tag, *stored)) return fault("insert took a unique value held by another row");
    if (!rows.emplace(*stored, r).second) return fault(fmt::format("insert {}: id {} handed out twice", table, *stored));
    tally.inserts += 1;
  }

  void insertBatch(ConcTable& rows, bool item, Tally& tally) {
    const char* table = concTableName(item);
    std::vector<Row> batch;
    std::vector<ConcRow> planned;
    for (int i = 0; i < 3; ++i) {
      std::optional<int64_t> id;
      if (!item) id = int64_t(id_) * 10000 + nextId_++;
      planned.push_back(ConcRow{pickTag(item), int64_t(rng_() % 100000)});
      batch.push_back(concRow(id, planned.back().tag, planned.back().n));
    }
    auto inserted = db_.InsertBatch(table, batch);
    if (!inserted) {
      if (!inserted.error().is(Code::UniqueViolation)) fault(fmt::format("batch {}: {}", table, inserted.error().message()));
      return;
    }
    if (inserted->size() != planned.size()) return fault("batch returned a different number of rows");
    for (size_t i = 0; i < planned.size(); ++i) {
      const Value* id = (*inserted)[i].get("id");
      if (!id || !rows.emplace(toInt64(*id), planned[i]).second) return fault(fmt::format("batch {}: bad or repeated id", table));
      tally.inserts += 1;
    }
  }

  Database& db_;
  ConcFailures& failures_;
  int id_;
  std::mt19937 rng_;
  std::string owner_;
  int64_t nextId_ = 1;
  ConcModel model_;
  int64_t inserts_ = 0;
  int64_t deletes_ = 0;
};

// A reader: rows must never be seen torn, counts stay in range, snapshots and index probes work.
void concReader(Database& db, ConcFailures& failures, int id, const std::atomic<bool>& writersDone) {
  std::mt19937 rng(uint32_t(7000 + id));
  auto fault = [&](const std::string& what) { failures.add(fmt::format("reader-{}: {}", id, what)); };
  auto checkOverlay = [&](const char* table, const ReadView* view) {
    auto overlay = db.overlayFor(table, view);
    if (!overlay) {
      if (!overlay.error().is(Code::SnapshotTooOld)) fault(std::string("overlay: ") + overlay.error().message());
      return;
    }
    if (!*overlay) return;
    for (const auto& [key, undo] : **overlay) {
      if (undo.existed && (!undo.pre || !concRowConsistent(*undo.pre))) fault("overlay pre-image " + key + " is not whole");
    }
  };
  while (!writersDone.load()) {
    bool item = rng() % 2 == 1;
    const char* table = concTableName(item);
    switch (rng() % 4) {
      case 0: {
        int64_t key = item ? int64_t(1 + rng() % 1500) : int64_t(1 + rng() % kConcWriters) * 10000 + int64_t(1 + rng() % 400);
        auto r = db.GetRow(table, std::to_string(key));
        if (!r) {
          if (!r.error().is(Code::KeyNotFound)) fault("get: " + r.error().message());
        } else if (!concRowConsistent(*r) || !r->get("id") || toInt64(*r->get("id")) != key) {
          fault(fmt::format("get {}/{}: row is not whole", table, key));
        }
        break;
      }
      case 1: {
        int64_t count = db.TableRowCount(table);
        // Each writer can own at most every value of the pool, and only the pool's values exist.
        if (count < 0 || count > kConcTagPool) fault(fmt::format("count {} = {}", table, count));
        break;
      }
      case 2: {
        auto [snap, view] = db.OpenSnapshot();
        checkOverlay("acct", &view);
        checkOverlay("item", &view);
        checkOverlay(table, nullptr);
        db.CloseSnapshot(snap);
        break;
      }
      default: {
        std::string tag = (item ? "i" : "a") + std::to_string(rng() % kConcTagPool);
        if (auto found = db.constraints().ConstraintExistsIndexed(table, "tag", Value(tag), ""); !found) {
          fault("index probe: " + found.error().message());
        }
        // A reader outside the open transaction sees committed rows only, so a unique value is
        // held by at most one of them.
        Row filter;
        filter.set("tag", tag);
        auto selected = db.Select(table, filter, 0, 0);
        if (!selected) {
          fault("select: " + selected.error().message());
        } else if (selected->Rows.size() > 1) {
          fault(fmt::format("select {}: {} rows hold {}", table, selected->Rows.size(), tag));
        } else if (!selected->Rows.empty() && (!concRowConsistent(selected->Rows[0]) || selected->Rows[0].get("tag")->text() != tag)) {
          fault(fmt::format("select {}: a row that is not whole or does not hold {}", table, tag));
        }
      }
    }
    std::this_thread::yield();
  }
}

// Everything the database holds must be the model: counts, a full scan, every row through its
// unique index, no index entry left behind for a value nobody holds, sound trees.
void concVerify(Database& db, const ConcModel& model) {
  for (bool item : {false, true}) {
    const char* table = concTableName(item);
    const ConcTable& rows = item ? model.item : model.acct;
    SCOPED_TRACE(table);
    EXPECT_EQ(db.TableRowCount(table), int64_t(rows.size()));
    ConcTable scanned;
    bool whole = true;
    Row nothing;
    auto scan = db.UpdateWhere(table, [&](const Row& r) {
      bool ok = concRowConsistent(r) && r.get("id");
      whole = whole && ok;
      if (ok) scanned[toInt64(*r.get("id"))] = ConcRow{r.get("tag")->text(), toInt64(*r.get("n"))};
      return false;  // read only
    }, nothing);
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_TRUE(whole);
    EXPECT_EQ(scanned, rows);
    std::set<std::string> held;
    for (const auto& [id, r] : rows) {
      EXPECT_TRUE(held.insert(r.tag).second) << "unique value held twice: " << r.tag;
      Row where;
      where.set("tag", r.tag);
      Row set;
      set.set("n", r.n);  // unchanged: the update only proves the index leads to the row
      auto found = db.Update(table, where, set);
      ASSERT_TRUE(found) << found.error().message();
      EXPECT_EQ(*found, 1) << r.tag;
      auto stored = db.GetRow(table, std::to_string(id));
      ASSERT_TRUE(stored) << id << ": " << stored.error().message();
      EXPECT_EQ(stored->get("tag")->text(), r.tag);
    }
    for (int i = 0; i < kConcTagPool; ++i) {
      std::string tag = (item ? "i" : "a") + std::to_string(i);
      auto exists = db.constraints().ConstraintExistsIndexed(table, "tag", Value(tag), "");
      ASSERT_TRUE(exists) << exists.error().message();
      EXPECT_EQ(*exists, held.contains(tag)) << tag;
    }
  }
  EXPECT_TRUE(db.CheckIntegrity().empty());
}

TEST(ConcurrencyTest, WritersReadersAndCheckpointsKeepEveryInvariant) {
  testing::TempDir dir;
  std::string path = dir.file("db.kvx");
  std::atomic<Database*> current{nullptr};
  ConcWatchdog watchdog(current);
  auto opened = Database::OpenDatabase(path);
  ASSERT_TRUE(opened) << opened.error().message();
  std::unique_ptr<Database> db = std::move(*opened);
  current = db.get();
  for (bool item : {false, true}) {
    ASSERT_TRUE(db->CreateTable(concTableName(item), {concColumn("id", "INT", true, item), concColumn("tag", "TEXT", false, false, true),
                                                      concColumn("n", "INT"), concColumn("chk", "TEXT")}));
    ASSERT_TRUE(db->CreateIndexCols(concTableName(item), {"tag"}, true));
  }

  ConcFailures failures;
  std::atomic<bool> writersDone{false};
  std::function<void()> stopAuto = db->StartAutoCheckpoint(3ms);
  std::vector<std::unique_ptr<ConcWriter>> writers;
  for (int w = 1; w <= kConcWriters; ++w) writers.push_back(std::make_unique<ConcWriter>(*db, failures, w));
  std::vector<std::thread> threads;
  for (auto& w : writers) threads.emplace_back([&w] { w->run(); });
  std::vector<std::thread> others;
  for (int r = 0; r < kConcReaders; ++r) others.emplace_back([&, r] { concReader(*db, failures, r, writersDone); });
  int checkpoints = 0;
  others.emplace_back([&] {
    while (!writersDone.load()) {
      if (auto done = db->Checkpoint(); !done) failures.add("checkpoint: " + done.error().message());
      ++checkpoints;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& t : threads) t.join();
  writersDone.store(true);
  for (auto& t : others) t.join();
  stopAuto();
  for (const std::string& f : failures.take()) ADD_FAILURE() << f;
  EXPECT_GT(checkpoints, 0);

  ConcModel model;
  int64_t inserts = 0;
  int64_t deletes = 0;
  for (const auto& w : writers) {
    inserts += w->inserts();
    deletes += w->deletes();
    for (bool item : {false, true}) {
      for (const auto& [id, r] : (item ? w->model().item : w->model().acct)) {
        EXPECT_TRUE(model.of(item).emplace(id, r).second) << concTableName(item) << " id " << id << " owned twice";
      }
    }
  }
  EXPECT_EQ(int64_t(model.acct.size() + model.item.size()), inserts - deletes);
  EXPECT_GT(inserts, 0);
  EXPECT_GT(deletes, 0);
  {
    auto gate = db->txWrite().GateWrite(kConcSlotWait);
    ASSERT_TRUE(gate);
    concVerify(*db, model);
  }
  ASSERT_TRUE(db->Close());
  current = nullptr;
  db.reset();
  auto reopened = Database::OpenDatabase(path);
  ASSERT_TRUE(reopened) << reopened.error().message();
  db = std::move(*reopened);
  current = db.get();
  concVerify(*db, model);
  ASSERT_TRUE(db->Close());
  current = nullptr;
}

}  // namespace
}  // namespace korvex
