// The audit events of requests: each builder fills in the actor (the request's account) and the
// client address, and does nothing while the audit log is off.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "net/http/http.h"

namespace korvex {

class Access;

// "login_success" or "login_failure"; `username` as the client typed it.
void auditAuth(Access& access, const http::Request& r, std::string_view username, bool ok);
// "login_lockout".
void auditLockout(Access& access, const http::Request& r, std::string_view username);
// "rbac_user_" + action; `details` as JSON texts.
void auditRBAC(Access& access, const http::Request& r, std::string_view action, std::string_view target,
               const std::map<std::string, std::string>& details);
// "rbac_violation".
void auditRBACViolation(Access& access, const http::Request& r, std::string_view reason);
// "db_" + action.
void auditDB(Access& access, const http::Request& r, std::string_view action, std::string_view dbName);
// "backup_" + action, "_failure" appended when !ok.
void auditBackup(Access& access, const http::Request& r, std::string_view action, std::string_view target, bool ok,
                 const std::map<std::string, std::string>& details);
// "table_repair" or "table_repair_failure".
void auditRepair(Access& access, const http::Request& r, std::string_view table, bool ok, std::string_view text);
// "tenant_" + action with the tenant id as target; details "action", "success" and `extra` (JSON
// texts). Only successful changes are recorded, so callers pass ok true.
void auditTenant(Access& access, const http::Request& r, std::string_view action, std::string_view tenantID,
                 bool ok, const std::map<std::string, std::string>& extra = {});

// "ddl" for a schema-changing statement that succeeded on the database `dbKey` (its pool key);
// statements of other classes write nothing. The text is cut to its first 500 bytes.
void auditDDL(Access& access, const http::Request& r, std::string_view sql, std::string_view dbKey,
              std::string_view flavor);

}  // namespace korvex
