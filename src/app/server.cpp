#include "app/server.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/log.h"
#include "auth/password_hash.h"
#include "pg/pg_entry.h"

namespace korvex {
namespace {

// filepath.Join-style: joined and lexically cleaned, no trailing slash.
std::string serverJoinPath(const std::string& dir, const std::string& name) {
  std::string joined = (std::filesystem::path(dir) / name).lexically_normal().string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined.empty() ? "." : joined;
}

void serverMkdirAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // failures show later, when files are opened
  (void)ec;
}

}  // namespace

Server::Server(Config config) : config_(std::move(config)), trusted_(config_.TrustedProxies) {}

Result<std::unique_ptr<Server>> Server::NewServer(Config config, std::vector<RouteGroup> groups) {
  std::unique_ptr<Server> s(new Server(std::move(config)));
  s->startTime_ = std::chrono::system_clock::now();

  if (!s->config_.Password.empty()) {
    auto hash = HashPassword(s->config_.Password);
    if (!hash) return fail(wrap("hash the shared password", hash.error()));
    s->passwordHash_ = std::move(*hash);
  }

  if (s->config_.BackupDir.empty()) s->config_.BackupDir = serverJoinPath(s->config_.DataDir, "backups");
  serverMkdirAll(s->config_.DataDir);
  serverMkdirAll(s->config_.BackupDir);

  if (!s->config_.AuditLogPath.empty()) {
    // The audit trail is written by the users subsystem, which this build does not have yet.
    logging::warn("audit log is not available in this build; continuing without audit",
                  {{"path", s->config_.AuditLogPath}});
  }

  const int64_t perMinute = s->config_.LoginRatePerMinute > 0 ? s->config_.LoginRatePerMinute : 10;
  s->limiterRate_ = double(perMinute) / 60.0;
  s->limiterCapacity_ = double(perMinute);

  // Multi-user mode follows the presence of the user file: once accounts exist, nobody is let in
  // by the single-password rules any more, even while the file cannot be read.
  struct stat st {};
  const std::string usersPath = serverJoinPath(s->config_.DataDir, "users.json");
  if (::stat(usersPath.c_str(), &st) == 0) s->multiUser_.store(true);

  const StatementCounters counters{&s->metrics.Selects, &s->metrics.Inserts, &s->metrics.Updates,
                                   &s->metrics.Deletes};
  s->dispatcher = std::make_shared<const StatementDispatcher>(builtinStatementExecutors(), counters, s.get());
  // The dispatcher is shared with the closure, so a statement still running at shutdown keeps it.
  s->execPostgres = [dispatcher = s->dispatcher](Database& db, std::string_view sql) {
    return ExecSQLWithArgsView(*dispatcher, db, sql, {}, nullptr);
  };
  const char* rowCap = std::getenv("KORVEX_MAX_QUERY_ROWS");
  s->queryRowCap = parseMaxQueryRows(rowCap == nullptr ? "" : rowCap);

  s->routes(groups);
  return s;
}

std::optional<Session> Server::validSession(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::shared_lock lock(mu);
  auto it = sessions.find(std::string(token));
  if (it == sessions.end()) return std::nullopt;
  if (std::chrono::system_clock::now() - it->second.created >= kSessionLifetime) return std::nullopt;
  return it->second;
}

std::shared_ptr<const User> Server::currentUser(const http::Request& r) const {
  std::string token;
  if (auto c = r.cookie("kvx_token")) {
    token = *c;
  } else if (std::string_view x = r.header.get("X-Token"); !x.empty()) {
    token = std::string(x);
  } else if (std::string_view a = r.header.get("Authorization"); a.starts_with("Bearer ")) {
    token = std::string(a.substr(7));
  }
  if (token.empty()) return nullptr;
  std::shared_lock lock(mu);
  auto it = sessions.find(token);
  return it == sessions.end() ? nullptr : it->second.user;
}

std::string Server::clientIP(const http::Request& r) const {
  std::string peer(hostOfAddr(r.remoteAddr));
  if (!trusted_.contains(peer)) return peer;
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return std::string(s);
  };
  if (std::string real = trim(r.header.get("X-Real-IP")); !real.empty()) return real;
  if (std::string_view fwd = r.header.get("X-Forwarded-For"); !fwd.empty()) {
    return trim(fwd.substr(0, fwd.find(',')));
  }
  return peer;
}

bool Server::isLocalRequest(const http::Request& r) const {
  std::string ip = clientIP(r);
  return ip == "127.0.0.1" || ip == "::1" || ip == "localhost";
}

}  // namespace korvex
