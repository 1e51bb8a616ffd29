/*
 * Loads a store at start-up and, when its file cannot be read, renames that file to a timestamped
 * ".corrupt-" name before the store is emptied. loadStoreOrStartEmpty calls
 * moveUnreadableFileAside only after load fails, and the success of that move decides whether
 * resetEmpty marks the store loaded.
 */
#include "service/store_load.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/log.h"

namespace korvex {

std::string corruptFileName(const std::string& path, TimePoint when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return path + ".corrupt-" + buf;
}

Status moveUnreadableFileAside(const std::string& path, std::string_view failMessage, const Error& cause) {
  logging::error(failMessage, {{"error", cause.message()}});
  const std::string aside = corruptFileName(path, std::chrono::system_clock::now());
  const int rc = std::rename(path.c_str(), aside.c_str());
  // errno is captured right after rename, before the logging calls below can overwrite it.
  const int err = rc == 0 ? 0 : errno;
  if (rc == 0) {
    logging::warn("unreadable store file moved aside", {{"path", path}, {"moved_to", aside}});
    return {};
  }
  // ENOENT means the file is already gone and nothing can be lost, so this counts as success and
  // the empty store may save.
  if (err == ENOENT) return {};
  Error why = sysError("rename", path, err);
  logging::error("unreadable store file could not be moved aside; the store will not save",
                 {{"path", path}, {"error", why.message()}});
  return fail(why);
}

void loadStoreOrStartEmpty(DataStore& store, std::string_view failMessage) {
  Status st = store.load();
  if (st) return;
  store.resetEmpty(static_cast<bool>(moveUnreadableFileAside(store.path(), failMessage, st.error())));
}

}  // namespace korvex
