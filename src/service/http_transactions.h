// Transactions that span HTTP requests: a token names an SQL session that holds an open
// transaction on one database. Begin opens it, each statement sent with the token runs in that
// session (whatever database its request names), commit or rollback end it, and a reaper rolls
// back the transactions their clients abandoned.
//
// A token belongs to the account that began it: presented by anyone else it is unknown, exactly
// as an expired one, so a token seen in a log or a shared page gives no way into another user's
// transaction. Without accounts every caller is the same nobody ("").
//
// Every statement runs through the session with the PostgreSQL-flavour executors, so the flavour a
// request names does not matter for statements that carry a token.
//
// Locks: `mu_` guards the table only; no statement runs while it is held (BEGIN runs before it is
// taken, the ROLLBACK of a refused or reaped transaction after it is released). Statements of one
// transaction are serialised by the session's own lock, so a reaper's or a commit's ROLLBACK waits
// for a statement still running in that session.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/error.h"
#include "base/timefmt.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Database;
class SQLSession;
class StatementDispatcher;

class HttpTransactions {
 public:
  // At most this many transactions are open at a time.
  static constexpr size_t kMaxOpen = 256;
  // A transaction unused for longer than this is rolled back by the next reaper run; the reaper
  // runs every half of it (first run half of it after it starts).
  static constexpr std::chrono::seconds kDefaultIdleLimit{300};

  using Clock = std::function<TimePoint()>;

  // `dispatcher` is shared with the statements, which may outlive the registry.
  explicit HttpTransactions(std::shared_ptr<const StatementDispatcher> dispatcher, Clock clock = {});
  ~HttpTransactions();
  HttpTransactions(const HttpTransactions&) = delete;
  HttpTransactions& operator=(const HttpTransactions&) = delete;

  // Opens a transaction on `db` (pool key `dbKey`) for `owner` in a fresh session (BEGIN) and
  // returns its token: 32 lower-case hexadecimal characters. Fails with BEGIN's error, or, with
  // kMaxOpen transactions already open, with "too many open transactions; commit or roll back
  // existing ones" (the new session is rolled back).
  Result<std::string> begin(std::shared_ptr<Database> db, std::string dbKey, std::string owner);

  // The pool key of the database of `owner`'s transaction `token`, marking it used; none for an
  // empty, unknown or foreign token. Callers check their database gate on it.
  std::optional<std::string> lookup(std::string_view token, std::string_view owner);

  // Runs one statement in the token's session on its database and marks the transaction used.
  // "unknown or expired transaction" for an empty, unknown or foreign token.
  Result<StatementResult> exec(std::string_view token, std::string_view owner, std::string_view sql);

  // Removes the token, then runs `statement` ("COMMIT" or "ROLLBACK") in its session. The token is
  // gone whether or not the statement succeeds. "unknown or expired transaction" when absent or
  // foreign (a foreign token stays open for its owner).
  Result<StatementResult> finish(std::string_view token, std::string_view owner, std::string_view statement);

  // Rolls back (ignoring errors) and removes every transaction last used before now minus the idle
  // limit; returns how many.
  size_t reapStale();

  size_t size() const;

  // The idle limit; set before the reaper starts.
  void setIdleLimit(std::chrono::nanoseconds limit) { idleLimit_ = limit; }
  std::chrono::nanoseconds idleLimit() const { return idleLimit_; }

  // Starts the reaper task, which runs reapStale every half idle limit until stopped.
  void startReaper();
  // At shutdown, before the databases close: stops the reaper (waiting for a run in progress) and
  // rolls back every open transaction, so none holds a write slot or a snapshot of a database
  // being closed. Later begins still work; nothing reaps them.
  void shutdown();

 private:
  struct Tx {
    std::shared_ptr<SQLSession> sess;
    std::shared_ptr<Database> db;
    std::string dbKey;
    std::string owner;
    TimePoint lastUsed;
  };
  Result<StatementResult> run(const Tx& tx, std::string_view sql) const;
  // The owner's entry of a token, or end(); the caller holds mu_.
  std::unordered_map<std::string, Tx>::iterator findOwned(std::string_view token, std::string_view owner);
  void stopReaper();

  const std::shared_ptr<const StatementDispatcher> dispatcher_;
  const Clock clock_;
  std::chrono::nanoseconds idleLimit_ = kDefaultIdleLimit;

  mutable std::mutex mu_;
  std::unordered_map<std::string, Tx> open_;  // guarded by mu_

  std::mutex reaperMu_;
  std::condition_variable reaperWake_;
  bool stopping_ = false;  // guarded by reaperMu_
  std::thread reaper_;
};

// The idle limit of HTTP transactions from the value of KORVEX_TX_IDLE_TIMEOUT ("" when unset): a
// positive duration such as "90s" or "2m"; anything else keeps the default.
std::chrono::nanoseconds parseTxIdleTimeout(std::string_view envValue);

}  // namespace korvex
