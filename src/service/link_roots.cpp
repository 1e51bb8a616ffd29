/*
 * Checks paths against the link roots by real path: each query resolves every configured root
 * afresh, drops those that fail to resolve or are not directories, and compares the caller's
 * already-resolved path with them as strings.
 */
#include "service/link_roots.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace korvex {

Result<std::string> LinkRoots::resolve(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error("realpath " + path + ": " + ec.message()));
  char buf[PATH_MAX];
  // realpath needs the path to exist, so a missing file fails here with the errno that realpath
  // set.
  if (::realpath(absolute.c_str(), buf) == nullptr) return fail(sysError("realpath", absolute.string(), errno));
  return std::string(buf);
}

std::vector<std::string> LinkRoots::resolvedRoots() const {
  std::vector<std::string> out;
  for (const std::string& root : roots_) {
    // Recomputed on every call, so a root created, removed or relinked on disk is seen by the next
    // check.
    if (auto real = resolve(root); real && std::filesystem::is_directory(*real)) out.push_back(*real);
  }
  return out;
}

bool LinkRoots::contains(const std::string& realPath) const {
  for (const std::string& root : resolvedRoots()) {
    if (realPath == root) return true;
    // "/srv/db" holds "/srv/db/x" but not "/srv/dbx"; the file-system root holds everything.
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    if (realPath.starts_with(prefix)) return true;
  }
  return false;
}

bool LinkRoots::isRoot(const std::string& realPath) const {
  for (const std::string& root : resolvedRoots()) {
    if (realPath == root) return true;
  }
  return false;
}

}  // namespace korvex
