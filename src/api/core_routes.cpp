// The routes of the server core: probes, metrics, version, the /import redirect and the catch-all
// for paths no other route claims.
#include "api/api.h"
#include "base/version.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// Every path no other pattern claims. The database explorer page at "/" belongs to the web
// interface; until it is registered, "/" answers like any unknown path. It runs behind `auth`, so
// an unknown path first meets the login check (pages go to /login, API calls get 401).
void notFound(http::Request&, http::Response& w) { http::httpError(w, "404 page not found", 404); }

}  // namespace

void registerCoreRoutes(Router& mux, Api& api) {
  mux.handle("/api/health", api.bind(handleHealth));
  mux.handle("/api/ready", api.bind(handleReady));
  mux.handle("/metrics", api.bind(handleMetrics));
  mux.handle("/", api.auth(notFound));
  mux.handle("/import", api.auth(api.bind(handleImportRedirect)));
  mux.handle("/api/version", api.bind(handleVersion));
}

void handleVersion(Api&, http::Request&, http::Response& w) {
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

void handleImportRedirect(Api&, http::Request& r, http::Response& w) {
  std::string target = "/parser";
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  http::redirect(w, r, target, 302);
}

}  // namespace korvex
