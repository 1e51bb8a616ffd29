/*
 * Replaces a small file so that it holds either the old or the new contents: the bytes go to a
 * temporary file beside it, which is synced, renamed over the target, and then the parent
 * directory is synced. Reading returns the whole file, with a missing file as an empty optional
 * rather than an error. Each system call that fails becomes an error naming the step and the path,
 * and calls interrupted by a signal (EINTR) are retried.
 */
#include "base/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace korvex {
namespace {

// Loops because write may accept fewer bytes than asked; each pass resumes at `done`.
Status stateFileWriteAll(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Writes and syncs the temporary file; the caller removes it when this fails.
Status stateFileWriteTemp(const std::string& tmp, std::string_view bytes) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(sysError("create", tmp, errno));
  // O_CREAT keeps the mode of a leftover temporary file; the contents may be secret.
  Status st;
  if (::fchmod(fd, 0600) != 0) {
    st = fail(sysError("chmod", tmp, errno));
  } else {
    st = stateFileWriteAll(fd, bytes, tmp);
    // The sync comes before the rename, so a crash after the rename cannot leave the target name
    // on data not yet on disk.
    if (st && ::fsync(fd) != 0) st = fail(sysError("sync", tmp, errno));
  }
  // A close failure is reported only when nothing failed earlier, so the first failure is the one
  // returned.
  if (::close(fd) != 0 && st) st = fail(sysError("close", tmp, errno));
  return st;
}

// Makes the rename itself durable.
Status stateFileSyncDir(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare name such as "users.json" has an empty parent, so "." is synced instead.
  const std::string dir = parent.empty() ? std::string(".") : parent.string();
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open directory", dir, errno));
  Status st;
  if (::fsync(fd) != 0) st = fail(sysError("sync directory", dir, errno));
  ::close(fd);
  return st;
}

}  // namespace

Status writeStateFile(const std::string& path, std::string_view bytes) {
  // The temporary file sits in the same directory as the target, so the rename stays within one
  // filesystem.
  const std::string tmp = path + ".tmp";
  Status st = stateFileWriteTemp(tmp, bytes);
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = fail(sysError("rename", tmp, errno));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // The rename has already happened here, so a directory sync error comes back while readers may
  // already see the new contents.
  return stateFileSyncDir(path);
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Absence is a success holding nullopt; every other open failure is an error.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(sysError("open", path, errno));
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return fail(sysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

}  // namespace korvex
