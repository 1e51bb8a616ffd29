// The SFTP backup target. No upload is implemented: the step stages the snapshot in a private
// temporary folder (so that a snapshot that cannot be read or compressed is reported), probes the
// server with a TCP connect, and reports what it found as an error. The staged copy holds the
// whole database and nothing would ever collect it, so it is deleted before returning, and the
// messages say so rather than name a file that no longer exists.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/text/ascii.h"
#include "service/backup.h"

namespace korvex {
namespace {

constexpr std::chrono::seconds kSftpConnectTimeout{5};
// The SSH client library an upload would need.
constexpr const char* kSftpClientLibrary = "libssh2";

// strerror text in the lower-case form network errors are reported in elsewhere.
std::string sftpErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = asciiLower(text[0]);
  return text;
}

// Connects to one address before the deadline; returns 0 or an errno value (ETIMEDOUT on time-out).
int sftpConnectOne(const addrinfo& ai, std::chrono::steady_clock::time_point deadline) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return errno;
  int err = 0;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    err = errno;
    while (err == EINPROGRESS || err == EINTR) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        err = ETIMEDOUT;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      int rc = ::poll(&p, 1, int(left.count()));
      if (rc < 0) {
        err = errno;  // EINTR: wait again
        continue;
      }
      if (rc == 0) continue;  // the deadline check above ends the wait
      socklen_t len = sizeof(err);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      break;
    }
  }
  // Reachable: the connection is closed at once, without any exchange.
  ::close(fd);
  return err;
}

// A TCP connect to host:port within the time-out; the error reads like "dial tcp <addr>: ...".
Status sftpProbe(const std::string& host, int port) {
  const std::string addr = fmt::format("{}:{}", host, port);
  const auto deadline = std::chrono::steady_clock::now() + kSftpConnectTimeout;
  if (port < 0 || port > 65535) return fail(errorf("dial tcp: address {}: invalid port", addr));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return fail(errorf("dial tcp: lookup {}: {}", host, ::gai_strerror(rc)));
  }
  int err = ECONNREFUSED;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    err = sftpConnectOne(*ai, deadline);
    if (err == 0 || std::chrono::steady_clock::now() >= deadline) break;
  }
  ::freeaddrinfo(list);
  if (err == 0) return {};
  if (err == ETIMEDOUT) return fail(errorf("dial tcp {}: i/o timeout", addr));
  return fail(errorf("dial tcp {}: connect: {}", addr, sftpErrnoText(err)));
}

// A private folder for the staged copy: created fresh (mode 0700) in the temporary folder, so no
// other user can read the copy or plant a file or link under its name.
Result<std::string> sftpMakeStagingFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = backupJoin(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "kvx_sftp_XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return fail(sysError("mkdtemp", pattern, errno));
  return pattern;
}

}  // namespace

Status backupToSFTP(std::string_view dbPath, int snapshotFd, const BackupConfig& config) {
  if (config.SFTPHost.empty()) return fail(Error("sftp_host is required"));
  const int port = config.SFTPPort == 0 ? 22 : config.SFTPPort;
  const std::string remoteFolder = config.SFTPPath.empty() ? "/backup" : config.SFTPPath;
  std::string fileName = backupBaseName(dbPath) + "_" + backupStamp(std::chrono::system_clock::now()) + ".kvx";
  if (config.Compress) fileName += ".gz";

  auto folder = sftpMakeStagingFolder();
  if (!folder) return fail(wrap("create temp", folder.error()));
  const std::string staged = backupJoin(*folder, "kvx_sftp_" + fileName);
  // The staged copy holds the whole database: it goes on every way out.
  struct RemoveStaged {
    const std::string& file;
    const std::string& dir;
    ~RemoveStaged() {
      ::unlink(file.c_str());
      ::rmdir(dir.c_str());
    }
  } removeStaged{staged, *folder};

  auto file = createPrivateFile(staged);
  if (!file) return fail(wrap("create temp", file.error()));
  ByteSink sink = fdSink(file->get(), staged);
  Status copied;
  std::unique_ptr<GzipWriter> gz;
  if (config.Compress) {
    gz = mustGzipWriter(sink, config.CompressLevel);
    copied = copyFdToSink(snapshotFd, [&](std::string_view d) { return gz->write(d); });
    if (copied) copied = gz->finish();
  } else {
    copied = copyFdToSink(snapshotFd, sink);
  }
  if (!copied) return fail(wrap("copy data", copied.error()));
  // Closing can report a write that failed late: the staged copy would be short.
  if (auto closed = file->close(staged); !closed) return fail(wrap("close temp", closed.error()));

  if (auto probed = sftpProbe(config.SFTPHost, port); !probed) {
    return fail(errorf("sftp connect: {} (backup {} not kept: the staged copy was deleted)", probed.error().message(),
                       fileName));
  }
  return fail(errorf("sftp: backup {} not uploaded and not kept — install {} for automated SFTP upload to {}:{}{}/{}",
                     fileName, kSftpClientLibrary, config.SFTPHost, port, remoteFolder, fileName));
}

}  // namespace korvex
