// The pool of open databases and the current database.
//
// A database is opened on first use by its name and stays open, shared by every client, until it
// is closed through the pool or the server stops. The pool's fields live on the Server and are
// guarded by its lock `mu` (with the sessions); the operations here are the only code that changes
// them.
//
// Lifetime: the pool hands out shared references. A database that the pool closes while a
// statement still holds it stays a valid (closed) object until the statement lets go, and every
// engine operation on it then fails with "database is closed" instead of touching freed memory.
// Work that runs on tasks of its own (the query endpoint's statements) enters `PoolTasks`, and
// CloseAll waits for that work before it closes anything.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http/http.h"

namespace korvex {

class Database;
class Server;

// How often each pooled database writes its cached pages back and empties its log.
inline constexpr std::chrono::seconds kPoolCheckpointPeriod{60};
// The longest database name a client may give, before ".kvx" is added.
inline constexpr size_t kPoolMaxNameBytes = 128;

// Tasks that use pooled databases beyond the request that started them. CloseAll waits until none
// is running, so no database is closed under a statement that is still writing.
class PoolTasks {
 public:
  // Held by a running task; the count drops when the last copy goes.
  class Guard {
   public:
    Guard() = default;
    explicit Guard(std::shared_ptr<PoolTasks> tasks) : tasks_(std::move(tasks)) {}
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = default;
    ~Guard() { reset(); }
    void reset();

   private:
    std::shared_ptr<PoolTasks> tasks_;
  };

  // Counts one more running task.
  static Guard enter(const std::shared_ptr<PoolTasks>& tasks);
  // Waits until no task runs or the deadline passes; true when none runs.
  bool waitIdle(std::chrono::steady_clock::time_point deadline);
  int64_t running() const;
  // Callers inside waitIdle right now: lets a test know a closer has reached its wait.
  int64_t waiting() const;

 private:
  void leave();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  int64_t running_ = 0;
  int64_t waiting_ = 0;
};

// A pooled database with its pool key ("sales.kvx").
struct DatabaseHandle {
  std::shared_ptr<Database> db;
  std::string name;
};

// The outcome of choosing a database for a request: the database, or none together with whether
// the request has already been answered (a gate refused it, or the named database is not open).
struct RequestDatabase {
  std::shared_ptr<Database> db;
  std::string name;
  bool answered = false;
};

// Checks a database name from a client and returns its pool key: the trimmed name with ".kvx"
// appended unless it already ends so. Only ASCII letters, digits, '_', '.' and '-' are allowed in
// the stem, never "..", and at most 128 bytes: a name can never leave the data directory.
Result<std::string> validateDBName(std::string_view name);

// Opens a database (or takes it from the pool) and makes it the current one for every client.
Result<std::shared_ptr<Database>> openDB(Server& s, std::string_view name);
// Opens a database (or takes it from the pool) without changing the current one.
Result<std::shared_ptr<Database>> openDBPooled(Server& s, std::string_view name);
// The core of both; the caller holds `s.mu` for writing.
Result<std::shared_ptr<Database>> openDBLocked(Server& s, std::string_view name, bool makeCurrent);

// Stops the checkpoint task of the pooled database under `key` (used exactly as given), writes a
// final checkpoint, closes and unpools it; clears the current database when it was that one.
void closePoolDB(Server& s, const std::string& key);

// The current database, without any access check (for callers that have no request).
std::shared_ptr<Database> getDB(Server& s);

// The database a request names with its `db` query parameter (looked up in the pool, never
// opened from here), or else the current database; both after the database gate.
RequestDatabase getDBForRequest(Server& s, http::Response& w, http::Request& r);
// The current database for a request that takes no database name, after the database gate.
RequestDatabase currentDBForRequest(Server& s, http::Response& w, http::Request& r);
// The current database for the handlers that need its name; answers 400 "no database is open"
// when there is none.
bool currentDBForHandler(Server& s, http::Response& w, http::Request& r, DatabaseHandle& out);

// Recomputes the table and row gauges over every pooled database; the caller holds `s.mu` for
// writing.
void updateTableMetrics(Server& s);

// Shutdown: waits (until the deadline) for tasks still using databases, then stops every
// checkpoint task and closes and unpools every database, and clears the current database.
void CloseAll(Server& s, std::chrono::steady_clock::time_point deadline);

// GET lists the pool, DELETE ?name=<key> closes one pooled database.
void handlePool(Server& s, http::Request& r, http::Response& w);
// /api/opendb, form field `name`: opens the database and makes it the current one; answers its
// statistics.
void handleOpenDB(Server& s, http::Request& r, http::Response& w);

}  // namespace korvex
