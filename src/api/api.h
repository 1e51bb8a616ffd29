// The HTTP API's view of the application: the services and the access checks every handler uses,
// the route wrappers (login check, forwarding to remote databases) and the HTTP-only hooks that
// feature folders install.
//
// Handlers are free functions `void handleX(Api&, http::Request&, http::Response&)`; each feature
// folder installs its routes with a `registerXRoutes(Router&, Api&)`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/access.h"
#include "net/http/http.h"
#include "net/http/router.h"
#include "service/services.h"

namespace korvex {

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
  // Every link, by local name.
  virtual std::vector<RemoteDB> All() const = 0;
  // Whether no link is registered (asked before every request's look-up).
  virtual bool empty() const { return All().empty(); }
  // Removes a link and drops its cached connection; an absent name is no error.
  virtual Status remove(std::string_view name) = 0;
  // Logs in to the peer, opens the database there and makes the local name the current database
  // (with no local database attached); answers the peer's statistics object as JSON text.
  virtual Result<std::string> activate(const RemoteDB& db) = 0;
  virtual void proxyToRemote(http::Response& w, http::Request& r, std::string_view param,
                             const RemoteDB& db) = 0;
};

// POST, PUT and PATCH bodies behind `auth` are cut at this size.
inline constexpr int64_t kRequestBodyCap = 16 << 20;

class Api {
 public:
  Api(Services& services, Access& access) : services(services), access(access) {}
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;

  // The envelope error reply, recorded in the error log while recording is on.
  void jsonErr(http::Response& w, const http::Request& r, std::string_view message);

  // Route wrappers. `auth`: body cap, local admission, remote-access switch, session check (pages
  // without a session go to /login, API calls get 401). `remoteAwareParam`: a request whose
  // database (the query parameter `param`, else the current database) is a registered remote one
  // is forwarded there.
  http::Handler auth(http::Handler next);
  http::Handler remoteAware(http::Handler next);
  http::Handler remoteAwareParam(std::string param, http::Handler next);

  // A handler bound to this object.
  using ApiHandler = void (*)(Api&, http::Request&, http::Response&);
  http::Handler bind(ApiHandler fn);

  Services& services;
  Access& access;

  // Hooks installed by feature folders before the listener opens.
  std::shared_ptr<RemoteDatabases> remoteDBs;
  // Demo mode: answers and returns true for a request that would change data.
  std::function<bool(http::Request&, http::Response&)> demoModeBlocked;
};

// The outcome of choosing a database for a request: the database, or none together with whether
// the request has already been answered (a gate refused it, or the named database is not open).
struct RequestDatabase {
  std::shared_ptr<Database> db;
  std::string name;
  bool answered = false;
};

// The database a request names with its `db` query parameter (looked up in the pool, never
// opened from here), or else the current database; both after the database gate.
RequestDatabase getDBForRequest(Api& api, http::Response& w, http::Request& r);
// The current database for a request that takes no database name, after the database gate.
RequestDatabase currentDBForRequest(Api& api, http::Response& w, http::Request& r);
// The current database for the handlers that need its name; answers 400 "no database is open"
// when there is none.
bool currentDBForHandler(Api& api, http::Response& w, http::Request& r, DatabaseHandle& out);

// The routes of this folder.
void registerCoreRoutes(Router& mux, Api& api);
void registerPoolRoutes(Router& mux, Api& api);
void registerQueryRoutes(Router& mux, Api& api);
void registerPprofRoutes(Router& mux, Api& api);

// Handlers of this folder.
void handleVersion(Api& api, http::Request& r, http::Response& w);
void handleHealth(Api& api, http::Request& r, http::Response& w);
void handleReady(Api& api, http::Request& r, http::Response& w);
void handleMetrics(Api& api, http::Request& r, http::Response& w);
void handleImportRedirect(Api& api, http::Request& r, http::Response& w);
void handleRuntimeStats(Api& api, http::Request& r, http::Response& w);
// GET lists the pool, DELETE ?name=<key> closes one pooled database.
void handlePool(Api& api, http::Request& r, http::Response& w);
// /api/opendb, form field `name`: opens the database and makes it the current one; answers its
// statistics.
void handleOpenDB(Api& api, http::Request& r, http::Response& w);
// POST /api/query/cancel/<token>: {"cancelled": true|false}.
void handleQueryCancel(Api& api, http::Request& r, http::Response& w);
// /api/query/list: the running statements as a JSON array.
void handleQueryList(Api& api, http::Request& r, http::Response& w);

// The command line with the values of password options replaced by "REDACTED".
std::vector<std::string> redactCommandLine(std::vector<std::string> args);

}  // namespace korvex
