/*
 * Implements the file layer over POSIX descriptors: PosixVfs opens or creates a path read-write
 * and returns a PosixFile that owns the descriptor, whose positional reads and writes loop until
 * done, retrying interrupted calls. Once closed, the descriptor is -1 and every operation fails
 * with the FileClosed error.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvex {
namespace {

Error closedError(std::string_view op, const std::string& path) {
  return Error(fmt::format("{} {}: {}", op, path, engineErrorText(Code::FileClosed)), Code::FileClosed);
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<size_t> readAt(std::span<uint8_t> buf, uint64_t offset) override {
    if (fd_ < 0) return fail(closedError("read", path_));
    size_t done = 0;
    while (done < buf.size()) {
      // pread may return fewer bytes than asked; the loop continues at offset+done until the
      // buffer is full or a zero return marks the end of the file.
      ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sysError("read", path_, errno));
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  }

  Status writeAt(std::span<const uint8_t> data, uint64_t offset) override {
    if (fd_ < 0) return fail(closedError("write", path_));
    size_t done = 0;
    while (done < data.size()) {
      // A write has no end-of-file case, so only a complete write or an error ends this loop.
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sysError("write", path_, errno));
      }
      done += static_cast<size_t>(n);
    }
    return {};
  }

  Status sync() override {
    if (fd_ < 0) return fail(closedError("sync", path_));
    // fdatasync flushes the data and the metadata needed to read it back, such as the size, but
    // not times.
    if (::fdatasync(fd_) != 0) return fail(sysError("sync", path_, errno));
    return {};
  }

  Status truncate(uint64_t size) override {
    if (fd_ < 0) return fail(closedError("truncate", path_));
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(sysError("truncate", path_, errno));
    return {};
  }

  Result<uint64_t> size() override {
    if (fd_ < 0) return fail(closedError("stat", path_));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(sysError("stat", path_, errno));
    return static_cast<uint64_t>(st.st_size);
  }

  Status close() override {
    if (fd_ < 0) return fail(closedError("close", path_));
    // The descriptor is marked closed before ::close runs, so a failed close is never retried and
    // later calls report FileClosed instead of using a descriptor number that may be reused.
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(sysError("close", path_, errno));
    return {};
  }

  const std::string& path() const override { return path_; }

 private:
  int fd_;
  std::string path_;
};

class PosixVfs final : public Vfs {
 public:
  Result<std::unique_ptr<File>> openReadWrite(const std::string& path, unsigned mode) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return fail(sysError("open", path, errno));
    return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
  }
};

}  // namespace

Vfs& Vfs::real() {
  // A function-local static, created on the first call and shared by every caller.
  static PosixVfs vfs;
  return vfs;
}

}  // namespace korvex
