/*
 * Serves the admin backup endpoints: taking a backup, listing and restoring backups, and cleaning
 * up old ones. Every route goes through the session check, and each handler applies its own role
 * gate. Paths are checked with insideBackupDir against the configured backup directory before any
 * file is touched. The handlers then call the backup service, count outcomes in the metrics,
 * record audit events and answer as JSON.
 */
#include "api/backup_routes.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "api/backup_request.h"
#include "api/data_api_support.h"
#include "api/routes.h"
#include "auth/audit_events.h"
#include "base/text/trim.h"
#include "net/http/forms.h"
#include "net/http/replies.h"
#include "service/backup.h"

namespace korvex {
namespace {

// Audit details carry paths and error texts as quoted, escaped JSON string literals, while sizes,
// counts and flags are passed as bare text.
std::string backupJsonText(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

// The resolved form of `path` when it lies inside the server's backup directory once links are
// followed; otherwise `reply` gets the refusal ("bad <pathLabel>: ..." when the path cannot be
// resolved, `outsideText` when it lies elsewhere) and the result is empty.
template <class Reply>
std::optional<std::string> insideBackupDir(Api& api, const std::string& path, std::string_view pathLabel,
                                           std::string_view outsideText, const Reply& reply) {
  // Both the path and the backup directory are resolved, so a link is judged by where it leads.
  // The resolved path is returned so that the caller works on the same file the check approved.
  auto resolved = resolveBackupPath(path);
  if (!resolved) {
    reply(fmt::format("bad {}: {}", pathLabel, resolved.error().message()));
    return std::nullopt;
  }
  auto dir = resolveBackupPath(api.services.config().BackupDir);
  if (!dir) {
    reply("bad backup dir: " + dir.error().message());
    return std::nullopt;
  }
  if (!backupPathInside(*resolved, *dir)) {
    reply(std::string(outsideText));
    return std::nullopt;
  }
  return std::move(*resolved);
}


}  // namespace

void registerBackupRoutes(Router& mux, Api& api) {
  // Every route is wrapped in auth, so the session check runs before the role gate inside each
  // handler.
  mux.handle("/api/metrics", api.auth(api.bind(handleMetricsJSON)));
  mux.handle("/api/backup", api.auth(api.bind(handleBackup)));
  mux.handle("/api/backups", api.auth(api.bind(handleListBackups)));
  mux.handle("/api/restore", api.auth(api.bind(handleRestore)));
  mux.handle("/api/backup/cleanup", api.auth(api.bind(handleBackupCleanup)));
}

void handleBackup(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  RequestDatabase chosen = currentDBForRequest(api, w, r);
  // answered means a gate has already replied; otherwise no database is open and the error is sent
  // here.
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, "база не открыта");
    return;
  }

  BackupConfig config;
  // Only the bare media type selects JSON; with parameters the body is read as a form.
  if (r.header.get("Content-Type") == "application/json") {
    Result<std::string> body = r.readAll();
    // A body that cannot be read is reported through the same "bad json" reply, carrying the read
    // error.
    Result<BackupConfig> decoded = body ? decodeBackupConfigJson(*body) : Result<BackupConfig>(fail(body.error()));
    if (!decoded) {
      api.jsonErr(w, r, "bad json: " + decoded.error().message());
      return;
    }
    config = std::move(*decoded);
  } else {
    config = backupConfigFromForm(parseFormValues(r));
  }
  if (config.Target.empty()) config.Target = "disk";
  if (config.Path.empty()) config.Path = api.services.config().BackupDir;
  // Only the disk target writes to a local folder.
  if (config.Target == "disk" &&
      !insideBackupDir(api, config.Path, "path", "path must be inside the configured backup directory",
                       [&](const std::string& text) { api.jsonErr(w, r, text); })) {
    return;
  }

  BackupResult result = backupDatabase(*chosen.db, config);
  // Success and failure each bump their own counter and write an audit event; the reply carries
  // result.Error as its message.
  if (result.Success) {
    api.services.metrics.BackupsOK.fetch_add(1);
    auditBackup(api.access, r, "success", result.Target, true,
                {{"size", std::to_string(result.Size)},
                 {"path", backupJsonText(result.Path)},
                 {"compress", config.Compress ? "true" : "false"}});
  } else {
    api.services.metrics.BackupsFail.fetch_add(1);
    auditBackup(api.access, r, "failure", result.Target, true, {{"error", backupJsonText(result.Error)}});
  }
  jsonResp(w, result.Success, [&result](JsonWriter& jw) { result.writeJson(jw); }, result.Error, "");
}

void handleListBackups(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  std::string dir = r.queryValue("dir");
  if (dir.empty()) dir = api.services.config().BackupDir;
  if (!insideBackupDir(api, dir, "dir", "dir must be inside the configured backup directory",
                       [&](const std::string& text) { api.jsonErr(w, r, text); })) {
    return;
  }
  const std::vector<BackupInfo> backups = ListBackups(dir);
  jsonResp(
      w, true,
      [&backups](JsonWriter& jw) {
        // An empty directory is answered as JSON null rather than an empty array.
        if (backups.empty()) {
          jw.null();
          return;
        }
        jw.beginArray();
        for (const BackupInfo& b : backups) b.writeJson(jw);
        jw.endArray();
      },
      "", "");
}

void handleRestore(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  FormValues form = parseFormValues(r);
  const std::string backup = form.get("backup");
  std::string name = form.get("name");
  if (backup.empty() || name.empty()) {
    api.jsonErr(w, r, "backup and name required");
    return;
  }
  // A name given with the pool extension and one given without it map to the same key.
  if (name.ends_with(kPoolExtension)) name.resize(name.size() - kPoolExtension.size());
  if (Result<std::string> valid = validateDBName(name); !valid) {
    api.jsonErr(w, r, "invalid destination name: " + valid.error().message());
    return;
  }
  // Exactly one extension on the name as validated ("a.kvx.kvx" stays a name of its own).
  const std::string key = std::string(trimWhiteSpace(name)) + std::string(kPoolExtension);
  auto reply = [&](const std::string& text) { api.jsonErr(w, r, text); };
  // The file the checks judged, with its links followed, is the one copied.
  const std::optional<std::string> source =
      insideBackupDir(api, backup, "backup path", "backup path must be inside the configured backup directory", reply);
  if (!source) return;
  // Nothing is closed for a backup that cannot be read.
  if (struct stat st {}; ::stat(source->c_str(), &st) != 0) {
    reply(wrap("open backup", sysError("open", backup, errno)).message());
    return;
  } else if (!S_ISREG(st.st_mode)) {
    reply("open backup: " + backup + " is not a file");
    return;
  }
  // The pool opens a linked name from its own file, which a restore into the data directory
  // would leave unchanged while reporting success.
  if (api.services.linked.Get(key)) {
    reply("cannot restore over a database linked by path: " + key);
    return;
  }

  // The pooled database is closed before its file is overwritten, then reopened, and the reply
  // carries the statistics of the restored copy.
  api.services.pool.close(key);
  const std::string dest = (std::filesystem::path(api.services.config().DataDir) / key).string();
  if (Status restored = RestoreBackup(*source, dest); !restored) {
    reply(restored.error().message());
    return;
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(key, true);
  if (!db) {
    reply(db.error().message());
    return;
  }
  auditBackup(api.access, r, "restore", key, true, {{"backup_path", backupJsonText(backup)}});
  answerDBStats(w, **db);
}

void handleBackupCleanup(Api& api, http::Request& r, http::Response& w) {
  // The method is checked before the role gate, so a non-POST request gets 405 whatever the
  // caller's role.
  if (r.method != "POST") {
    writeErr(w, 405, "POST only");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "ddl")) return;
  Result<std::string> body = r.readAll();
  // A body that cannot be read or decoded gives zero limits; the directory then defaults, and the
  // check below answers 400. For example, {"keep_last":5} passes the check, while {} does not.
  CleanupRequest req = body ? decodeCleanupRequest(*body) : CleanupRequest{};
  if (req.dir.empty()) req.dir = api.services.config().BackupDir;
  const std::chrono::nanoseconds maxAge = backupAgeLimit(req.maxAgeDays);
  if (req.keepLast == 0 && maxAge.count() == 0) {
    writeErr(w, 400, "specify keep_last or max_age_days");
    return;
  }
  if (!insideBackupDir(api, req.dir, "dir", "dir must be inside the configured backup directory",
                       [&](const std::string& text) { writeErr(w, 400, text); })) {
    return;
  }

  CleanupResult result = CleanupBackups(req.dir, req.keepLast, maxAge);
  // The audit outcome follows the status alone, so a sweep that removed some files and then failed
  // is recorded as a failure, with its count.
  auditBackup(api.access, r, "cleanup", req.dir, bool(result.status),
              {{"removed_count", std::to_string(result.removed.size())},
               {"keep_last", std::to_string(req.keepLast)},
               {"max_age_days", std::to_string(req.maxAgeDays)}});
  writeJSON(w, [&result](JsonWriter& jw) {
    jw.beginObject();
    jw.key("removed_count");
    jw.int64(int64_t(result.removed.size()));
    jw.key("removed");
    if (result.removed.empty()) {
      jw.null();
    } else {
      jw.beginArray();
      for (const std::string& path : result.removed) jw.string(path);
      jw.endArray();
    }
    // The reply still lists what was removed when an error is reported, so a partial clean-up
    // shows both.
    if (!result.status) {
      jw.key("error");
      jw.string(result.status.error().message());
    }
    jw.endObject();
  });
}

}  // namespace korvex
