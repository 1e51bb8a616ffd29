// The in-memory error log: the newest 100 failures reported to clients, kept while recording is
// switched on, so an operator can see what failed recently without reading the process log.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"

namespace korvex {

// One recorded failure.
struct ErrorEntry {
  std::string Time;    // local "2006-01-02 15:04:05"
  std::string Path;
  std::string Method;
  std::string Error;
  std::string Query;   // omitted from JSON when empty
};

// One error-log entry as JSON: time, path, method, error, and query when not empty.
void writeErrorEntry(JsonWriter& w, const ErrorEntry& e);

class ErrorLog {
 public:
  inline static constexpr size_t kCapacity = 100;

  // Records one failure while recording is on; an empty message is not recorded.
  void record(std::string_view path, std::string_view method, std::string_view message,
              std::string_view query = {});
  std::vector<ErrorEntry> entries() const;
  void clear();

  // Failures are recorded; switched by the error-log endpoint.
  std::atomic<bool> on{false};

 private:
  mutable std::mutex mu_;
  std::vector<ErrorEntry> entries_;  // guarded by mu_, oldest first
};

}  // namespace korvex
