// Listing the backup files of a folder and deleting old ones.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <fmt/ranges.h>

#include "service/backup.h"

namespace korvex {
namespace {

bool isBackupFileName(std::string_view name) { return name.ends_with(".kvx") || name.ends_with(".kvx.gz"); }

// Whether `name` in `folder` has a write-ahead log beside it: a database, never a backup. Clean-up
// walks folders a client names, so this is what keeps it from deleting a live database even in
// a folder that also holds databases.
bool isDatabaseFile(const std::string& folder, std::string_view name) {
  struct stat st {};
  return ::lstat(backupJoin(folder, std::string(name) + ".wal").c_str(), &st) == 0;
}

// The backup files of a folder (not folders, not databases), ascending by name; an error when it
// is unreadable.
Result<std::vector<std::string>> backupListNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail(sysError("open", folder, errno));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!isBackupFileName(name)) continue;
    bool isDir = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(backupJoin(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDir && !isDatabaseFile(folder, name)) names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());  // byte order
  return names;
}

TimePoint backupModTime(const struct stat& st) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

std::string backupModTimeText(const struct stat& st) {
  std::time_t secs = st.st_mtim.tv_sec;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

std::string backupSizeText(int64_t b) {
  if (b < 1024) return fmt::format("{} Б", b);
  if (b < 1048576) return fmt::format("{:.1f} КБ", double(b) / 1024);
  if (b < 1073741824) return fmt::format("{:.1f} МБ", double(b) / 1048576);
  return fmt::format("{:.1f} ГБ", double(b) / 1073741824);
}

void BackupInfo::writeJson(JsonWriter& w) const {
  w.beginObject();
  w.key("name");
  w.string(Name);
  w.key("size");
  w.string(Size);
  w.key("mod_time");
  w.string(ModTime);
  w.key("path");
  w.string(Path);
  w.endObject();
}

std::vector<BackupInfo> ListBackups(const std::string& folder) {
  std::vector<BackupInfo> out;
  auto names = backupListNames(folder);
  if (!names) return out;
  for (std::string& name : *names) {
    BackupInfo info;
    info.Path = backupJoin(folder, name);
    info.Name = std::move(name);
    struct stat st {};
    if (::lstat(info.Path.c_str(), &st) == 0) {
      info.Size = backupSizeText(int64_t(st.st_size));
      info.ModTime = backupModTimeText(st);
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::chrono::nanoseconds backupAgeLimit(int64_t days) {
  using Days = std::chrono::duration<int64_t, std::ratio<86400>>;
  constexpr int64_t kMaxDays = std::chrono::duration_cast<Days>(std::chrono::nanoseconds::max()).count();
  if (days <= 0) return std::chrono::nanoseconds(0);
  return Days(std::min(days, kMaxDays));
}

CleanupResult CleanupBackups(const std::string& folder, int64_t keepLast, std::chrono::nanoseconds maxAge) {
  CleanupResult result;
  auto names = backupListNames(folder);
  if (!names) {
    result.status = fail(names.error());
    return result;
  }
  struct Entry {
    std::string path;
    TimePoint modTime;
  };
  std::vector<Entry> entries;
  for (const std::string& name : *names) {
    std::string path = backupJoin(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone or unreadable: not ours to judge
    entries.push_back(Entry{std::move(path), backupModTime(st)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.modTime > b.modTime; });

  const TimePoint now = std::chrono::system_clock::now();
  std::vector<std::string> errors;
  for (size_t j = 0; j < entries.size(); ++j) {
    // Either rule alone removes a file: keeping the newest n does not protect one that is too
    // old, and being young does not protect one beyond the newest n.
    bool beyondKeep = keepLast > 0 && int64_t(j) >= keepLast;
    bool tooOld = maxAge.count() > 0 && now - entries[j].modTime > maxAge;
    if (!beyondKeep && !tooOld) continue;
    if (::unlink(entries[j].path.c_str()) == 0) {
      result.removed.push_back(entries[j].path);
    } else {
      errors.push_back(sysError("remove", entries[j].path, errno).message());
    }
  }
  if (!errors.empty()) {
    result.status = fail(errorf("{} errors during cleanup: {}", errors.size(), fmt::join(errors, "; ")));
  }
  return result;
}

}  // namespace korvex
