/*
 * Turns request-level happenings (logins, lockouts, account, tenant and database changes, backups,
 * repairs and schema statements) into AuditEvent records and hands them to the access object's
 * audit log. Each builder returns at once while the log is off, so no account lookup or formatting
 * is done then. Most builders start from auditEventOf, which takes the actor from the request's
 * session account; the login builders record the typed username instead, since a failed login has
 * no account to take it from. Detail values are JSON texts built with auditText or auditBool,
 * because auditLine drops any event whose detail is not one complete JSON value.
 */
#include "auth/audit_events.h"

#include <chrono>

#include "auth/access.h"
#include "auth/statement_class.h"
#include "auth/user_store.h"
#include "base/text/ascii.h"
#include "base/timefmt.h"
#include "service/statements.h"

namespace korvex {
namespace {

// The most statement bytes a ddl event keeps. A 1200-byte statement keeps bytes 0 to 499 followed
// by "...(truncated)"; a 300-byte one is kept whole.
constexpr size_t kAuditSQLBytes = 500;

// An event of this request: its account as actor (none without one) and its client address.
AuditEvent auditEventOf(Access& access, const http::Request& r, std::string event) {
  AuditEvent e;
  e.Event = std::move(event);
  // currentUser is null when the request has no live account session, for example in password-less
  // or shared-password mode; Actor then stays empty and auditLine leaves it out.
  if (std::shared_ptr<const User> user = access.currentUser(r)) e.Actor = user->Username;
  e.ClientIP = access.clientIP(r);
  return e;
}

}  // namespace

void auditAuth(Access& access, const http::Request& r, std::string_view username, bool ok) {
  if (!access.audit.enabled()) return;
  AuditEvent e;
  e.Event = ok ? "login_success" : "login_failure";
  e.Actor = username;
  e.ClientIP = access.clientIP(r);
  access.audit.emit(std::move(e));
}

void auditLockout(Access& access, const http::Request& r, std::string_view username) {
  if (!access.audit.enabled()) return;
  AuditEvent e;
  e.Event = "login_lockout";
  e.Actor = username;
  e.ClientIP = access.clientIP(r);
  // The end of the lockout is worked out here as the time of logging plus kLockoutDuration;
  // auditText quotes the formatted time so that it is a JSON string.
  e.Details["lockout_until"] =
      auditText(formatRfc3339(std::chrono::system_clock::now() + kLockoutDuration, TimeZone::Utc));
  access.audit.emit(std::move(e));
}

void auditRBAC(Access& access, const http::Request& r, std::string_view action, std::string_view target,
               const std::map<std::string, std::string>& details) {
  if (!access.audit.enabled()) return;
  // The action is appended as given, so "create" yields "rbac_user_create".
  AuditEvent e = auditEventOf(access, r, "rbac_user_" + std::string(action));
  e.Target = target;
  e.Details = details;
  access.audit.emit(std::move(e));
}

void auditRBACViolation(Access& access, const http::Request& r, std::string_view reason) {
  if (!access.audit.enabled()) return;
  AuditEvent e = auditEventOf(access, r, "rbac_violation");
  // reason is the gate's text, such as "role_required:write actor_has:read".
  e.Details["reason"] = auditText(reason);
  e.Details["path"] = auditText(r.path);
  access.audit.emit(std::move(e));
}

void auditDB(Access& access, const http::Request& r, std::string_view action, std::string_view dbName) {
  if (!access.audit.enabled()) return;
  AuditEvent e = auditEventOf(access, r, "db_" + std::string(action));
  e.Target = dbName;
  access.audit.emit(std::move(e));
}

void auditBackup(Access& access, const http::Request& r, std::string_view action, std::string_view target, bool ok,
                 const std::map<std::string, std::string>& details) {
  if (!access.audit.enabled()) return;
  std::string event = "backup_" + std::string(action);
  // For example, action "restore" with ok false yields "backup_restore_failure".
  if (!ok) event += "_failure";
  AuditEvent e = auditEventOf(access, r, std::move(event));
  e.Target = target;
  e.Details = details;
  access.audit.emit(std::move(e));
}

void auditRepair(Access& access, const http::Request& r, std::string_view table, bool ok, std::string_view text) {
  if (!access.audit.enabled()) return;
  AuditEvent e = auditEventOf(access, r, ok ? "table_repair" : "table_repair_failure");
  e.Target = table;
  // Empty text adds no "details" key at all.
  if (!text.empty()) e.Details["details"] = auditText(text);
  access.audit.emit(std::move(e));
}

void auditTenant(Access& access, const http::Request& r, std::string_view action, std::string_view tenantID,
                 bool ok, const std::map<std::string, std::string>& extra) {
  if (!access.audit.enabled()) return;
  AuditEvent e = auditEventOf(access, r, "tenant_" + std::string(action));
  e.Target = tenantID;
  e.Details = extra;
  // Set after copying `extra`, so these two keys overwrite any same-named entries a caller passed.
  e.Details["action"] = auditText(action);
  e.Details["success"] = auditBool(ok);
  access.audit.emit(std::move(e));
}

void auditDDL(Access& access, const http::Request& r, std::string_view sql, std::string_view dbKey,
              std::string_view flavor) {
  // The enabled check comes first, so a statement is not classified while the log is off.
  if (!access.audit.enabled() || sqlOperationRole(sql) != "ddl") return;
  std::string text(sql.substr(0, kAuditSQLBytes));
  if (sql.size() > kAuditSQLBytes) text += "...(truncated)";
  AuditEvent e = auditEventOf(access, r, "ddl");
  e.Details["sql"] = auditText(text);
  e.Details["db"] = auditText(dbKey);
  e.Details["flavor"] = auditText(flavor);
  access.audit.emit(std::move(e));
}

}  // namespace korvex
