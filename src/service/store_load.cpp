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

void loadStoreOrStartEmpty(DataStore& store, std::string_view failMessage) {
  Status st = store.load();
  if (st) return;
  logging::error(failMessage, {{"error", st.error().message()}});
  const std::string aside = corruptFileName(store.path(), std::chrono::system_clock::now());
  const int rc = std::rename(store.path().c_str(), aside.c_str());
  const int err = rc == 0 ? 0 : errno;
  if (rc == 0 || err == ENOENT) {
    if (rc == 0) {
      logging::warn("unreadable store file moved aside", {{"path", store.path()}, {"moved_to", aside}});
    }
    store.resetEmpty(true);
    return;
  }
  logging::error("unreadable store file could not be moved aside; the store will not save",
                 {{"path", store.path()}, {"error", sysError("rename", store.path(), err).message()}});
  store.resetEmpty(false);
}

}  // namespace korvex
