// /api/upload: a database file sent as multipart form data replaces the database of its name.
//
// The file is streamed into a temporary file (mode 0600) in the data directory and only then put in
// place, so a failed or cut-off upload leaves the old database untouched. Putting it in place
// closes the pooled database of that name first (nobody can reopen it meanwhile) and moves the old
// write-ahead log out of the way, since replaying the old log onto the new file would corrupt it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api/database_handlers.h"
#include "api/data_api_support.h"
#include "api/multipart_file.h"
#include "base/file_lock.h"
#include "base/log.h"
#include "base/random_id.h"
#include "base/text/numbers.h"
#include "net/http/multipart.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

Error uploadSystemError(std::string_view what, const std::string& path) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

Status syncUploadFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(uploadSystemError("open", dir));
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return fail(uploadSystemError("sync", dir));
  return {};
}

// A temporary file in the data directory, removed unless it was put in place.
class UploadTempFile {
 public:
  static Result<UploadTempFile> create(const std::string& dir) {
    UploadTempFile f;
    f.path_ = (fs::path(dir) / (".upload-" + randomHex(8) + ".tmp")).string();
    f.fd_ = ::open(f.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (f.fd_ < 0) return fail(uploadSystemError("create", f.path_));
    return f;
  }
  UploadTempFile(UploadTempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) { o.fd_ = -1, o.path_.clear(); }
  UploadTempFile& operator=(UploadTempFile&&) = delete;
  ~UploadTempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  Status write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(uploadSystemError("write", path_));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  // Syncs and closes the file; its contents are then on disk.
  Status finish() {
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) return fail(uploadSystemError("sync", path_));
    return {};
  }
  const std::string& path() const { return path_; }
  // The file was renamed away: nothing left to remove.
  void placed() { path_.clear(); }

 private:
  UploadTempFile() = default;
  std::string path_;
  int fd_ = -1;
};

// The uploaded database in a temporary file, with the name the client gave it.
struct ReceivedUpload {
  UploadTempFile file;
  std::string filename;
};

Result<ReceivedUpload> receiveUpload(http::Request& r, http::Response& w, const std::string& dataDir) {
  // The header itself: the transport may not have looked at the body's framing yet.
  const std::optional<int64_t> announced = parseInt64Text(r.header.get("Content-Length"));
  if (std::max(r.contentLength, announced.value_or(0)) > kUploadBodyCap) {
    w.closeAfterReply();  // the body stays unread
    return fail(Error(std::string(http::kBodyTooLarge), Code::BodyTooLarge));
  }
  std::optional<std::string> boundary = http::multipartBoundary(r.header.get("Content-Type"));
  if (!boundary) return fail(Error("request Content-Type isn't multipart/form-data"));
  KVX_ASSIGN(UploadTempFile file, UploadTempFile::create(dataDir));
  KVX_ASSIGN(StreamedFile got, streamMultipartFile(*r.body, *boundary, "dbfile",
                                                   [&file](std::string_view piece) { return file.write(piece); }));
  KVX_TRY(file.finish());
  return ReceivedUpload{std::move(file), std::move(got.filename)};
}

// Puts the uploaded file in place of `target` while the pool keeps the name closed. A database
// file held by another process is refused. The old log is moved aside before the new file lands
// and removed after, so a crash in between never pairs the new file with the old log; when the
// new file cannot be put in place, the old log goes back to its own file.
Status installDatabaseFile(UploadTempFile& upload, const std::string& target) {
  KVX_ASSIGN(FileLock lock, FileLock::Acquire(target + ".lock"));
  const std::string dir = fs::path(target).parent_path().string();
  const std::string wal = target + ".wal";
  const std::string walAside = wal + ".replaced";
  const bool movedLog = ::rename(wal.c_str(), walAside.c_str()) == 0;
  if (!movedLog && errno != ENOENT) return fail(uploadSystemError("move aside", wal));
  if (movedLog) KVX_TRY(syncUploadFolder(dir));
  if (::rename(upload.path().c_str(), target.c_str()) != 0) {
    Error failed = uploadSystemError("replace", target);
    if (movedLog) (void)::rename(walAside.c_str(), wal.c_str());
    return fail(failed);
  }
  upload.placed();
  KVX_TRY(syncUploadFolder(dir));
  if (movedLog) ::unlink(walAside.c_str());
  (void)lock.Release();
  return {};
}

// The file name after its last '/' or '\' (browsers on some systems send the client's path).
std::string_view uploadBaseName(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

void handleUploadDB(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  const std::string& dataDir = api.services.config().DataDir;
  Result<ReceivedUpload> upload = receiveUpload(r, w, dataDir);
  if (!upload) {
    logging::warn("upload not received", {{"error", upload.error().message()}});
    api.jsonErr(w, r, "не удалось прочитать файл");
    return;
  }
  Result<std::string> key = validateDBName(uploadBaseName(upload->filename));
  if (!key) {
    api.jsonErr(w, r, "invalid filename: " + key.error().message());
    return;
  }
  const std::string target = (fs::path(dataDir) / *key).string();
  Status installed = api.services.pool.closeForFileChange(*key, [&] { return installDatabaseFile(upload->file, target); });
  if (!installed) {
    api.jsonErr(w, r, installed.error().message());
    return;
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    api.jsonErr(w, r, db.error().message());
    return;
  }
  answerDBStats(w, **db);
}

}  // namespace korvex
