// The Server object: the one owner of the running service's shared state — configuration, login
// sessions, the error log, the route table — reached by every HTTP handler.
//
// Feature folders add their routes through route groups (`void(Server&, Router&)`) handed to
// NewServer, and their handlers are free functions taking the Server, so this header does not grow
// with every endpoint.
//
// Locks: `mu` guards `sessions`, the database pool and the current database (held only for the map
// or field access, never while a handler or a forward runs, except that opening and closing a
// database happen under it); the error log, the metrics and the query registry have their own
// locks; the switches are atomics.
#pragma once

#include <atomic>
#include <chrono>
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
#include "base/json_writer.h"
#include "base/task_runner.h"
#include "base/timefmt.h"
#include "engine/database.h"
#include "service/metrics.h"
#include "net/http/client_addr.h"
#include "app/config.h"
#include "net/http/http.h"
#include "service/pool.h"
#include "api/query_endpoint.h"
#include "service/query_registry.h"
#include "net/http/replies.h"
#include "net/http/router.h"
#include "sql/stmt/dispatch.h"
#include "sql/stmt/statement_result.h"

namespace korvex {

class Server;

// The account of a logged-in user. The route wrappers read only the name and the role; the users
// subsystem owns the rest of the account.
struct User {
  std::string Username;
  std::string Role;
};

struct Session {
  std::string token;
  TimePoint created;
  bool isLocal = false;
  std::shared_ptr<const User> user;  // null outside multi-user mode
};

// One recorded error reply.
struct ErrorEntry {
  std::string Time;    // local "2006-01-02 15:04:05"
  std::string Path;
  std::string Method;
  std::string Error;
  std::string Query;   // omitted from JSON when empty
};

// A database that lives on another instance of the server.
struct RemoteDB {
  std::string Name;        // the local registry name
  std::string BaseURL;
  std::string RemoteName;  // its name on the other instance
  std::string Password;
};

// The registry of remote databases and the forwarding of requests to them; installed by the data
// API. Without one, every request is served locally.
class RemoteDatabases {
 public:
  virtual ~RemoteDatabases() = default;
  virtual std::optional<RemoteDB> Get(std::string_view name) const = 0;
  virtual void proxyToRemote(http::Response& w, http::Request& r, std::string_view param,
                             const RemoteDB& db) = 0;
};

using RouteGroup = std::function<void(Server&, Router&)>;

// Runs one statement of a SQL flavour on a database (no read view: a plain committed read).
using StatementRunner = std::function<Result<StatementResult>(Database& db, std::string_view sql)>;

inline constexpr std::chrono::hours kSessionLifetime{24};
inline constexpr int64_t kRequestBodyCap = 16 << 20;  // POST, PUT and PATCH bodies behind `auth`

class Server {
 public:
  // Builds the server: directories, password hash, user-account mode, route table. Fails only when
  // the shared password cannot be hashed.
  static Result<std::unique_ptr<Server>> NewServer(Config config, std::vector<RouteGroup> groups = {});

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The HTTP entry: request counter, security headers, CORS, pre-flight answers, the demo block,
  // then the access log around the router.
  void ServeHTTP(http::Request& r, http::Response& w);

  // Route wrappers.
  http::Handler auth(http::Handler h);
  http::Handler remoteAware(http::Handler h);
  http::Handler remoteAwareParam(std::string param, http::Handler h);

  // The client's address: the peer, or the forwarded address when the peer is a trusted proxy.
  std::string clientIP(const http::Request& r) const;
  // clientIP is 127.0.0.1, ::1 or localhost.
  bool isLocalRequest(const http::Request& r) const;
  // The user of the request's session (cookie, X-Token or bearer token), or null.
  std::shared_ptr<const User> currentUser(const http::Request& r) const;
  // The session of a token when it exists and is younger than a day.
  std::optional<Session> validSession(std::string_view token) const;

  // Multi-user mode: user accounts are in use (users.json existed at start or a user was created).
  bool multiUser() const { return multiUser_.load(); }
  void markMultiUser() { multiUser_.store(true); }

  // The envelope error reply, recorded in the error log while recording is on.
  void jsonErr(http::Response& w, const http::Request& r, std::string_view message);
  // Records one failure (newest 100 kept) while the error log is on.
  void logError(std::string_view path, std::string_view method, std::string_view message,
                std::string_view query = {});
  std::vector<ErrorEntry> errorLogEntries() const;
  void clearErrorLog();

  const Config& config() const { return config_; }
  Router& mux() { return mux_; }
  const std::string& passwordHash() const { return passwordHash_; }
  TimePoint startTime() const { return startTime_; }
  // The login and share-link limiters' refill (tokens per second) and burst.
  double limiterRate() const { return limiterRate_; }
  double limiterCapacity() const { return limiterCapacity_; }

  // Switches the start-up routine sets after construction.
  std::atomic<bool> tlsEnabled{false};
  std::atomic<bool> accessLogEnabled{false};
  // Error replies are recorded; switched by the error-log endpoint.
  std::atomic<bool> errorLogOn{false};
  // HTTP requests served, for the metrics.
  std::atomic<uint64_t> httpRequests{0};

  mutable std::shared_mutex mu;
  std::unordered_map<std::string, Session> sessions;  // guarded by mu
  std::string currentName;                            // guarded by mu

  // The pool of open databases by pool key ("sales.kvx"), their checkpoint tasks' stop operations
  // and the current database; guarded by mu and changed only through pool.h.
  std::unordered_map<std::string, std::shared_ptr<Database>> pool;
  std::unordered_map<std::string, std::function<void()>> chkptStops;
  std::shared_ptr<Database> currentDB;
  // Statements still running on their own tasks; the pool waits for them before closing.
  std::shared_ptr<PoolTasks> poolTasks = std::make_shared<PoolTasks>();
  // The threads statements run on.
  TaskRunner statementTasks;

  Metrics metrics;
  QueryRegistry queryReg;
  // The statement dispatcher of the SQL layer; it counts SELECT, INSERT, UPDATE and DELETE
  // statements into `metrics`.
  std::shared_ptr<const StatementDispatcher> dispatcher;
  // Rows a query answer holds at most (KORVEX_MAX_QUERY_ROWS, read once at start).
  int64_t queryRowCap = kQueryDefaultRowCap;

  // Hooks installed by later subsystems before the listener opens.
  // Demo mode: answers and returns true for a request that would change data.
  std::function<bool(http::Request&, http::Response&)> demoModeBlocked;
  std::shared_ptr<RemoteDatabases> remoteDBs;
  // The SQL layer's CHECK / FOREIGN KEY checker, installed on every database the pool opens;
  // without one the engine accepts every row.
  ConstraintHook constraintHook;
  // The statement entries of the SQL flavours. PostgreSQL-flavoured text (the default flavour)
  // goes through the PostgreSQL entry (sql/pg_entry.h); MySQL-flavoured text is refused while no
  // MySQL translation is installed.
  StatementRunner execPostgres;
  StatementRunner execMySQL;
  // Runs a statement inside the HTTP transaction of a token; without it no transaction exists and
  // every token is unknown.
  std::function<Result<StatementResult>(std::string_view token, std::string_view sql)> execInTx;
  // The plan of a SELECT, for ?explain=true; without it plans are refused.
  std::function<Result<JsonEncoder>(Database& db, std::string_view sql)> explainSelect;
  // The role and database gates of the users subsystem: each answers the request itself and
  // returns false when it refuses. Until they are installed every request passes.
  std::function<bool(http::Response&, http::Request&, std::string_view role)> roleGate;
  std::function<bool(http::Response&, http::Request&, std::string_view dbKey)> dbGate;
  bool passesRoleGate(http::Response& w, http::Request& r, std::string_view role) {
    return !roleGate || roleGate(w, r, role);
  }

 private:
  explicit Server(Config config);
  void routes(const std::vector<RouteGroup>& groups);
  // A local request that may be served without credentials: no password, no accounts, and the
  // request really comes from this machine (see auth.cpp).
  bool admitLocalWithoutCredentials(const http::Request& r) const;
  void withAccessLog(http::Request& r, http::Response& w);

  Config config_;
  TrustedProxies trusted_;
  Router mux_;
  std::string passwordHash_;
  TimePoint startTime_;
  double limiterRate_ = 0;
  double limiterCapacity_ = 0;
  std::atomic<bool> multiUser_{false};

  mutable std::mutex errMu_;
  std::vector<ErrorEntry> errorLog_;
};

// One error-log entry as JSON: time, path, method, error, and query when not empty.
void writeErrorEntry(JsonWriter& w, const ErrorEntry& e);

// Handlers of this folder.
void handleVersion(Server& s, http::Request& r, http::Response& w);
void handleHealth(Server& s, http::Request& r, http::Response& w);
void handleReady(Server& s, http::Request& r, http::Response& w);
void handleImportRedirect(Server& s, http::Request& r, http::Response& w);
void handleRuntimeStats(Server& s, http::Request& r, http::Response& w);
// The command line with the values of password options replaced by "REDACTED".
std::vector<std::string> redactCommandLine(std::vector<std::string> args);
void registerPprofRoutes(Server& s, Router& mux);
void handleMetrics(Server& s, http::Request& r, http::Response& w);

}  // namespace korvex
