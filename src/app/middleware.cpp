// The request entry: every request passes the security headers, CORS and the demo-mode block
// before the access log and the router see it.
#include <unistd.h>

#include "net/http/access_log.h"
#include "app/server.h"

namespace korvex {
namespace {

// The pages load their web fonts from these two hosts; nothing else is fetched off-site.
constexpr std::string_view kMiddlewareCsp =
    "default-src 'self'; "
    "script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
    "font-src 'self' https://fonts.gstatic.com data:; "
    "img-src 'self' data: blob:; "
    "connect-src 'self'; "
    "frame-ancestors 'self'";

// CORS. An origin listed by name is echoed back with credentials allowed. The "*" entry admits
// any origin but only without credentials (a literal "*"): echoing arbitrary origins together with
// Allow-Credentials would let any web site act with the browser's session cookie.
void middlewareCors(const Config& cfg, const http::Request& r, http::Response& w) {
  std::string_view origin = r.header.get("Origin");
  if (origin.empty()) return;
  bool named = false;
  bool wildcard = false;
  for (const std::string& allowed : cfg.AllowedOrigins) {
    if (allowed == origin) named = true;
    if (allowed == "*") wildcard = true;
  }
  if (!named && !wildcard) return;
  http::Headers& h = w.header();
  if (named) {
    h.set("Access-Control-Allow-Origin", origin);
    h.set("Access-Control-Allow-Credentials", "true");
    h.set("Vary", "Origin");
  } else {
    h.set("Access-Control-Allow-Origin", "*");
  }
  h.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  h.set("Access-Control-Allow-Headers", "Content-Type, Authorization, X-Token");
}

void middlewareWriteStdout(std::string_view line) {
  // One write call per line, so concurrent requests never interleave inside a line.
  while (!line.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n <= 0) return;  // a failed log write never fails the request
    line.remove_prefix(size_t(n));
  }
}

}  // namespace

void Server::ServeHTTP(http::Request& r, http::Response& w) {
  services_->metrics.HTTPRequests.fetch_add(1, std::memory_order_relaxed);
  http::Headers& h = w.header();
  h.set("X-Frame-Options", "SAMEORIGIN");
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Referrer-Policy", "no-referrer");
  h.set("Content-Security-Policy", kMiddlewareCsp);
  if (tlsEnabled.load()) h.set("Strict-Transport-Security", "max-age=15768000; includeSubDomains");
  middlewareCors(config(), r, w);
  if (r.method == "OPTIONS") {
    w.writeHeader(200);
    return;
  }
  if (api_->demoModeBlocked && api_->demoModeBlocked(r, w)) return;
  withAccessLog(r, w);
}

void Server::withAccessLog(http::Request& r, http::Response& w) {
  if (!accessLogEnabled.load() || accessLogSkips(r.path)) {
    mux_.serve(r, w);
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  StatusRecorder rec(w);
  mux_.serve(r, rec);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::shared_ptr<const User> user = access_->currentUser(r);
  const std::string ip = access_->clientIP(r);
  AccessLogRecord record;
  record.finished = std::chrono::system_clock::now();
  record.method = r.method;
  record.path = r.path;
  record.status = rec.status;
  record.bytes = rec.bytes;
  record.duration = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  record.clientIP = ip;
  record.user = user ? std::string_view(user->Username) : std::string_view();
  record.userAgent = r.header.get("User-Agent");
  std::string line = accessLogLine(record);
  if (!line.empty()) middlewareWriteStdout(line);
}

}  // namespace korvex
