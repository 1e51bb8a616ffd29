// Who is asking: the client's address, login sessions, the local admission of password-less mode,
// and the role and database gates that every route and statement passes.
//
// Three access modes: no password (only this machine is let in, see admitLocalWithoutCredentials),
// a shared password, or user accounts (users.json). The users subsystem fills in the accounts and
// the gates; until it does, every gate passes.
//
// Locks: `mu_` guards the sessions only and is never held while a handler runs. Settings read
// without a lock are fixed at construction; the switches are atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "auth/audit_log.h"
#include "auth/tenant_store.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "net/http/client_addr.h"
#include "net/http/http.h"
#include "service/config.h"

namespace korvex {

// The account of a logged-in user. The route wrappers read only the name and the role; the users
// store owns the rest of the account.
struct User {
  std::string Username;
  std::string Role;
  std::vector<std::string> Databases;  // names the account may use; "*" is every database
};

struct Session {
  std::string token;
  TimePoint created;
  bool isLocal = false;
  std::shared_ptr<const User> user;  // null outside multi-user mode
};

inline constexpr std::chrono::hours kSessionLifetime{24};

// The session token a request carries: the "kvx_token" cookie, else the X-Token header, else a
// bearer token; "" when none.
std::string requestToken(const http::Request& r);

class Access {
 public:
  // Hashes the shared password (the only failure), reads whether user accounts exist and sets the
  // login limiter's rate. `config` outlives the object.
  static Result<std::unique_ptr<Access>> create(const Config& config);

  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  // The client's address: the peer, or the forwarded address when the peer is a trusted proxy.
  std::string clientIP(const http::Request& r) const;
  // clientIP is 127.0.0.1, ::1 or localhost.
  bool isLocalRequest(const http::Request& r) const;
  // A request that may be served without credentials: no password, no accounts, the request
  // really comes from this machine, straight and not through a proxy, and is no cross-site write.
  bool admitLocalWithoutCredentials(const http::Request& r) const;
  // A request that may change state (any method but GET, HEAD and OPTIONS) which a browser marks
  // as sent by a page of another site: asked of the Origin header, else of Sec-Fetch-Site, else
  // of the Referer. Origins named in the CORS list count as this site. Credentials the browser
  // adds on its own (the password-less local admission, the session cookie) must not carry such a
  // request: any web page the user visits could otherwise make it.
  bool crossSiteWrite(const http::Request& r) const;

  // The session of a token when it exists and is younger than a day.
  std::optional<Session> validSession(std::string_view token) const;
  // The user of the request's session (cookie, X-Token or bearer token), or null.
  std::shared_ptr<const User> currentUser(const http::Request& r) const;
  // Stores a session under its token, replacing one with the same token.
  void addSession(Session session);

  // Multi-user mode: user accounts are in use (users.json existed at start or a user was created).
  bool multiUser() const { return multiUser_.load(); }
  void markMultiUser() { multiUser_.store(true); }

  const std::string& passwordHash() const { return passwordHash_; }
  // The login and share-link limiters' refill (tokens per second) and burst.
  double limiterRate() const { return limiterRate_; }
  double limiterCapacity() const { return limiterCapacity_; }

  // The role and database gates: each answers the request itself and returns false when it
  // refuses. Installed before the listeners open; until then every request passes.
  std::function<bool(http::Response&, http::Request&, std::string_view role)> roleGate;
  std::function<bool(http::Response&, http::Request&, std::string_view dbKey)> dbGate;
  bool passesRoleGate(http::Response& w, http::Request& r, std::string_view role) const {
    return !roleGate || roleGate(w, r, role);
  }
  bool passesDBGate(http::Response& w, http::Request& r, std::string_view dbKey) const {
    return !dbGate || dbGate(w, r, dbKey);
  }

  const Config& config() const { return config_; }

  // The audit log (off until opened) and the tenants of the data directory (loaded by create).
  AuditLog audit;
  TenantStore tenants;

 private:
  explicit Access(const Config& config);

  const Config& config_;
  const TrustedProxies trusted_;
  std::string passwordHash_;
  double limiterRate_ = 0;
  double limiterCapacity_ = 0;
  std::atomic<bool> multiUser_{false};

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Session> sessions_;  // guarded by mu_
};

}  // namespace korvex
