// The role and database gates of HTTP handlers. Each judges the account of the request's live
// session; a request without one (single-password mode, the local admission) passes. A refusal is
// answered by the gate itself (403 with the JSON envelope, recorded in the error log, audited as
// "rbac_violation"), and the handler only returns.
#pragma once

#include <string_view>

#include "net/http/http.h"

namespace korvex {

class Access;
class ErrorLog;
struct User;

// Whether a role satisfies a need: "read" (admin, write, read), "write" (admin, write), "admin"
// and "ddl" (admin); any other need is refused to everyone.
bool roleAllows(std::string_view role, std::string_view need);

bool requireRole(Access& access, ErrorLog& errors, http::Response& w, http::Request& r, std::string_view need);
// Whether requireRole passes a request by `user` (null: without an account) whatever it needs of
// read, write, ddl and admin: one without an account while the server has none, or an admin's.
bool grantsEveryRole(const Access& access, const User* user);
// `db` is the pool name (with .kvx). With tenants, a claimed database is its tenant's alone (and
// admins'); otherwise the account's own list decides.
bool requireDBAccess(Access& access, ErrorLog& errors, http::Response& w, http::Request& r, std::string_view db);
// The user-management gate: 404 outside multi-user mode, 403 unless the caller is an admin. Not
// audited.
bool requireRBACAdmin(Access& access, ErrorLog& errors, http::Response& w, http::Request& r);

// Installs the gates as Access::roleGate / dbGate, which every data-API handler calls.
void installGates(Access& access, ErrorLog& errors);

}  // namespace korvex
