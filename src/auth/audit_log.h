// The audit log: an append-only file of security events, one compact JSON object per line, so
// that outside collectors can follow it as it grows. Off unless a path is configured; never
// rotated or truncated by the server. Writing never changes the outcome of the audited operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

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

// JSON texts for AuditEvent::Details.
std::string auditText(std::string_view s);
std::string auditBool(bool b);
std::string auditNumber(int64_t n);

// The line written for an event: its compact JSON followed by "\n", with "<", ">" and "&" escaped
// inside strings; "" when a detail is not one complete JSON value (the event is then dropped, so
// a bad value can never break the one-object-per-line form).
std::string auditLine(const AuditEvent& event);

class AuditLog {
 public:
  AuditLog() = default;
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Opens (creating the folder and the file, 0600, appending) the log at `path`. An empty path
  // leaves the log off. An existing file is appended to and its mode narrowed to 0600: the lines
  // name accounts, addresses and statements.
  Status open(const std::string& path);
  bool enabled() const;
  // Writes one line in one write, so lines of concurrent callers never interleave; errors are
  // ignored. Does nothing while the log is off or after close.
  void emit(AuditEvent event);
  // Closes the file; later emits write nothing. Closing twice does nothing the second time.
  Status close();

 private:
  mutable std::mutex mu_;
  int fd_ = -1;  // guarded by mu_
  // Whether fd_ is open, readable without the lock: every statement asks, and emit checks fd_
  // again under the lock.
  std::atomic<bool> open_{false};
  std::string path_;
};

}  // namespace korvex
