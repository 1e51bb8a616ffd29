// Where backup work may reach: the backup directory and what lies below it, judged after every
// symbolic link has been followed.
#include <filesystem>

#include "service/backup.h"

namespace korvex {

Result<std::string> resolveBackupPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(errorf("{}: {}", path, ec.message()));
  // weakly_canonical follows the links of the part that exists and normalises the rest, so a
  // folder a backup is about to create is judged like one that exists.
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return fail(errorf("{}: {}", path, ec.message()));
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool backupPathInside(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.starts_with('/');
  if (!path.starts_with(dir)) return false;
  // "/backups2" is not inside "/backups": the match must end at a separator.
  return path.size() == dir.size() || path[dir.size()] == '/';
}

}  // namespace korvex
