// /api/db/download?name=<database>: a consistent copy of a database file.
//
// The download never creates a database: a name that is neither pooled, nor a file of the data
// directory, nor linked by path is answered "database not found" (creating files is the "ddl"
// role's business, through /api/opendb). The copy is taken while the write gate keeps every
// writer out, so it is never torn by a write in progress, and is served from a private (0600)
// temporary file that is deleted when the reply ends. Byte ranges are served, so an interrupted
// download can resume.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "api/data_ops_routes.h"
#include "api/routes.h"
#include "net/http/byte_ranges.h"
#include "service/backup.h"

namespace korvex {

namespace {

// Whether a database can be opened under `key` without creating a file.
bool databaseExists(Api& api, const std::string& key) {
  if (api.services.pool.find(key)) return true;
  std::error_code ec;
  if (auto linked = api.services.linked.Get(key); linked) return std::filesystem::is_regular_file(*linked, ec);
  return std::filesystem::is_regular_file(std::filesystem::path(api.services.config().DataDir) / key, ec);
}

}  // namespace

void handleDBDownload(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  Result<std::string> key = validateDBName(r.queryValue("name"));
  if (!key) {
    api.jsonErr(w, r, "invalid db name: " + key.error().message());
    return;
  }
  if (!api.access.passesDBGate(w, r, *key)) return;
  if (!databaseExists(api, *key)) {
    api.jsonErr(w, r, "database not found: " + *key);
    return;
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    api.jsonErr(w, r, db.error().message());
    return;
  }

  auto gate = (*db)->txWrite().GateWrite(kBackupGateWait);
  if (!gate) {
    api.jsonErr(w, r, "snapshot: " + gate.error().message());
    return;
  }
  Result<std::string> snapshot = snapshotToTempFile(**db);
  gate->release();
  if (!snapshot) {
    api.jsonErr(w, r, "snapshot: " + snapshot.error().message());
    return;
  }
  struct RemoveSnapshot {
    const std::string& path;
    ~RemoveSnapshot() { ::unlink(path.c_str()); }
  } removeSnapshot{*snapshot};

  Result<BackupFd> file = openForReading(*snapshot);
  if (!file) {
    api.jsonErr(w, r, file.error().message());
    return;
  }
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) {
    api.jsonErr(w, r, fmt::format("stat snapshot: {}", std::strerror(errno)));
    return;
  }
  w.header().set("Content-Type", "application/octet-stream");
  w.header().set("Content-Disposition", "attachment; filename=\"" + *key + "\"");
  // Once the headers are out a failure can only cut the body short.
  (void)http::serveFileWithRanges(r, w, file->get(), static_cast<int64_t>(st.st_size));
}

}  // namespace korvex
