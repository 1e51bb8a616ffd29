// Taking a backup: the snapshot copy under the write gate, the target dispatch and the disk
// target.
#include "service/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "base/duration.h"
#include "base/random_id.h"
#include "service/s3.h"

namespace korvex {
namespace {

// Attempts at a free name before giving up (a random or numbered name is taken only by a race).
constexpr int kBackupNameAttempts = 1000;

// mkdir -p with mode 0755; errors are left for the file creation that follows to report.
void makeFolders(const std::string& folder) {
  std::string partial;
  size_t pos = 0;
  while (pos <= folder.size()) {
    size_t slash = folder.find('/', pos);
    if (slash == std::string::npos) slash = folder.size();
    partial = folder.substr(0, slash);
    if (!partial.empty()) ::mkdir(partial.c_str(), 0755);
    pos = slash + 1;
  }
}

}  // namespace

void BackupResult::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("success");
  w.boolean(Success);
  w.key("target");
  w.string(Target);
  w.key("path");
  w.string(Path);
  w.key("size");
  w.int64(Size);
  w.key("duration");
  w.string(Duration);
  w.key("timestamp");
  w.string(formatRfc3339Nano(Timestamp, TimeZone::Local));
  if (!Error.empty()) {
    w.key("error");
    w.string(Error);
  }
  w.endObject();
}

std::string backupBaseName(std::string_view dbPath) {
  size_t slash = dbPath.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? dbPath : dbPath.substr(slash + 1);
  if (base.ends_with(".kvx")) base.remove_suffix(4);
  return std::string(base);
}

std::string backupStamp(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}{:02d}{:02d}_{:02d}{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Result<std::string> snapshotToTempFile(Database& db) {
  if (auto flushed = db.checkpointer().FlushPages(); !flushed) return fail(wrap("flush", flushed.error()));
  auto source = openForReading(db.Path());
  if (!source) return fail(wrap("cannot open db", source.error()));

  // A fresh private name beside the page file: the copy is a whole database, so it is created
  // exclusively and readable by the owner only.
  std::string folder = backupDirOf(db.Path());
  std::string tmpPath;
  Result<BackupFd> copy = fail(Error("no name tried"));
  for (int attempt = 0; attempt < kBackupNameAttempts; ++attempt) {
    tmpPath = backupJoin(folder, ".korvex-backup-" + randomHex(8) + ".tmp");
    bool taken = false;
    copy = createPrivateFile(tmpPath, &taken);
    if (copy || !taken) break;
  }
  if (!copy) return fail(wrap("cannot create temp snapshot", copy.error()));

  if (auto copied = copyFdToSink(source->get(), fdSink(copy->get(), tmpPath)); !copied) {
    (void)copy->close(tmpPath);
    ::unlink(tmpPath.c_str());
    return fail(wrap("copy", copied.error()));
  }
  if (auto closed = copy->close(tmpPath); !closed) {
    ::unlink(tmpPath.c_str());
    return fail(wrap("close temp snapshot", closed.error()));
  }
  return tmpPath;
}

BackupResult backupDatabase(Database& db, const BackupConfig& config, std::chrono::nanoseconds gateWait) {
  const auto start = std::chrono::steady_clock::now();
  BackupResult result;
  result.Target = config.Target;
  result.Timestamp = std::chrono::system_clock::now();

  auto gate = db.txWrite().GateWrite(gateWait);
  if (!gate) {
    result.Error = "backup: " + gate.error().message();
    return result;
  }
  // The gate is held only for the flush and the copy; the slow target step runs on the copy.
  auto snapshot = snapshotToTempFile(db);
  gate->release();
  if (!snapshot) {
    result.Error = "snapshot error: " + snapshot.error().message();
    return result;
  }
  struct RemoveCopy {
    const std::string& path;
    ~RemoveCopy() { ::unlink(path.c_str()); }
  } removeCopy{*snapshot};

  auto copy = openForReading(*snapshot);
  if (!copy) {
    result.Error = "cannot open snapshot: " + copy.error().message();
    return result;
  }
  struct stat st {};
  if (::fstat(copy->get(), &st) == 0) result.Size = int64_t(st.st_size);

  Status step;
  if (config.Target == "s3") {
    step = backupToS3(db.Path(), copy->get(), result.Size, config);
  } else if (config.Target == "disk") {
    auto path = backupToDisk(db.Path(), copy->get(), config);
    if (path) {
      result.Path = std::move(*path);
    } else {
      step = fail(path.error());
    }
  } else if (config.Target == "sftp") {
    step = backupToSFTP(db.Path(), copy->get(), config);
  } else {
    step = fail(errorf("unknown target: {}", config.Target));
  }

  if (step) {
    result.Success = true;
  } else {
    result.Error = step.error().message();
  }
  result.Duration = formatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - start));
  return result;
}

Result<std::string> backupToDisk(std::string_view dbPath, int snapshotFd, const BackupConfig& config) {
  if (config.Path.empty()) return fail(Error("path is required for disk backup"));
  makeFolders(config.Path);

  // Never overwrite: a second backup within the same second (of this database, or of another
  // with the same base name) takes the next free number instead.
  const std::string stem = backupBaseName(dbPath) + "_" + backupStamp(std::chrono::system_clock::now());
  const char* ext = config.Compress ? ".kvx.gz" : ".kvx";
  std::string path;
  Result<BackupFd> file = fail(Error("no name tried"));
  for (int n = 1; n <= kBackupNameAttempts; ++n) {
    path = backupJoin(config.Path, n == 1 ? stem + ext : fmt::format("{}_{}{}", stem, n, ext));
    bool taken = false;
    file = createPrivateFile(path, &taken);
    if (file || !taken) break;
  }
  if (!file) return fail(wrap("create backup file", file.error()));

  // A partial file would be listed and could be restored as if it were whole: on any failure
  // the file goes.
  auto discard = [&](Error err) -> Result<std::string> {
    (void)file->close(path);
    ::unlink(path.c_str());
    return fail(std::move(err));
  };
  ByteSink sink = fdSink(file->get(), path);
  if (config.Compress) {
    auto gz = mustGzipWriter(sink, config.CompressLevel);
    if (auto copied = copyFdToSink(snapshotFd, [&](std::string_view d) { return gz->write(d); }); !copied) {
      return discard(wrap("copy data", copied.error()));
    }
    if (auto finished = gz->finish(); !finished) return discard(wrap("compress close", finished.error()));
  } else if (auto copied = copyFdToSink(snapshotFd, sink); !copied) {
    return discard(wrap("copy data", copied.error()));
  }
  if (auto closed = syncAndClose(*file, path); !closed) {
    ::unlink(path.c_str());
    return fail(wrap("close backup file", closed.error()));
  }
  // Without this a crash could lose the new name, and with it a backup reported as taken.
  if (auto synced = syncDir(config.Path); !synced) {
    ::unlink(path.c_str());
    return fail(wrap("close backup file", synced.error()));
  }
  return path;
}

}  // namespace korvex
