// The audit log: an append-only file of security events, one compact JSON object per line, so
// that outside collectors can follow it as it grows. Off unless a path is configured; never
// rotated or truncated by the server. Writing never changes the outcome of the audited operation.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/error.h"

namespace korvex {

struct AuditEvent {
  std::string Ts;        // filled in by emit when empty
  std::string Event;
  std::string Actor;     // left out when empty
  std::string ClientIP;  // left out when empty
  std::string Target;    // left out when empty
  // Event-specific values as JSON texts (a string value carries its quotes), keys in byte order;
  // left out when empty.
  std::map<std::string, std::string> Details;
};

class AuditLog {
 public:
  AuditLog() = default;
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Opens (creating the folder and the file, 0600, appending) the log at `path`.
  Status open(const std::string& path);
  bool enabled() const;
  // Writes one line; errors are ignored.
  void emit(AuditEvent event);
  Status close();

 private:
  mutable std::mutex mu_;
  int fd_ = -1;  // guarded by mu_
  std::string path_;
};

}  // namespace korvex
