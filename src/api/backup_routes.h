// The backup endpoints (backup, listing, restore, clean-up) and the metrics in JSON.
//
// Every folder a client names — the disk target's path, the listed folder, the clean-up folder,
// the backup a restore reads — must lie inside the server's backup directory once symbolic links
// are followed: a client can neither write backups into nor delete files from any other folder,
// nor restore another database's file into one of its own.
#pragma once

#include "api/api.h"

namespace korvex {

// /api/backup: backs the current database up (JSON body or form settings); answers the result.
void handleBackup(Api& api, http::Request& r, http::Response& w);
// /api/backups?dir=: the backup files of a folder.
void handleListBackups(Api& api, http::Request& r, http::Response& w);
// /api/restore, form fields `backup` and `name`: the backup replaces the database file, which is
// reopened as the current database.
void handleRestore(Api& api, http::Request& r, http::Response& w);
// POST /api/backup/cleanup, JSON {"dir", "keep_last", "max_age_days"}.
void handleBackupCleanup(Api& api, http::Request& r, http::Response& w);
// /api/metrics: the metrics registry in the envelope.
void handleMetricsJSON(Api& api, http::Request& r, http::Response& w);

}  // namespace korvex
