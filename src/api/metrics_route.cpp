// The metrics registry over HTTP: GET /metrics in the Prometheus text format, public so that a
// scraper needs no session, and /api/metrics as JSON in the envelope behind the login.
#include "api/api.h"
#include "api/backup_routes.h"
#include "net/http/replies.h"

namespace korvex {

void handleMetrics(Api& api, http::Request&, http::Response& w) {
  std::string text = api.services.metrics.PrometheusText();
  w.header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(text);
}

void handleMetricsJSON(Api& api, http::Request&, http::Response& w) {
  const MetricsJSON snapshot = api.services.metrics.JSON();
  jsonResp(w, true, [&snapshot](JsonWriter& jw) { snapshot.writeJson(jw); }, "", "");
}

}  // namespace korvex
