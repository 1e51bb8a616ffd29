// Who is asking: the client's address, login sessions, the local admission of password-less mode,
// and the role and database gates that every route and statement passes.
//
// Three access modes, decided afresh on every request: no password (only this machine is let in,
// see admitLocalWithoutCredentials), a shared password, or user accounts (users.json exists).
//
// Locks: `mu_` guards the sessions only and is never held while a handler runs, nor while the user
// store's lock is taken. Settings read without a lock are fixed at construction.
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
#include "auth/login_limiter.h"
#include "auth/tenant_store.h"
#include "auth/user_store.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "net/http/client_addr.h"
#include "net/http/http.h"
#include "service/config.h"
#include "service/metrics.h"

namespace korvex {

struct Session {
  std::string token;
  TimePoint created;
  bool isLocal = false;
  // The stored account record (user_store.h), null outside multi-user mode. Read its fields only
  // through the user store (snapshot, read), which guards them.
  std::shared_ptr<const User> user;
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

  // The session of a token when it exists, is younger than a day and its account (if any) still
  // authenticates (not deleted, replaced or disabled).
  std::optional<Session> validSession(std::string_view token) const;
  // The live session a request carries: the "kvx_token" cookie (not for a cross-site write, which
  // the browser would send on any page's behalf), else X-Token, else a bearer token; the first
  // source naming a live session wins.
  std::optional<Session> requestSession(const http::Request& r) const;
  // A copy of the request's account (name, role, database list), or null without one.
  std::shared_ptr<const User> currentUser(const http::Request& r) const;
  // Stores a session under its token, replacing one with the same token.
  void addSession(Session session);
  // A new session (64 hex characters from 32 random bytes) for an account record or none. Every
  // hundredth session sweeps the expired ones.
  std::string createSessionFor(std::shared_ptr<const User> account);
  void removeSession(std::string_view token);
  // Ends every session of an account record except `keep` (a password change keeps the caller's).
  void removeSessionsFor(const User* account, std::string_view keep = {});
  void removeAllSessions();
  size_t sessionCount() const;

  // The login check of both login endpoints. Multi-user mode: the account store (an empty name
  // fails); a shared password: that password, no account; neither: local requests only.
  struct LoginCheck {
    std::shared_ptr<User> account;
    bool ok = false;
  };
  LoginCheck tryAuthenticate(std::string_view username, std::string_view password, bool local);

  // Multi-user mode: user accounts are in use (users.json existed at start or a user was created).
  bool multiUser() const { return users.Exists(); }

  // The metrics the sessions and logins report to (the active-session gauge, login counters).
  void attachMetrics(Metrics* metrics) { metrics_.store(metrics); }
  Metrics* metrics() const { return metrics_.load(); }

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
  // Whether the role gate passes every need a statement can name (read, write, ddl, admin) for a
  // request by `user` (null: without an account), so that the need need not be worked out.
  std::function<bool(const User* user)> everyRoleGate;
  bool grantsEveryRole(const User* user) const { return !roleGate || (everyRoleGate && everyRoleGate(user)); }
  bool passesDBGate(http::Response& w, http::Request& r, std::string_view dbKey) const {
    return !dbGate || dbGate(w, r, dbKey);
  }

  const Config& config() const { return config_; }

  // The audit log (off until opened), the tenants and the user accounts of the data directory
  // (both loaded by create), and the per-address limiters of password checks and share links.
  AuditLog audit;
  TenantStore tenants;
  UserStore users;
  LoginLimiter loginLimiter;
  LoginLimiter shareLimiter;

 private:
  explicit Access(const Config& config);

  const Config& config_;
  const TrustedProxies trusted_;
  std::string passwordHash_;
  double limiterRate_ = 0;
  double limiterCapacity_ = 0;
  std::atomic<Metrics*> metrics_{nullptr};

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Session> sessions_;  // guarded by mu_
  void setSessionGaugeLocked();
};

}  // namespace korvex
