// Logging in and out: the HTML form at /login, the JSON endpoint /api/auth/login and /logout. All
// three are public. This group also installs the role and database gates every handler calls.
#include <boost/json.hpp>

#include "api/login_page.h"
#include "api/routes.h"
#include "auth/audit_events.h"
#include "auth/gates.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/version.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// Credentials are short; a login body has no business being large.
constexpr int64_t kLoginBodyCap = 64 << 10;

struct Credentials {
  std::string username;
  std::string password;
};

// {"username": …, "password": …}; keys match without regard to case. Whatever cannot be read stays
// empty, so a body that is not JSON counts as empty credentials.
Credentials decodeCredentials(std::string_view body) {
  Credentials out;
  auto doc = parseJson(body);
  if (!doc || !doc->is_object()) return out;
  for (const auto& member : doc->as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    if (!member.value().is_string()) continue;
    const auto& v = member.value().get_string();
    if (equalFoldAscii(key, "username")) out.username.assign(v.data(), v.size());
    if (equalFoldAscii(key, "password")) out.password.assign(v.data(), v.size());
  }
  return out;
}

std::string sessionCookie(std::string_view token, bool secure) {
  std::string c = "kvx_token=" + std::string(token) + "; Path=/; Max-Age=86400; HttpOnly";
  if (secure) c += "; Secure";
  return c + "; SameSite=Lax";
}

constexpr std::string_view kClearedCookie = "kvx_token=; Path=/; Max-Age=0";

void writeLoginPage(http::Response& w, int status, std::string_view errorHTML) {
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  (void)w.write(renderLoginPage(versionText(), errorHTML));
}

// The outcome of one checked login attempt, shared by both endpoints.
struct LoginAttempt {
  bool ok = false;
  std::string token;
  std::shared_ptr<const User> account;  // a copy for the reply
};

LoginAttempt attemptLogin(Api& api, http::Request& r, const Credentials& c) {
  Access& access = api.access;
  Metrics& metrics = api.services.metrics;
  metrics.AuthAttempts.fetch_add(1);
  // "Local" here is the strict test of the password-less admission: a page on another site, or a
  // DNS name re-pointed at this machine, must not obtain a session through the visitor's browser.
  Access::LoginCheck check = access.tryAuthenticate(c.username, c.password, access.admitLocalWithoutCredentials(r));
  LoginAttempt out;
  if (check.ok) {
    metrics.AuthSuccess.fetch_add(1);
    auditAuth(access, r, c.username, true);
    access.loginLimiter.Refund(access.clientIP(r));
    out.ok = true;
    out.account = check.account ? access.users.snapshot(check.account) : nullptr;
    out.token = access.createSessionFor(std::move(check.account));
    return out;
  }
  metrics.AuthFails.fetch_add(1);
  auditAuth(access, r, c.username, false);
  if (access.multiUser()) {
    if (std::shared_ptr<User> named = access.users.find(c.username)) {
      const bool lockedOut = access.users.read(*named, [](const User& u) {
        return u.LockedUntil && *u.LockedUntil > std::chrono::system_clock::now() &&
               u.FailedAttempts >= kLockoutThreshold;
      });
      if (lockedOut) auditLockout(access, r, c.username);
    }
  }
  return out;
}

void handleLogin(Api& api, http::Request& r, http::Response& w) {
  if (r.method == "GET" || r.method == "HEAD") {
    writeLoginPage(w, 200, "");
    return;
  }
  http::limitBody(r, w, kLoginBodyCap);
  if (!api.access.loginLimiter.Allow(api.access.clientIP(r))) {
    api.services.metrics.AuthFails.fetch_add(1);
    writeLoginPage(w, 429, kLoginErrorTooMany);
    return;
  }
  FormValues form = parseFormValues(r);
  LoginAttempt attempt = attemptLogin(api, r, Credentials{form.get("username"), form.get("password")});
  if (!attempt.ok) {
    writeLoginPage(w, 200, kLoginErrorBadCredentials);
    return;
  }
  w.header().add("Set-Cookie", sessionCookie(attempt.token, r.tls));
  http::redirect(w, r, "/", 303);
}

void handleAPILogin(Api& api, http::Request& r, http::Response& w) {
  http::limitBody(r, w, kLoginBodyCap);
  if (!api.access.loginLimiter.Allow(api.access.clientIP(r))) {
    api.services.metrics.AuthFails.fetch_add(1);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(429);
    api.jsonErr(w, r, "rate limit exceeded \u2014 too many login attempts");
    return;
  }
  Result<std::string> body = r.readAll();
  LoginAttempt attempt = attemptLogin(api, r, decodeCredentials(body ? *body : std::string()));
  if (!attempt.ok) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(401);
    api.jsonErr(w, r, "invalid credentials");
    return;
  }
  jsonResp(
      w, true,
      [&attempt](JsonWriter& jw) {
        jw.beginObject();
        if (attempt.account) {
          jw.key("role");
          jw.string(attempt.account->Role);
        }
        jw.key("token");
        jw.string(attempt.token);
        if (attempt.account) {
          jw.key("username");
          jw.string(attempt.account->Username);
        }
        jw.endObject();
      },
      "", "");
}

void handleLogout(Api& api, http::Request& r, http::Response& w) {
  if (auto cookie = r.cookie("kvx_token")) api.access.removeSession(*cookie);
  w.header().add("Set-Cookie", kClearedCookie);
  http::redirect(w, r, "/login", 303);
}

}  // namespace

void registerAuthRoutes(Router& mux, Api& api) {
  installGates(api.access, api.services.errorLog);
  api.access.attachMetrics(&api.services.metrics);
  mux.handle("/login", api.bind(handleLogin));
  mux.handle("/api/auth/login", api.bind(handleAPILogin));
  mux.handle("/logout", api.bind(handleLogout));
}

}  // namespace korvex
