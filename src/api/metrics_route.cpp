// GET /metrics: the metrics registry in the Prometheus text format, public so that a scraper needs
// no session.
#include "app/server.h"

namespace korvex {

void handleMetrics(Server& s, http::Request&, http::Response& w) {
  // The request middleware keeps its own count of requests; the registry shows that count.
  s.metrics.HTTPRequests.store(static_cast<int64_t>(s.httpRequests.load(std::memory_order_relaxed)));
  std::string text = s.metrics.PrometheusText();
  w.header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
  w.writeHeader(200);
  (void)w.write(text);
}

}  // namespace korvex
