#include "api/demo_mode.h"

#include <array>

#include "api/read_only_sql.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {
namespace {

// Paths that change nothing whatever the method: logging in and out, the query endpoint (whose
// statements pass the statement gate) and cancelling a query. An entry ending in "/" admits the
// paths below it.
constexpr std::array<std::string_view, 7> kDemoAllowedPaths = {
    "/login", "/logout", "/api/auth/login", "/api/query", "/api/query/cancel/", "/api/ai/sql-suggest",
    "/api/vector/search"};
constexpr std::string_view kDemoDashboardPrefix = "/api/dashboards/";
constexpr std::array<std::string_view, 4> kDemoDashboardEndings = {"/render", "/builder/preview", "/builder/schema",
                                                                   "/ai/suggest"};
// Transaction statements change nothing by themselves; what runs inside meets the gate.
constexpr std::array<std::string_view, 6> kDemoTransactionOpenings = {"BEGIN", "START TRANSACTION", "COMMIT",
                                                                      "ROLLBACK", "END", "SET "};

}  // namespace

bool demoModeBlocked(const Config& config, const http::Request& r, http::Response& w) {
  if (!config.DemoMode) return false;
  if (r.method == "GET" || r.method == "HEAD" || r.method == "OPTIONS") return false;
  for (std::string_view allowed : kDemoAllowedPaths) {
    if (r.path == allowed || (allowed.ends_with('/') && r.path.starts_with(allowed))) return false;
  }
  if (r.path.starts_with(kDemoDashboardPrefix)) {
    for (std::string_view ending : kDemoDashboardEndings) {
      if (r.path.ends_with(ending)) return false;
    }
  }
  w.header().set("Content-Type", "application/json");
  w.writeHeader(403);
  (void)w.write("{\"success\":false,\"error\":\"" + std::string(kDemoModeMessage) + "\"}");
  return true;
}

std::string demoRejectWriteSQL(const Config& config, std::string_view sql) {
  if (!config.DemoMode) return "";
  const std::string upper = toAsciiUpper(trimWhiteSpace(sql));
  for (std::string_view opening : kDemoTransactionOpenings) {
    if (upper.starts_with(opening)) return "";
  }
  std::string reason = readOnlySQLRefusal(sql);
  if (reason.empty()) return "";
  return std::string(kDemoModeMessage) + " (" + reason + ")";
}

}  // namespace korvex
