#include "auth/audit_log.h"

namespace korvex {

AuditLog::~AuditLog() { (void)close(); }

Status AuditLog::open(const std::string& path) {
  path_ = path;
  return {};
}

bool AuditLog::enabled() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0;
}

void AuditLog::emit(AuditEvent) {}

Status AuditLog::close() { return {}; }

}  // namespace korvex
