// The pool of open databases and the current database.
//
// A database is opened on first use by its name and stays open, shared by every client (HTTP,
// the wire servers, RPC), until it is closed through the pool or the server stops.
//
// Lifetime: the pool hands out shared references. A database that the pool closes while a
// statement still holds it stays a valid (closed) object until the statement lets go, and every
// engine operation on it then fails with "database is closed" instead of touching freed memory.
// Work that runs on tasks of its own (statements of the query endpoint) enters `PoolTasks`, and
// closeAll waits for that work before it closes anything.
//
// Locks: the pool's own mutex guards the map, the checkpoint stops, the current database and the
// gauges. It is never held while a database opens, closes or counts its rows, since those wait for
// the database's own locks and so for its statements: a name being opened or closed is marked busy
// instead, and whoever wants that name meanwhile waits (without the lock) until it settles, so two
// clients never open one file twice. No lock of a database is taken while the pool's is held.
//
// Rows are counted once per database, when it opens, for the table and row gauges.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <unordered_set>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/quiet_condition.h"
#include "base/striped_counter.h"
#include "engine/database.h"

namespace korvex {

struct Metrics;

// How often each pooled database writes its cached pages back and empties its log.
inline constexpr std::chrono::seconds kPoolCheckpointPeriod{60};
// The longest database name a client may give, before ".kvx" is added.
inline constexpr size_t kPoolMaxNameBytes = 128;
// The extension of a database file, part of every pool key.
inline constexpr std::string_view kPoolExtension = ".kvx";
// Databases closed at the same time at shutdown.
inline constexpr size_t kPoolCloseThreads = 8;

// Tasks that use pooled databases beyond the request that started them. closeAll waits until none
// is running, so no database is closed under a statement that is still writing.
class PoolTasks {
 public:
  // Held by a running task; the count drops when the last copy goes.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = default;
    ~Guard() { reset(); }
    void reset();

   private:
    friend class PoolTasks;
    Guard(std::shared_ptr<PoolTasks> tasks, size_t stripe) : tasks_(std::move(tasks)), stripe_(stripe) {}
    std::shared_ptr<PoolTasks> tasks_;
    size_t stripe_ = 0;
  };

  // Counts one more running task.
  static Guard enter(const std::shared_ptr<PoolTasks>& tasks);

  // Counts one more running task while it lives, for a caller that keeps the tasks alive itself
  // (it takes no reference, whose count every thread would share).
  class Scope {
   public:
    explicit Scope(PoolTasks& tasks) : tasks_(tasks), stripe_(tasks.arrive()) {}
    ~Scope() { tasks_.leave(stripe_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    PoolTasks& tasks_;
    size_t stripe_;
  };
  // Waits until no task runs or the deadline passes; true when none runs.
  bool waitIdle(std::chrono::steady_clock::time_point deadline);
  int64_t running() const;
  // Callers inside waitIdle right now: lets a test know a closer has reached its wait.
  int64_t waiting() const;

 private:
  // Every statement counts itself here, on every thread at once: each thread counts on a stripe
  // of its own cache line, and a task leaves the stripe it arrived on, so no stripe goes below
  // zero and a sum that reads zero on every stripe saw no task that ran all through the sum.
  size_t arrive();
  void leave(size_t stripe);

  struct alignas(64) Stripe {
    std::atomic<int64_t> running{0};
  };
  std::array<Stripe, kCounterStripes> stripes_;
  QuietCondition idle_;  // the closers in waitIdle
};

// A pooled database with its pool key ("sales.kvx"); `db` is null when there is none.
struct DatabaseHandle {
  std::shared_ptr<Database> db;
  std::string name;
};

// One pooled database as the pool listing shows it.
struct PoolEntry {
  std::string name;
  bool active = false;  // the current database
  int64_t tables = 0;
};

// Checks a database name from a client and returns its pool key: the trimmed name with ".kvx"
// appended unless it already ends so. Only ASCII letters, digits, '_', '.' and '-' are allowed in
// the stem, never "..", and at most 128 bytes: a name can never leave the data directory.
Result<std::string> validateDBName(std::string_view name);

class DatabasePool {
 public:
  // Databases live in `dataDir`; the gauges of `metrics` (which outlives the pool) follow the pool.
  DatabasePool(std::string dataDir, Metrics& metrics);
  DatabasePool(const DatabasePool&) = delete;
  DatabasePool& operator=(const DatabasePool&) = delete;

  // The CHECK / FOREIGN KEY checker installed on every database opened from now on; set it before
  // the first database opens. Without one the engine accepts every row.
  void setConstraintHook(ConstraintHook hook);

  // Opens a database by a client's name (or takes it from the pool); with `makeCurrent` it also
  // becomes the current database for every client.
  Result<std::shared_ptr<Database>> open(std::string_view name, bool makeCurrent);

  // Unpools the database under `key` (used exactly as given) and clears the current database when
  // it was that one; then stops its checkpoint task, writes a final checkpoint and closes it.
  void close(const std::string& key);

  // Shutdown: waits (until the deadline) for tasks still using databases, then unpools every
  // database, clears the current database, and stops the checkpoint tasks and closes the
  // databases several at a time.
  void closeAll(std::chrono::steady_clock::time_point deadline);

  // Closes the database under `key` (used exactly as given) when it is pooled, and clears the
  // current database when it was that one; then runs `work` while nobody can open the name, and
  // settles it when `work` returns. For work that replaces or removes the database's files (an
  // upload, a deletion, an unlinking): no final checkpoint is written, since the log is dropped or
  // replayed with the file it belongs to, and no request can reopen the old file halfway through.
  Status closeForFileChange(const std::string& key, const std::function<Status()>& work);
  // Counts the tables and rows of the pooled database under `key` again for the gauges (after a
  // table was created); does nothing when the key is not pooled.
  void recount(const std::string& key);

  // The current database, or an empty handle.
  DatabaseHandle current() const;
  // The pool key of the current database ("" when none), without a reference to it.
  std::string currentName() const;
  // The pooled database under `key` exactly, or null; never opens one.
  std::shared_ptr<Database> find(const std::string& key) const;
  std::vector<PoolEntry> list() const;
  size_t size() const;

  // The count of tasks that use pooled databases beyond their requests.
  const std::shared_ptr<PoolTasks>& tasks() const { return tasks_; }

  // ---- names that live elsewhere: linked files and databases on other instances ----
  // The file of a pool key when it is not in the data directory, nullopt for the data directory,
  // or an error that fails the open. Asked (without the pool's lock) for every name the pool
  // opens; set it before the first database opens.
  using PathResolver = std::function<Result<std::optional<std::string>>(const std::string& key)>;
  void setPathResolver(PathResolver resolver);
  // Makes `name` the current name with no local database attached: a database that lives on
  // another instance. The database that was current stays in the pool.
  void activateRemote(const std::string& name);
  // Clears the current name when it is `name` and no local database is attached to it.
  void deactivateRemote(const std::string& name);

 private:
  // The table and row counts of one database, as its gauges took them when it opened.
  struct Counts {
    int64_t tables = 0;
    int64_t rows = 0;
  };
  // Opens the file; a failure leaves none of the files the attempt created behind.
  Result<std::shared_ptr<Database>> openFiles(const std::string& path);
  // Counts the database's tables and rows and sets each table's row gauge.
  Counts countRows(Database& db);
  // Adds (or, with `sign` -1, takes away) one database's counts to the totals; `mu_` is held.
  void addCountsLocked(const Counts& counts, int sign);
  // What unpoolLocked took out: the database (null when none was open) and its checkpoint stop.
  struct Unpooled {
    std::shared_ptr<Database> db;
    std::function<void()> stop;
  };
  // Takes `key` out of the pool, the checkpoint stops, the current database and the gauges, and
  // marks it busy until settle; `mu_` is held.
  Unpooled unpoolLocked(const std::string& key);
  // Waits, with `lock` on `mu_`, until nobody opens or closes `key`.
  void waitSettled(std::unique_lock<std::shared_mutex>& lock, const std::string& key);
  void settle(const std::vector<std::string>& keys);

  const std::string dataDir_;
  Metrics& metrics_;
  ConstraintHook constraintHook_;
  PathResolver pathResolver_;  // guarded by mu_
  const std::shared_ptr<PoolTasks> tasks_ = std::make_shared<PoolTasks>();

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<Database>> open_;     // guarded by mu_
  std::unordered_map<std::string, std::function<void()>> chkptStops_;   // guarded by mu_
  std::shared_ptr<Database> currentDB_;                                  // guarded by mu_
  std::string currentName_;                                              // guarded by mu_
  std::unordered_map<std::string, Counts> counts_;                      // guarded by mu_
  Counts totals_;                                                        // guarded by mu_
  std::unordered_set<std::string> busy_;  // names being opened or closed; guarded by mu_
  std::condition_variable_any settled_;   // a busy name became free
};

}  // namespace korvex
