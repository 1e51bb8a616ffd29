/*
 * StatusRecorder wraps the router's reply writer and notes the status and the number of body bytes
 * that reached the connection. accessLogLine then turns a finished request into one JSON line, and
 * roundMs and statusOrDefault shape two of its fields.
 */
#include "net/http/access_log.h"

#include "base/json_writer.h"

namespace korvex {

void StatusRecorder::writeHeader(int s) {
  status = s;
  inner_.writeHeader(s);
}

Status StatusRecorder::write(std::string_view data) {
  // A body written before any header is sent with status 200, so that is what gets recorded,
  // matching statusOrDefault.
  if (status == 0) status = 200;
  Status st = inner_.write(data);
  // The inner writer takes whole buffers or fails on a closed connection.
  if (st) bytes += int64_t(data.size());
  return st;
}

double roundMs(std::chrono::nanoseconds d) {
  // The duration is cut to whole microseconds before rounding: 1234567 ns gives 1234 µs, then
  // 1.234 ms, then int64(123.4 + 0.5) = 123, which is 1.23.
  const int64_t micros = d.count() / 1000;
  const double ms = double(micros) / 1000.0;
  return double(int64_t(ms * 100 + 0.5)) / 100;
}

std::string accessLogLine(const AccessLogRecord& r) {
  std::string line;
  JsonWriter w(line);
  w.beginObject();
  w.key("bytes");
  w.int64(r.bytes);
  w.key("client_ip");
  w.string(r.clientIP);
  w.key("duration_ms");
  w.float64(roundMs(r.duration));
  w.key("method");
  w.string(r.method);
  w.key("path");
  w.string(r.path);
  w.key("status");
  w.int64(statusOrDefault(r.status));
  w.key("ts");
  w.string(formatRfc3339Millis(r.finished, TimeZone::Utc));
  w.key("ua");
  w.string(r.userAgent.substr(0, 200));
  w.key("user");
  w.string(r.user);
  w.endObject();
  // An encoding failure returns an empty string with no line feed, so the caller can tell it apart
  // from a real line.
  if (!w.ok()) return {};
  line.push_back('\n');
  return line;
}

bool accessLogSkips(std::string_view path) {
  return path == "/api/health" || path == "/api/ready" || path == "/metrics" || path == "/favicon.ico";
}

}  // namespace korvex
