#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace korvex {
namespace {

struct FileLockRegistry {
  std::mutex mu;
  std::set<std::string> held;
};

FileLockRegistry& fileLockRegistry() {
  static FileLockRegistry registry;
  return registry;
}

// True when `fd` is still the file at `path`. A holder deletes the lock file before unlocking, so
// a file we opened just before that deletion can be locked after it although it no longer has a
// name; holding it would let a later opener create and lock a fresh file at the same time.
bool fileLockStillNamed(int fd, const std::string& path) {
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

Result<FileLock> FileLock::Acquire(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (!ec) absolute = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return fail(sysError("resolve", path, ec.value()));
  std::string key = absolute.string();

  FileLockRegistry& registry = fileLockRegistry();
  std::lock_guard<std::mutex> guard(registry.mu);
  // Checked before opening: closing a second descriptor of a file this process has locked
  // could drop the lock where flock is emulated with record locks.
  if (registry.held.contains(key)) return fail(engineError(Code::FileLocked));

  // Only a holder's release race can replace the file under us, so a few rounds always settle.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(sysError("open", path, errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return fail(engineError(Code::FileLocked));
      return fail(sysError("lock", path, err));
    }
    if (fileLockStillNamed(fd, path)) {
      registry.held.insert(key);
      return FileLock(fd, path, std::move(key));
    }
    ::close(fd);
  }
  return fail(engineError(Code::FileLocked));
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), key_(std::move(other.key_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    (void)Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    key_ = std::move(other.key_);
  }
  return *this;
}

FileLock::~FileLock() { (void)Release(); }

Status FileLock::Release() {
  if (fd_ < 0) return {};
  // Delete while still holding the lock: deleting after unlocking could remove the file a new
  // holder has just locked, letting a third opener lock a fresh file beside it.
  Status st;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) st = fail(sysError("remove", path_, errno));
  // Unlock explicitly: a forked child sharing the descriptor would otherwise keep the lock.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  FileLockRegistry& registry = fileLockRegistry();
  std::lock_guard<std::mutex> guard(registry.mu);
  registry.held.erase(key_);
  return st;
}

}  // namespace korvex
