/*
 * Implements the role and database gates that Access consults before a route or statement runs;
 * installGates wires them into Access's function slots. Each require function resolves the
 * request's account through currentUser; on refusal it answers the request itself with a JSON
 * error and returns false. A request without an account passes only while the server has no
 * accounts. Role and database refusals are also written to the audit log as rbac_violation events.
 */
#include "auth/gates.h"

#include "auth/access.h"
#include "auth/audit_events.h"
#include "net/http/replies.h"
#include "service/error_log.h"

namespace korvex {
namespace {

void gateRefuse(ErrorLog& errors, http::Response& w, const http::Request& r, int status, std::string_view message) {
  errors.record(r.path, r.method, message);
  // The content type must be set before writeHeader, because the headers go out together with the
  // status.
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  jsonResp(w, false, nullptr, message, "");
}

// Whether a request without an account passes a gate: only while the server has no accounts.
// A session of an account that no longer authenticates is no session at all: it must not fall
// back to the rights of a request without an account, so it is refused too.
bool passesWithoutAccount(Access& access, ErrorLog& errors, http::Response& w, const http::Request& r) {
  if (!access.multiUser()) return true;
  gateRefuse(errors, w, r, 401, "unauthorized");
  return false;
}

}  // namespace

// Roles form a ladder: read is allowed to read, write and admin; write to write and admin; ddl and
// admin to admin only. An unknown need or role gives false, so "write" asking for "ddl" is
// refused.
bool roleAllows(std::string_view role, std::string_view need) {
  if (need == "read") return role == "admin" || role == "write" || role == "read";
  if (need == "write") return role == "admin" || role == "write";
  if (need == "admin" || need == "ddl") return role == "admin";
  return false;
}

bool requireRole(Access& access, ErrorLog& errors, http::Response& w, http::Request& r, std::string_view need) {
  std::shared_ptr<const User> user = access.currentUser(r);
  // This also covers a session whose account no longer authenticates, since currentUser returns
  // null for it.
  if (!user) return passesWithoutAccount(access, errors, w, r);
  if (roleAllows(user->Role, need)) return true;
  auditRBACViolation(access, r, "role_required:" + std::string(need) + " actor_has:" + user->Role);
  gateRefuse(errors, w, r, 403, "role '" + user->Role + "' is not allowed to " + std::string(need));
  return false;
}

bool requireDBAccess(Access& access, ErrorLog& errors, http::Response& w, http::Request& r, std::string_view db) {
  std::shared_ptr<const User> user = access.currentUser(r);
  if (!user) return passesWithoutAccount(access, errors, w, r);
  std::string reason;
  // While tenants are enabled, the tenant store alone decides and CanAccessDB is not consulted.
  if (access.tenants.Enabled()) {
    if (access.tenants.CanAccessDBTenanted(*user, db)) return true;
    reason = "tenant_db_access_denied:" + std::string(db);
  } else {
    if (CanAccessDB(user.get(), db)) return true;
    reason = "db_access_denied:" + std::string(db);
  }
  auditRBACViolation(access, r, reason);
  gateRefuse(errors, w, r, 403, "access denied to database: " + std::string(db));
  return false;
}

bool requireRBACAdmin(Access& access, ErrorLog& errors, http::Response& w, http::Request& r) {
  // Answers 404 rather than 403 when no accounts exist, so even a request admitted without
  // credentials cannot reach account administration.
  if (!access.multiUser()) {
    gateRefuse(errors, w, r, 404, "RBAC not configured (no users.json present)");
    return false;
  }
  std::shared_ptr<const User> user = access.currentUser(r);
  // Compared to "admin" exactly, not through roleAllows.
  if (!user || user->Role != "admin") {
    gateRefuse(errors, w, r, 403, "admin role required");
    return false;
  }
  return true;
}

// Agrees with roleAllows: only admin satisfies every need, and a request without an account does
// so only while the server has no accounts.
bool grantsEveryRole(const Access& access, const User* user) {
  if (user == nullptr) return !access.multiUser();
  return user->Role == "admin";
}

void installGates(Access& access, ErrorLog& errors) {
  // The lambdas capture access and errors by reference, so both must outlive every request served
  // after installation.
  access.roleGate = [&access, &errors](http::Response& w, http::Request& r, std::string_view need) {
    return requireRole(access, errors, w, r, need);
  };
  access.everyRoleGate = [&access](const User* user) { return grantsEveryRole(access, user); };
  access.dbGate = [&access, &errors](http::Response& w, http::Request& r, std::string_view db) {
    return requireDBAccess(access, errors, w, r, db);
  };
}

}  // namespace korvex
