// The route table of the server core. Each feature folder registers its own routes through the
// route groups handed to NewServer; the profiling routes come last, when enabled.
#include "app/banner.h"
#include "net/http/replies.h"
#include "app/server.h"

namespace korvex {
namespace {

// Every path no other pattern claims. The database explorer page at "/" belongs to the web
// interface; until it is registered here, "/" answers like any unknown path. It runs behind `auth`,
// so an unknown path first meets the login check (pages go to /login, API calls get 401).
void routesNotFound(http::Request&, http::Response& w) { http::httpError(w, "404 page not found", 404); }

}  // namespace

void Server::routes(const std::vector<RouteGroup>& groups) {
  auto bind = [this](void (*fn)(Server&, http::Request&, http::Response&)) {
    return [this, fn](http::Request& r, http::Response& w) { fn(*this, r, w); };
  };
  mux_.handle("/api/health", bind(handleHealth));
  mux_.handle("/api/ready", bind(handleReady));
  mux_.handle("/metrics", bind(handleMetrics));
  mux_.handle("/", auth(routesNotFound));
  mux_.handle("/api/opendb", auth(bind(handleOpenDB)));
  mux_.handle("/api/query", auth(remoteAwareParam("db", bind(handleQuery))));
  mux_.handle("/api/query/cancel/", auth(bind(handleQueryCancel)));
  mux_.handle("/api/query/list", auth(bind(handleQueryList)));
  mux_.handle("/api/pool", auth(bind(handlePool)));
  mux_.handle("/import", auth(bind(handleImportRedirect)));
  mux_.handle("/api/version", bind(handleVersion));
  for (const RouteGroup& group : groups) group(*this, mux_);
  if (config_.PprofEnabled) registerPprofRoutes(*this, mux_);
}

void handleVersion(Server&, http::Request&, http::Response& w) {
  jsonResp(
      w, true,
      [](JsonWriter& jw) {
        jw.beginObject();
        jw.key("compiler");
        jw.string("g++ " __VERSION__);
        jw.key("version");
        jw.string(versionText());
        jw.endObject();
      },
      "", "");
}

void handleImportRedirect(Server&, http::Request& r, http::Response& w) {
  std::string target = "/parser";
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  http::redirect(w, r, target, 302);
}

}  // namespace korvex
