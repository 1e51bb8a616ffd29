/*
 * Formats AuditEvent records as single JSON lines and appends them to one file descriptor guarded
 * by a mutex. open points the log at a path, emit stamps, formats and writes an event, and close
 * releases the descriptor. The atomic open_ flag lets enabled() answer without locking, while emit
 * checks fd_ again under the lock because close can run in between. Detail values are copied raw
 * into the line after a parse check.
 */
#include "auth/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/timefmt.h"

namespace korvex {

// appendJsonString writes a quoted, escaped string, so the result carries its own quotes as
// Details expects.
std::string auditText(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

std::string auditBool(bool b) { return b ? "true" : "false"; }

std::string auditNumber(int64_t n) { return std::to_string(n); }

std::string auditLine(const AuditEvent& event) {
  std::string line;
  JsonWriter jw(line);
  jw.beginObject();
  jw.key("ts");
  jw.string(event.Ts);
  jw.key("event");
  jw.string(event.Event);
  // Empty fields are omitted entirely rather than written as "".
  auto optional = [&jw](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    jw.key(key);
    jw.string(value);
  };
  optional("actor", event.Actor);
  optional("client_ip", event.ClientIP);
  optional("target", event.Target);
  if (!event.Details.empty()) {
    jw.key("details");
    jw.beginObject();
    for (const auto& [key, value] : event.Details) {  // std::map: byte order
      // raw() would copy the detail into the line unchanged, so one that does not parse empties
      // the whole line and emit drops the event.
      if (!parseJson(value)) return "";
      jw.key(key);
      jw.raw(value);
    }
    jw.endObject();
  }
  jw.endObject();
  if (!jw.ok()) return "";
  line.push_back('\n');
  return line;
}

AuditLog::~AuditLog() { (void)close(); }

Status AuditLog::open(const std::string& path) {
  std::lock_guard lock(mu_);
  // Any current descriptor is closed first, so a second open switches files and an open with ""
  // turns the log off.
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    open_.store(false);
  }
  path_ = path;
  if (path.empty()) return {};

  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(wrap("audit log dir", sysError("mkdir", dir.string(), ec.value())));
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return fail(wrap("open audit log", sysError("open", path, errno)));
  // O_CREAT keeps the mode of a file that already exists.
  struct stat st {};
  // Example: mode 0644 masked with 0077 gives 0044, which is nonzero, so the file is narrowed to
  // 0600. A failing fstat or fchmod is ignored and the log still opens.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0) (void)::fchmod(fd, 0600);
  fd_ = fd;
  open_.store(true);
  return {};
}

bool AuditLog::enabled() const { return open_.load(); }

void AuditLog::emit(AuditEvent event) {
  if (!enabled()) return;
  if (event.Ts.empty()) event.Ts = formatRfc3339Millis(std::chrono::system_clock::now(), TimeZone::Utc);
  // The line is formatted before the lock is taken, so the lock covers only the write.
  const std::string line = auditLine(event);
  if (line.empty()) return;

  std::lock_guard lock(mu_);
  if (fd_ < 0) return;
  size_t done = 0;
  // The loop finishes partial writes and retries on EINTR; any other failure, or a zero return,
  // abandons the rest of the line.
  while (done < line.size()) {
    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses the event, never the audited operation
    done += static_cast<size_t>(n);
  }
}

Status AuditLog::close() {
  std::lock_guard lock(mu_);
  if (fd_ < 0) return {};
  const int fd = fd_;
  // fd_ and open_ are cleared before ::close, so even a failing close leaves the log off and a
  // repeated close returns early.
  fd_ = -1;
  open_.store(false);
  if (::close(fd) != 0) return fail(sysError("close", path_, errno));
  return {};
}

}  // namespace korvex
