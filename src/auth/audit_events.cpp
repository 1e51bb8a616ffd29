#include "auth/audit_events.h"

#include "auth/access.h"

namespace korvex {

void auditAuth(Access&, const http::Request&, std::string_view, bool) {}
void auditLockout(Access&, const http::Request&, std::string_view) {}
void auditRBAC(Access&, const http::Request&, std::string_view, std::string_view,
               const std::map<std::string, std::string>&) {}
void auditRBACViolation(Access&, const http::Request&, std::string_view) {}
void auditDB(Access&, const http::Request&, std::string_view, std::string_view) {}
void auditBackup(Access&, const http::Request&, std::string_view, std::string_view, bool,
                 const std::map<std::string, std::string>&) {}
void auditRepair(Access&, const http::Request&, std::string_view, bool, std::string_view) {}

}  // namespace korvex
