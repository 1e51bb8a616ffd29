// The route wrappers: `auth` (body cap, local admission, remote gate, session check) and the
// remote-database forwarding wrapper that runs inside it.
#include "net/http/replies.h"
#include "app/server.h"

namespace korvex {
namespace {

bool authIsApi(const http::Request& r) { return r.path.starts_with("/api/"); }

bool authStateChanging(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// "https://host:port" -> "host:port"; "" when the origin has no host (e.g. "null").
std::string_view authOriginHost(std::string_view origin) {
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  return rest.substr(0, rest.find('/'));
}

bool authIequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Without a password, whoever can reach the server from this machine is in. "This machine" must
// then be meant strictly:
// - the Host header names a loopback address or localhost, so a web page whose DNS name was
//   re-pointed at 127.0.0.1 (DNS rebinding) does not count as local;
// - a loopback peer that carries forwarding headers without being a trusted proxy is a proxy on
//   this machine relaying someone else;
// - a state-changing request that a browser marks as coming from another site (Sec-Fetch-Site, or
//   an Origin other than the Host) is refused, so a page on the web cannot drive the local server
//   through the visitor's browser.
// A request that fails these checks is treated like any request without credentials.
bool Server::admitLocalWithoutCredentials(const http::Request& r) const {
  if (!config_.Password.empty() || multiUser()) return false;
  if (!isLocalRequest(r)) return false;
  if (!hostIsLoopback(r.host)) return false;
  const std::string peer(hostOfAddr(r.remoteAddr));
  if (!trusted_.contains(peer) &&
      (r.header.has("X-Forwarded-For") || r.header.has("X-Real-IP") || r.header.has("Forwarded"))) {
    return false;
  }
  if (authStateChanging(r.method)) {
    std::string_view site = r.header.get("Sec-Fetch-Site");
    if (!site.empty() && site != "same-origin" && site != "none") return false;
    if (std::string_view origin = r.header.get("Origin"); !origin.empty()) {
      if (!authIequals(authOriginHost(origin), r.host)) return false;
    }
  }
  return true;
}

http::Handler Server::auth(http::Handler next) {
  return [this, next = std::move(next)](http::Request& r, http::Response& w) {
    if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
      http::limitBody(r, w, kRequestBodyCap);
    }
    if (admitLocalWithoutCredentials(r)) {
      next(r, w);
      return;
    }
    const bool api = authIsApi(r);
    if (!isLocalRequest(r) && !config_.AllowRemote) {
      if (!api) {
        http::httpError(w, "Remote access disabled", 403);
      } else {
        w.header().set("Content-Type", "application/json");
        w.writeHeader(403);
        jsonErr(w, r, "remote access disabled");
      }
      return;
    }
    // Every source is tried in turn: a stale cookie does not hide a valid header token.
    if (auto cookie = r.cookie("kvx_token"); cookie && validSession(*cookie)) {
      next(r, w);
      return;
    }
    if (std::string_view token = r.header.get("X-Token"); !token.empty() && validSession(token)) {
      next(r, w);
      return;
    }
    if (std::string_view a = r.header.get("Authorization"); a.starts_with("Bearer ") && validSession(a.substr(7))) {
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

http::Handler Server::remoteAware(http::Handler next) { return remoteAwareParam("", std::move(next)); }

http::Handler Server::remoteAwareParam(std::string param, http::Handler next) {
  return [this, param = std::move(param), next = std::move(next)](http::Request& r, http::Response& w) {
    std::string name;
    if (!param.empty()) name = r.queryValue(param);
    if (name.empty()) {
      std::shared_lock lock(mu);
      name = currentName;
    }
    if (!name.empty() && remoteDBs) {
      if (auto db = remoteDBs->Get(name)) {
        remoteDBs->proxyToRemote(w, r, param, *db);
        return;
      }
    }
    next(r, w);
  };
}

}  // namespace korvex
