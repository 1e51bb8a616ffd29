// The in-memory error log: the newest 100 error replies, kept while recording is switched on, so an
// operator can see what failed recently without reading the process log.
#include <ctime>

#include "net/http/replies.h"
#include "app/server.h"

namespace korvex {
namespace {

// Once the 101st entry is pushed, the oldest one is erased, so the newest 100 remain.
constexpr size_t kErrorLogCapacity = 100;

std::string errorLogLocalTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  // The fixed format yields 19 characters, which fits in buf with its terminator.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void Server::jsonErr(http::Response& w, const http::Request& r, std::string_view message) {
  // Recording checks errorLogOn, but the client is answered whether or not recording is on.
  if (errorLogOn.load()) logError(r.path, r.method, message);
  jsonResp(w, false, nullptr, message, "");
}

void Server::logError(std::string_view path, std::string_view method, std::string_view message,
                      std::string_view query) {
  // Empty messages are never recorded, even with recording on.
  if (!errorLogOn.load() || message.empty()) return;
  ErrorEntry e{errorLogLocalTime(), std::string(path), std::string(method), std::string(message),
               std::string(query)};
  std::lock_guard lock(errMu_);
  errorLog_.push_back(std::move(e));
  if (errorLog_.size() > kErrorLogCapacity) {
    // Erasing from the front keeps the entries oldest first, newest last.
    errorLog_.erase(errorLog_.begin(), errorLog_.end() - static_cast<std::ptrdiff_t>(kErrorLogCapacity));
  }
}

std::vector<ErrorEntry> Server::errorLogEntries() const {
  std::lock_guard lock(errMu_);
  // Returns a copy taken under the lock, so callers read it without holding errMu_.
  return errorLog_;
}

void Server::clearErrorLog() {
  std::lock_guard lock(errMu_);
  errorLog_.clear();
}

void writeErrorEntry(JsonWriter& w, const ErrorEntry& e) {
  w.beginObject();
  w.key("time");
  w.string(e.Time);
  w.key("path");
  w.string(e.Path);
  w.key("method");
  w.string(e.Method);
  w.key("error");
  w.string(e.Error);
  // The query key is omitted when the entry has no query.
  if (!e.Query.empty()) {
    w.key("query");
    w.string(e.Query);
  }
  w.endObject();
}

}  // namespace korvex
