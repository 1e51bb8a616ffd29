// The HTTP access log: one JSON object per request on standard output, keys in byte order
// (bytes, client_ip, duration_ms, method, path, status, ts, ua, user), so log shippers can rely on
// a fixed shape.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/timefmt.h"
#include "net/http/http.h"

namespace korvex {

// The response writer seen by the router while the access log is on: records the status and
// counts body bytes, passing everything (flushes included) through.
class StatusRecorder : public http::Response {
 public:
  explicit StatusRecorder(http::Response& inner) : inner_(inner) {}

  http::Headers& header() override { return inner_.header(); }
  void writeHeader(int status) override;
  Status write(std::string_view data) override;
  Status flush() override { return inner_.flush(); }
  void closeAfterReply() override { inner_.closeAfterReply(); }

  int status = 0;      // 0 until a status or body byte is written
  int64_t bytes = 0;

 private:
  http::Response& inner_;
};

// The status, 200 when none was written.
inline int statusOrDefault(int status) { return status == 0 ? 200 : status; }

// Milliseconds with at most two decimals, from whole microseconds (1234567 ns -> 1.23).
double roundMs(std::chrono::nanoseconds d);

struct AccessLogRecord {
  TimePoint finished;
  std::string_view method;
  std::string_view path;
  int status = 0;
  int64_t bytes = 0;
  std::chrono::nanoseconds duration{0};
  std::string_view clientIP;
  std::string_view user;
  std::string_view userAgent;  // cut to 200 bytes when written
};

// The line, with its line feed; empty when it cannot be encoded.
std::string accessLogLine(const AccessLogRecord& r);

// Paths probed by health checks and scrapers are never logged.
bool accessLogSkips(std::string_view path);

}  // namespace korvex
