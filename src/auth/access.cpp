#include "auth/access.h"


#include <filesystem>

#include "auth/password_hash.h"
#include "base/log.h"
#include "base/random_id.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {
namespace {

bool isStateChanging(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

// "https://host:port/path" -> "host:port"; "" when the text has no host (e.g. "null").
std::string_view originHost(std::string_view origin) {
  size_t scheme = origin.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

// "https://host:port/path?q" -> "https://host:port", the form of an Origin header.
std::string_view originOfUrl(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return url;
  size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

}  // namespace

std::string requestToken(const http::Request& r) {
  if (auto c = r.cookie("kvx_token")) return *c;
  if (std::string_view x = r.header.get("X-Token"); !x.empty()) return std::string(x);
  if (std::string_view a = r.header.get("Authorization"); a.starts_with("Bearer ")) return std::string(a.substr(7));
  return "";
}

namespace {

std::string dataFile(const Config& config, const char* name) {
  return (std::filesystem::path(config.DataDir) / name).lexically_normal().string();
}

double limiterPerMinute(const Config& config) {
  return config.LoginRatePerMinute > 0 ? double(config.LoginRatePerMinute) : 10.0;
}

}  // namespace

Access::Access(const Config& config)
    : tenants(dataFile(config, "tenants.json")),
      users(dataFile(config, "users.json")),
      loginLimiter(limiterPerMinute(config)),
      shareLimiter(limiterPerMinute(config)),
      config_(config),
      trusted_(config.TrustedProxies) {}

Result<std::unique_ptr<Access>> Access::create(const Config& config) {
  std::unique_ptr<Access> a(new Access(config));
  if (!config.Password.empty()) {
    auto hash = HashPassword(config.Password);
    if (!hash) return fail(wrap("hash the shared password", hash.error()));
    a->passwordHash_ = std::move(*hash);
  }
  const double perMinute = limiterPerMinute(config);
  a->limiterRate_ = perMinute / 60.0;
  a->limiterCapacity_ = perMinute;

  // An unreadable or invalid users.json leaves the server in multi-user mode with no accounts
  // (nobody gets in by the single-password rules) and the store never writes over the file; the
  // operator repairs or removes it and restarts.
  if (Status loaded = a->users.load(); !loaded) {
    logging::error("rbac store load failed", {{"path", a->users.path()}, {"error", loaded.error().message()}});
  }
  if (Status loaded = a->tenants.load(); !loaded) return fail(loaded.error());
  return a;
}

std::string Access::clientIP(const http::Request& r) const {
  std::string peer(hostOfAddr(r.remoteAddr));
  if (!trusted_.contains(peer)) return peer;
  if (std::string_view real = trimBytes(r.header.get("X-Real-IP"), " \t"); !real.empty()) return std::string(real);
  if (const auto* fwd = r.header.values("X-Forwarded-For"); fwd != nullptr) {
    if (std::string client = forwardedClient(*fwd, trusted_); !client.empty()) return client;
  }
  return peer;
}

bool Access::isLocalRequest(const http::Request& r) const {
  std::string ip = clientIP(r);
  return ip == "127.0.0.1" || ip == "::1" || ip == "localhost";
}

bool Access::crossSiteWrite(const http::Request& r) const {
  if (!isStateChanging(r.method)) return false;
  auto sameSite = [&](std::string_view origin) {
    for (const std::string& allowed : config_.AllowedOrigins) {
      if (allowed == origin) return true;  // "*" is no origin: it never matches one
    }
    std::string_view host = originHost(origin);
    return !host.empty() && equalFoldAscii(host, r.host);
  };
  if (r.header.has("Origin")) return !sameSite(r.header.get("Origin"));
  if (std::string_view site = r.header.get("Sec-Fetch-Site"); !site.empty()) {
    return site != "same-origin" && site != "none";
  }
  if (std::string_view referer = r.header.get("Referer"); !referer.empty()) {
    return !sameSite(originOfUrl(referer));
  }
  return false;  // not a browser, or one that names no page: nothing to forge
}

// Without a password, whoever can reach the server from this machine is in. "This machine" must
// then be meant strictly:
// - the Host header names a loopback address or localhost, so a web page whose DNS name was
//   re-pointed at 127.0.0.1 (DNS rebinding) does not count as local;
// - a request carrying forwarding headers came through a proxy, which relays someone else (the
//   proxy's own address says nothing about the client, and the headers' first entries are the
//   client's to choose);
// - a state-changing request that a browser marks as coming from another site is refused, so a
//   page on the web cannot drive the local server through the visitor's browser.
// A request that fails these checks is treated like any request without credentials.
bool Access::admitLocalWithoutCredentials(const http::Request& r) const {
  if (!config_.Password.empty() || multiUser()) return false;
  if (r.header.has("X-Forwarded-For") || r.header.has("X-Real-IP") || r.header.has("Forwarded")) return false;
  if (!isLocalRequest(r)) return false;
  if (!hostIsLoopback(r.host)) return false;
  return !crossSiteWrite(r);
}

std::optional<Session> Access::validSession(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::optional<Session> found;
  {
    std::shared_lock lock(mu_);
    auto it = sessions_.find(std::string(token));
    if (it == sessions_.end()) return std::nullopt;
    if (std::chrono::system_clock::now() - it->second.created >= kSessionLifetime) return std::nullopt;
    found = it->second;
  }
  // Checked per request, not only at login: a deleted or disabled account is out at once.
  if (found->user && !users.isLive(found->user.get())) return std::nullopt;
  return found;
}

std::optional<Session> Access::requestSession(const http::Request& r) const {
  if (auto cookie = r.cookie("kvx_token"); cookie && !crossSiteWrite(r)) {
    if (auto s = validSession(*cookie)) return s;
  }
  if (std::string_view token = r.header.get("X-Token"); !token.empty()) {
    if (auto s = validSession(token)) return s;
  }
  if (std::string_view a = r.header.get("Authorization"); a.starts_with("Bearer ")) {
    if (auto s = validSession(a.substr(7))) return s;
  }
  return std::nullopt;
}

std::shared_ptr<const User> Access::currentUser(const http::Request& r) const {
  std::optional<Session> s = requestSession(r);
  if (!s || !s->user) return nullptr;
  return users.snapshot(s->user);
}

void Access::addSession(Session session) {
  std::unique_lock lock(mu_);
  std::string token = session.token;
  sessions_.insert_or_assign(std::move(token), std::move(session));
  setSessionGaugeLocked();
}

std::string Access::createSessionFor(std::shared_ptr<const User> account) {
  std::string token = randomHex(32);
  const TimePoint now = std::chrono::system_clock::now();
  std::unique_lock lock(mu_);
  sessions_.insert_or_assign(token, Session{token, now, false, std::move(account)});
  if (sessions_.size() % 100 == 0) {
    std::erase_if(sessions_, [&](const auto& entry) { return now - entry.second.created >= kSessionLifetime; });
  }
  setSessionGaugeLocked();
  return token;
}

void Access::removeSession(std::string_view token) {
  std::unique_lock lock(mu_);
  sessions_.erase(std::string(token));
  setSessionGaugeLocked();
}

void Access::removeSessionsFor(const User* account, std::string_view keep) {
  if (account == nullptr) return;
  std::unique_lock lock(mu_);
  std::erase_if(sessions_, [&](const auto& entry) {
    return entry.second.user.get() == account && entry.first != keep;
  });
  setSessionGaugeLocked();
}

void Access::removeAllSessions() {
  std::unique_lock lock(mu_);
  sessions_.clear();
  setSessionGaugeLocked();
}

size_t Access::sessionCount() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

void Access::setSessionGaugeLocked() {
  if (Metrics* m = metrics_.load()) m->ActiveSessions.store(static_cast<int64_t>(sessions_.size()));
}

Access::LoginCheck Access::tryAuthenticate(std::string_view username, std::string_view password, bool local) {
  if (multiUser()) {
    if (username.empty()) return {};
    AuthOutcome outcome = users.Authenticate(username, password);
    return {std::move(outcome.account), outcome.ok};
  }
  if (!passwordHash_.empty()) return {nullptr, VerifyPasswordBytes(password, passwordHash_)};
  return {nullptr, local};
}

}  // namespace korvex
