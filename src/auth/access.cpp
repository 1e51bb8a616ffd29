#include "auth/access.h"

#include <sys/stat.h>

#include <filesystem>

#include "auth/password_hash.h"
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

Access::Access(const Config& config)
    : tenants((std::filesystem::path(config.DataDir) / "tenants.json").lexically_normal().string()),
      config_(config),
      trusted_(config.TrustedProxies) {}

Result<std::unique_ptr<Access>> Access::create(const Config& config) {
  std::unique_ptr<Access> a(new Access(config));
  if (!config.Password.empty()) {
    auto hash = HashPassword(config.Password);
    if (!hash) return fail(wrap("hash the shared password", hash.error()));
    a->passwordHash_ = std::move(*hash);
  }
  const int64_t perMinute = config.LoginRatePerMinute > 0 ? config.LoginRatePerMinute : 10;
  a->limiterRate_ = double(perMinute) / 60.0;
  a->limiterCapacity_ = double(perMinute);

  // Multi-user mode follows the presence of the user file: once accounts exist, nobody is let in
  // by the single-password rules any more, even while the file cannot be read.
  struct stat st {};
  const std::string usersPath = (std::filesystem::path(config.DataDir) / "users.json").lexically_normal().string();
  if (::stat(usersPath.c_str(), &st) == 0) a->multiUser_.store(true);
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
  std::shared_lock lock(mu_);
  auto it = sessions_.find(std::string(token));
  if (it == sessions_.end()) return std::nullopt;
  if (std::chrono::system_clock::now() - it->second.created >= kSessionLifetime) return std::nullopt;
  return it->second;
}

std::shared_ptr<const User> Access::currentUser(const http::Request& r) const {
  const std::string token = requestToken(r);
  if (token.empty()) return nullptr;
  std::shared_lock lock(mu_);
  auto it = sessions_.find(token);
  return it == sessions_.end() ? nullptr : it->second.user;
}

void Access::addSession(Session session) {
  std::unique_lock lock(mu_);
  std::string token = session.token;
  sessions_.insert_or_assign(std::move(token), std::move(session));
}

}  // namespace korvex
