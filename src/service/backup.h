// Backups of a database's page file, their listing, clean-up and restore.
//
// A backup is a byte copy of the page file taken while the write gate keeps every writer out
// (backupDatabase), then written — with no database lock held — to a folder on disk (plain or
// gzip), to an S3 bucket (service/s3.h), or staged for an SFTP server that is only probed. A plain
// backup is a complete page file that opens as a database unchanged; a compressed one is a gzip
// stream of it.
//
// Backup files are named "<base>_<YYYYMMDD_HHMMSS>.kvx" or ".kvx.gz" (local time; base = the page
// file's name without one trailing ".kvx"); a second backup started in the same second gets
// "_2", "_3", ... before the extension instead of overwriting the first. Every file written here
// (backups, snapshot copies, staged copies, restored files) is readable by its owner only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_writer.h"
#include "base/timefmt.h"
#include "engine/database.h"

namespace korvex {

// "disk", "sftp" or "s3" (exact, case matters).
using BackupTarget = std::string;

// What a backup request asks for; the JSON keys the backup endpoint reads are noted.
struct BackupConfig {
  BackupTarget Target;      // "target"
  std::string Path;         // "path": folder of a disk backup
  bool Compress = false;    // "compress": a gzip stream instead of the plain page file
  int CompressLevel = 0;    // "compress_level": 1..9, anything else the default level
  std::string SFTPHost;     // "sftp_host"
  int SFTPPort = 0;         // "sftp_port": 0 means 22
  std::string SFTPUser;     // "sftp_user": carried, unused
  std::string SFTPPass;     // "sftp_pass": carried, unused
  std::string SFTPPath;     // "sftp_path": empty means "/backup"
  std::string S3Endpoint;   // "s3_endpoint"
  std::string S3Bucket;     // "s3_bucket"
  std::string S3Key;        // "s3_key": access key id
  std::string S3Secret;     // "s3_secret": secret access key
  std::string S3Region;     // "s3_region"
  std::string S3ObjectKey;  // "s3_object_key": empty means a generated key
};

// The outcome of one backup.
struct BackupResult {
  bool Success = false;   // "success": the target step reported no error
  std::string Target;     // "target"
  std::string Path;       // "path": the backup file of a disk backup, else empty
  int64_t Size = 0;       // "size": bytes of the uncompressed snapshot
  std::string Duration;   // "duration": start to end of the target step; empty if not reached
  TimePoint Timestamp{};  // "timestamp": local start time, RFC 3339 with fraction
  std::string Error;      // "error", left out when empty

  void writeJson(JsonWriter& w) const;
};

// One backup file of a listing.
struct BackupInfo {
  std::string Name;     // "name"
  std::string Size;     // "size": "%d Б", "%.1f КБ", "%.1f МБ" or "%.1f ГБ"
  std::string ModTime;  // "mod_time": local "YYYY-MM-DD HH:MM:SS"; empty when unreadable
  std::string Path;     // "path": folder joined with the name

  void writeJson(JsonWriter& w) const;
};

// The files of `folder` whose names end in ".kvx" or ".kvx.gz", ascending by name. A file with a
// write-ahead log beside it ("<name>.wal") is a database that is or was opened, never a backup,
// and is left out. An unreadable folder gives an empty list.
std::vector<BackupInfo> ListBackups(const std::string& folder);

struct CleanupResult {
  std::vector<std::string> removed;  // newest first
  // "%d errors during cleanup: %s" when some deletions failed, or the folder's read error.
  Status status;
};
// Deletes the backup files of `folder` (as ListBackups finds them: never a database file) that are
// not among the newest `keepLast` (when > 0) or are older than `maxAge` (when > 0); either rule
// alone deletes a file.
CleanupResult CleanupBackups(const std::string& folder, int64_t keepLast, std::chrono::nanoseconds maxAge);
// The age limit of `days` whole days of 24 hours; none (zero) when `days` is 0 or less. Limits
// beyond what a duration holds (about 290 years) are cut to that.
std::chrono::nanoseconds backupAgeLimit(int64_t days);

// Writes the backup (gunzipped when its name ends in ".gz") to `dest`. The content goes to a new
// file beside `dest` that replaces it only once every byte was written, synced and, for a gzip
// stream, its checksum and length verified: a damaged or truncated backup leaves `dest` as it
// was. The destination's write-ahead log belongs to the file being replaced, so it is removed
// before the new file takes the name: replayed onto the restored file it would overwrite its
// pages with the old database's. The destination's lock file is held throughout, so a database
// that is open (here or in another process) is refused rather than replaced under its owner. The
// caller closes the destination database before and reopens it after.
Status RestoreBackup(const std::string& source, const std::string& dest);

// ---- keeping backup work inside the backup directory ----

// The absolute form of `path` with every symbolic link resolved as far as the path exists (the
// rest, which does not exist yet, normalised as written). A relative path is taken from the
// process's working directory.
Result<std::string> resolveBackupPath(const std::string& path);
// Whether the resolved path `path` is the resolved folder `dir` or lies below it. Both must come
// from resolveBackupPath: a link inside the folder that points out of it has already been
// followed, so it is judged by where it leads.
bool backupPathInside(std::string_view path, std::string_view dir);

// How long a backup waits for the write gate.
inline constexpr std::chrono::seconds kBackupGateWait{30};

// Copies the page file while the write gate keeps writers out (waiting at most `gateWait` for
// it), then writes the copy to the configured target. Never fails as a call: every failure is
// carried in the result.
BackupResult backupDatabase(Database& db, const BackupConfig& config,
                            std::chrono::nanoseconds gateWait = kBackupGateWait);

// A private copy of the page file in its folder (mode 0600), whose path the caller owns and
// deletes. Consistent only if the caller keeps writers out (the write gate) until it returns.
Result<std::string> snapshotToTempFile(Database& db);

// ---- pieces shared by the backup steps (and tested on their own) ----

// The page file's name without its folder and without one trailing ".kvx".
std::string backupBaseName(std::string_view dbPath);
// Local time as YYYYMMDD_HHMMSS.
std::string backupStamp(TimePoint t);
// The size text of a listing.
std::string backupSizeText(int64_t bytes);

// An owned file descriptor, closed at destruction unless closed explicitly.
class BackupFd {
 public:
  BackupFd() = default;
  explicit BackupFd(int fd) : fd_(fd) {}
  BackupFd(BackupFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  BackupFd& operator=(BackupFd&& o) noexcept;
  BackupFd(const BackupFd&) = delete;
  BackupFd& operator=(const BackupFd&) = delete;
  ~BackupFd();

  int get() const { return fd_; }
  // Closes now, reporting the close error (`path` names the file in it).
  Status close(std::string_view path);

 private:
  int fd_ = -1;
};

// Creates a new file for writing with mode 0600; fails when the name is taken, and then sets
// `*taken` when given.
Result<BackupFd> createPrivateFile(const std::string& path, bool* taken = nullptr);
Result<BackupFd> openForReading(const std::string& path);
// Syncs the file's data and closes it.
Status syncAndClose(BackupFd& fd, std::string_view path);
// Makes a rename or a new name in `dir` durable.
Status syncDir(const std::string& dir);
// The folder part of a path ("." when there is none).
std::string backupDirOf(const std::string& path);
// `folder` joined with a file name.
std::string backupJoin(const std::string& folder, std::string_view name);

// Where copied bytes go.
using ByteSink = std::function<Status(std::string_view)>;
// A sink that writes to `fd` (`path` names the file in errors).
ByteSink fdSink(int fd, std::string path);
// Streams everything from `fd` (from its current offset to the end) into `sink`.
Status copyFdToSink(int fd, const ByteSink& sink);

// A gzip stream (RFC 1952) written into a sink.
class GzipWriter {
 public:
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  Status write(std::string_view data);
  // Ends the stream (trailer with checksum and length). Required; later writes fail.
  Status finish();

 private:
  friend Result<std::unique_ptr<GzipWriter>> makeGzipWriter(ByteSink sink, int level);
  GzipWriter() = default;
  Status deflateInto(int flush);

  struct State;
  std::unique_ptr<State> state_;
};
// Levels 1..9 are used as given; any other level selects the default (6).
Result<std::unique_ptr<GzipWriter>> makeGzipWriter(ByteSink sink, int level);
// The same, falling back to the default level if the requested one cannot be set up.
std::unique_ptr<GzipWriter> mustGzipWriter(ByteSink sink, int level);

// The disk target: writes the snapshot read from `snapshotFd` into `config.Path` and returns the
// backup file's path. A failed copy leaves no file behind.
Result<std::string> backupToDisk(std::string_view dbPath, int snapshotFd, const BackupConfig& config);
// The SFTP target: stages the (possibly compressed) snapshot in a private temporary folder and
// probes the server with a TCP connect (5 s). Always fails: an upload is not implemented, and the
// error says whether the server answered. The staged copy is deleted before returning.
Status backupToSFTP(std::string_view dbPath, int snapshotFd, const BackupConfig& config);

}  // namespace korvex
