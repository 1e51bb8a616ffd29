// GET /metrics: the metrics registry in the Prometheus text format, public so that a scraper needs
// no session.
#include "api/api.h"

namespace korvex {

void handleMetrics(Api& api, http::Request&, http::Response& w) {
  std::string text = api.services.metrics.PrometheusText();
  w.header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(text);
}

}  // namespace korvex
