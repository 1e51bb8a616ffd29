// File plumbing of the backup steps: owned descriptors, private files, the streaming copy, and
// the gzip writer shared by the disk, SFTP and S3 targets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>

#include "service/backup.h"

namespace korvex {
namespace {

// Output buffer size for deflate; copyFdToSink reads in four times this, 256 KiB.
constexpr size_t kGzipChunk = 64 * 1024;

// Prefers zlib's own message text and falls back to the numeric return code when zlib left none.
Error gzipZlibError(const z_stream& z, int rc) {
  if (z.msg != nullptr) return errorf("gzip: {}", z.msg);
  return errorf("gzip: zlib error {}", rc);
}

}  // namespace

// The output buffer is reused by every deflate pass. `finished` makes writes after a successful
// finish fail.
struct GzipWriter::State {
  z_stream z{};
  ByteSink sink;
  std::string out = std::string(kGzipChunk, '\0');
  bool finished = false;
};

// Frees zlib's memory whether or not finish ran. A writer dropped unfinished leaves the sink
// without a gzip trailer.
GzipWriter::~GzipWriter() {
  if (state_ != nullptr) deflateEnd(&state_->z);
}

Result<std::unique_ptr<GzipWriter>> makeGzipWriter(ByteSink sink, int level) {
  // For example, level 0 becomes Z_DEFAULT_COMPRESSION (-1), which is the default level, not
  // stored output.
  if (level < 1 || level > 9) level = Z_DEFAULT_COMPRESSION;  // zlib's default is level 6
  auto state = std::make_unique<GzipWriter::State>();
  state->sink = std::move(sink);
  // 16 + 15 window bits: a gzip wrapper (header and CRC-32/length trailer) around deflate.
  int rc = deflateInit2(&state->z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return fail(gzipZlibError(state->z, rc));
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<GzipWriter> writer(new GzipWriter());
  writer->state_ = std::move(state);
  return writer;
}

std::unique_ptr<GzipWriter> mustGzipWriter(ByteSink sink, int level) {
  // The sink is copied here, not moved, because the fallback below still needs it.
  if (auto writer = makeGzipWriter(sink, level)) return std::move(*writer);
  // Only an invalid level can fail above, and the default level is always valid.
  return std::move(*makeGzipWriter(std::move(sink), -1));
}

// Each pass hands deflate the whole buffer and forwards what it produced. A Z_BUF_ERROR only means
// no progress, so it is not an error.
Status GzipWriter::deflateInto(int flush) {
  z_stream& z = state_->z;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(state_->out.data());
    z.avail_out = static_cast<uInt>(state_->out.size());
    int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) return fail(gzipZlibError(z, rc));
    size_t produced = state_->out.size() - z.avail_out;
    if (produced > 0) KVX_TRY(state_->sink(std::string_view(state_->out.data(), produced)));
    if (flush == Z_FINISH) {
      // Under Z_FINISH, only Z_STREAM_END ends the loop, after the CRC-32 and length trailer has
      // been emitted.
      if (rc == Z_STREAM_END) return {};
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      return {};
    }
  }
}

Status GzipWriter::write(std::string_view data) {
  if (state_->finished) return fail(Error("gzip: write after close"));
  while (!data.empty()) {
    // avail_in is 32 bits wide: feed large inputs in pieces.
    size_t piece = std::min<size_t>(data.size(), 1u << 30);
    state_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    state_->z.avail_in = static_cast<uInt>(piece);
    KVX_TRY(deflateInto(Z_NO_FLUSH));
    data.remove_prefix(piece);
  }
  return {};
}

Status GzipWriter::finish() {
  // A second finish does nothing. `finished` is set only once the trailer has reached the sink.
  if (state_->finished) return {};
  state_->z.next_in = nullptr;
  state_->z.avail_in = 0;
  KVX_TRY(deflateInto(Z_FINISH));
  state_->finished = true;
  return {};
}

BackupFd& BackupFd::operator=(BackupFd&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor this object owned before taking over the other one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

BackupFd::~BackupFd() {
  if (fd_ >= 0) ::close(fd_);
}

Status BackupFd::close(std::string_view path) {
  if (fd_ < 0) return {};
  int fd = fd_;
  // The field is cleared before closing, so the destructor never closes the same number twice,
  // even when close fails.
  fd_ = -1;
  if (::close(fd) != 0) return fail(sysError("close", path, errno));
  return {};
}

Result<BackupFd> createPrivateFile(const std::string& path, bool* taken) {
  // O_EXCL refuses any existing name, including a symbolic link, so the file is always newly
  // created with mode 0600.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    // `taken` tells a name clash apart from other failures, so a caller can retry with a fresh
    // name.
    if (taken != nullptr) *taken = err == EEXIST;
    return fail(sysError("open", path, err));
  }
  return BackupFd(fd);
}

Result<BackupFd> openForReading(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", path, errno));
  return BackupFd(fd);
}

Status syncAndClose(BackupFd& fd, std::string_view path) {
  if (::fsync(fd.get()) != 0) {
    int err = errno;
    (void)fd.close(path);
    return fail(sysError("sync", path, err));
  }
  return fd.close(path);
}

Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", dir, errno));
  int rc = ::fsync(fd);
  // errno is saved before close, which could overwrite it.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(sysError("sync", dir, err));
  return {};
}

// For example, "a/b.kvx" gives "a", "/b.kvx" gives "/" and "b.kvx" gives ".".
std::string backupDirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// For example, "dir//" with "x" gives "dir/x", "/" gives "/x" and "" gives "x".
std::string backupJoin(const std::string& folder, std::string_view name) {
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) return std::string(name);
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

ByteSink fdSink(int fd, std::string path) {
  return [fd, path = std::move(path)](std::string_view data) -> Status {
    while (!data.empty()) {
      // Loops over short writes and retries on EINTR until every byte is written.
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sysError("write", path, errno));
      }
      data.remove_prefix(size_t(n));
    }
    return {};
  };
}

Status copyFdToSink(int fd, const ByteSink& sink) {
  std::string buf(kGzipChunk * 4, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Read errors always name "snapshot", whatever file `fd` refers to.
      return fail(sysError("read", "snapshot", errno));
    }
    if (n == 0) return {};
    KVX_TRY(sink(std::string_view(buf.data(), size_t(n))));
  }
}

}  // namespace korvex
