// The route wrappers: `auth` (body cap, local admission, remote-access switch, session check) and
// the remote-database forwarding wrapper that runs inside it; the error reply every handler uses.
#include "api/api.h"
#include "api/remote_gates.h"
#include "net/http/replies.h"

namespace korvex {

void Api::jsonErr(http::Response& w, const http::Request& r, std::string_view message) {
  services.errorLog.record(r.path, r.method, message);
  jsonResp(w, false, nullptr, message, "");
}

http::Handler Api::bind(ApiHandler fn) {
  return [this, fn](http::Request& r, http::Response& w) { fn(*this, r, w); };
}

http::Handler Api::auth(http::Handler next) {
  return [this, next = std::move(next)](http::Request& r, http::Response& w) {
    if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
      http::limitBody(r, w, kRequestBodyCap);
    }
    if (access.admitLocalWithoutCredentials(r)) {
      next(r, w);
      return;
    }
    const bool api = r.path.starts_with("/api/");
    if (!access.isLocalRequest(r) && !services.config().AllowRemote) {
      if (!api) {
        http::httpError(w, "Remote access disabled", 403);
      } else {
        w.header().set("Content-Type", "application/json");
        w.writeHeader(403);
        jsonErr(w, r, "remote access disabled");
      }
      return;
    }
    // Every source is tried in turn: a stale cookie does not hide a valid header token. The
    // browser sends the cookie with a request of any page, so it proves nothing for a cross-site
    // write; a header token is sent only by a script that knows it. A session whose account has
    // been deleted or disabled is no session.
    if (access.requestSession(r)) {
      next(r, w);
      return;
    }
    if (!api) {
      http::redirect(w, r, "/login", 303);
      return;
    }
    w.header().set("Content-Type", "application/json");
    w.writeHeader(401);
    jsonErr(w, r, "unauthorized");
  };
}

http::Handler Api::remoteAware(http::Handler next) { return remoteAwareParam("", std::move(next)); }

http::Handler Api::remoteAwareParam(std::string param, http::Handler next) {
  return [this, param = std::move(param), next = std::move(next)](http::Request& r, http::Response& w) {
    // Most servers link no remote database: their requests ask nothing more.
    if (!remoteDBs || remoteDBs->empty()) {
      next(r, w);
      return;
    }
    std::string name;
    if (!param.empty()) name = r.queryValue(param);
    if (name.empty()) name = services.pool.currentName();
    if (!name.empty()) {
      if (auto db = remoteDBs->Get(name)) {
        // The peer sees only this server's login, so this server's gates decide for the caller.
        if (!passesRemoteGates(*this, w, r, *db)) return;
        remoteDBs->proxyToRemote(w, r, param, *db);
        return;
      }
    }
    next(r, w);
  };
}

// ---- the database of a request ----

RequestDatabase currentDBForRequest(Api& api, http::Response& w, http::Request& r) {
  DatabaseHandle current = api.services.pool.current();
  if (!current.db) return RequestDatabase{};
  if (!api.access.passesDBGate(w, r, current.name)) return RequestDatabase{nullptr, "", true};
  return RequestDatabase{std::move(current.db), std::move(current.name)};
}

RequestDatabase getDBForRequest(Api& api, http::Response& w, http::Request& r) {
  std::string key = r.queryValue("db");
  if (key.empty()) return currentDBForRequest(api, w, r);
  if (!key.ends_with(kPoolExtension)) key += kPoolExtension;
  RequestDatabase out;
  out.db = api.services.pool.find(key);
  if (!out.db) {
    api.jsonErr(w, r, "database not open: " + key + " (call /api/opendb first or pass an open db name)");
    return RequestDatabase{nullptr, "", true};
  }
  if (!api.access.passesDBGate(w, r, key)) return RequestDatabase{nullptr, "", true};
  out.name = std::move(key);
  return out;
}

bool currentDBForHandler(Api& api, http::Response& w, http::Request& r, DatabaseHandle& out) {
  out = api.services.pool.current();
  if (!out.db) {
    writeErr(w, 400, "no database is open");
    return false;
  }
  return api.access.passesDBGate(w, r, out.name);
}

}  // namespace korvex
