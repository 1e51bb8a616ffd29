// The database lock file: one holder at a time, across processes and within one.
//
// The lock is a flock(2) on the lock file. The kernel drops it when the holder dies, so a lock
// file left behind by a killed process never blocks the next open. A process-wide registry of
// held paths also refuses a second holder in the same process, where flock alone would depend on
// the file system implementing it per open file.
#pragma once

#include <string>

#include "base/error.h"

namespace korvex {

class FileLock {
 public:
  // Creates (0644) and locks the file. When another holder has it the error has code
  // Code::FileLocked and reads "database file is locked"; the caller adds context.
  static Result<FileLock> Acquire(const std::string& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Deletes the lock file and gives the lock up. Does nothing when not held.
  Status Release();

  bool held() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  FileLock(int fd, std::string path, std::string key)
      : fd_(fd), path_(std::move(path)), key_(std::move(key)) {}

  int fd_ = -1;
  std::string path_;
  std::string key_;  // the registry entry: the canonical path
};

}  // namespace korvex
