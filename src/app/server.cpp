/*
 * Builds the Server: the services from the configuration, the access checks from the services'
 * configuration, then the API object over both, and opens the audit log when a path is configured.
 * It then fills the route table: the built-in groups first, then the caller's groups, and the
 * profiling routes last when enabled.
 */
#include "app/server.h"

#include "api/demo_mode.h"
#include "api/routes.h"
#include "api/view_routes.h"
#include "base/log.h"

namespace korvex {

Result<std::unique_ptr<Server>> Server::NewServer(Config config, std::vector<RouteGroup> groups) {
  std::unique_ptr<Server> s(new Server());
  s->services_ = Services::create(std::move(config));
  KVX_ASSIGN(s->access_, Access::create(s->services_->config()));
  s->api_ = std::make_unique<Api>(*s->services_, *s->access_);

  // An audit log that cannot be opened is logged and skipped, and construction still succeeds.
  if (!s->config().AuditLogPath.empty()) {
    if (Status opened = s->access_->audit.open(s->config().AuditLogPath); !opened) {
      logging::error("audit log open failed; continuing without audit",
                     {{"path", s->config().AuditLogPath}, {"error", opened.error().message()}});
    }
  }

  Api& api = *s->api_;
  // The lambda keeps a reference to the configuration owned by services_, which lives as long as
  // the Server does.
  if (s->config().DemoMode) {
    // The demo content may install a filter of its own later; this one keeps the banner's promise.
    api.demoModeBlocked = [&cfg = s->config()](http::Request& r, http::Response& w) { return demoModeBlocked(cfg, r, w); };
  }
  registerCoreRoutes(s->mux_, api);
  registerPoolRoutes(s->mux_, api);
  registerQueryRoutes(s->mux_, api);
  registerViewRoutes(s->mux_, api);
  registerDatabaseRoutes(s->mux_, api);
  registerTableRoutes(s->mux_, api);
  registerTransactionRoutes(s->mux_, api);
  registerRestRoutes(s->mux_, api);
  registerErrorLogRoutes(s->mux_, api);
  registerLinkedRoutes(s->mux_, api);
  registerRemoteRoutes(s->mux_, api);
  registerBackupRoutes(s->mux_, api);
  registerSnippetRoutes(s->mux_, api);
  registerBulkInsertRoutes(s->mux_, api);
  registerIntegrityRoutes(s->mux_, api);
  registerRowEditRoutes(s->mux_, api);
  registerAuthRoutes(s->mux_, api);
  registerUserRoutes(s->mux_, api);
  registerTenantRoutes(s->mux_, api);
  registerMigrationRoutes(s->mux_, api);
  registerSQLExportRoutes(s->mux_, api);
  registerSQLImportRoutes(s->mux_, api);
  registerImportRoutes(s->mux_, api);
  // Caller groups get the same Api, so they reach the same services and access checks as the
  // built-in routes.
  for (const RouteGroup& group : groups) group(s->mux_, api);
  if (s->config().PprofEnabled) registerPprofRoutes(s->mux_, api);
  return s;
}

}  // namespace korvex
