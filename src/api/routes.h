// The route groups of the data API, the accounts and the tenants; each installs its routes on the
// server's router and is called once while the server is built.
#pragma once

#include "api/api.h"

namespace korvex {

// Databases: list, open, create, upload, delete, info.
void registerDatabaseRoutes(Router& mux, Api& api);
// Tables, rows and schema of the explorer.
void registerTableRoutes(Router& mux, Api& api);
// Transactions that span requests.
void registerTransactionRoutes(Router& mux, Api& api);
// The REST v1 endpoints.
void registerRestRoutes(Router& mux, Api& api);
// The error log and the benchmark endpoints.
void registerErrorLogRoutes(Router& mux, Api& api);
// Databases linked by path and the server's folder browser.
void registerLinkedRoutes(Router& mux, Api& api);
// Databases on other instances; installs api.remoteDBs.
void registerRemoteRoutes(Router& mux, Api& api);
// Backups, restores, clean-up and the backup metrics; starts the retention scheduler.
void registerBackupRoutes(Router& mux, Api& api);
// Saved SQL snippets.
void registerSnippetRoutes(Router& mux, Api& api);
// Bulk insert.
void registerBulkInsertRoutes(Router& mux, Api& api);
// Integrity check, table repair and database download.
void registerIntegrityRoutes(Router& mux, Api& api);
// Inline row edit.
void registerRowEditRoutes(Router& mux, Api& api);
// Login, logout and sessions.
void registerAuthRoutes(Router& mux, Api& api);
// User management.
void registerUserRoutes(Router& mux, Api& api);
// Tenant management.
void registerTenantRoutes(Router& mux, Api& api);
// Versioned migrations: status, up and down.
void registerMigrationRoutes(Router& mux, Api& api);
// The SQL dump download (export only; the script-import routes are registered on their own).
void registerSQLExportRoutes(Router& mux, Api& api);
// SQL script import: synchronous, as a background job with progress, and the import directory.
void registerSQLImportRoutes(Router& mux, Api& api);
// File import: upload, preview, mapping suggestion, profiles and run.
void registerImportRoutes(Router& mux, Api& api);

}  // namespace korvex
