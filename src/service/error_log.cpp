/*
 * Keeps recent failures in a list guarded by mu_: record stamps each one with the local time and
 * appends it, keeping only the newest kCapacity, while entries hands back a copy that callers read
 * without the lock.
 */
#include "service/error_log.h"

#include <ctime>

namespace korvex {
namespace {

std::string localTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

}  // namespace

void ErrorLog::record(std::string_view path, std::string_view method, std::string_view message,
                      std::string_view query) {
  // Checked before the timestamp and copies are made, so a switched-off log costs one atomic load.
  if (!on.load() || message.empty()) return;
  ErrorEntry e{localTimeNow(), std::string(path), std::string(method), std::string(message), std::string(query)};
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(e));
  // With 101 entries, the erase removes everything before end minus 100, which drops only the
  // oldest one.
  if (entries_.size() > kCapacity) {
    entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(kCapacity));
  }
}

std::vector<ErrorEntry> ErrorLog::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

void ErrorLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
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
  if (!e.Query.empty()) {
    w.key("query");
    w.string(e.Query);
  }
  w.endObject();
}

}  // namespace korvex
