// The error log endpoint: read, switch on and off, and clear the in-memory log of recent errors.
// The benchmark endpoint lives in benchmark_route.cpp.
#include "api/json_body.h"
#include "api/routes.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {

void handleBenchmark(Api& api, http::Request& r, http::Response& w);

namespace {

void answerText(http::Response& w, std::string_view text) {
  jsonResp(w, true, [text](JsonWriter& jw) { jw.string(text); }, "", "");
}

void handleErrorLog(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  ErrorLog& log = api.services.errorLog;
  if (r.method == "POST") {
    std::string action = parseFormValues(r).get("action");
    if (action.empty()) action = jsonBodyText(r, "action");
    if (action == "enable") {
      log.on.store(true);
      answerText(w, "error logging enabled");
    } else if (action == "disable") {
      log.on.store(false);
      answerText(w, "error logging disabled");
    } else if (action == "clear") {
      log.clear();
      answerText(w, "error log cleared");
    } else {
      // Written directly: a mistyped action is not itself an error worth recording.
      jsonResp(w, false, nullptr, "unknown action: use enable, disable, clear", "");
    }
    return;
  }
  const bool enabled = log.on.load();
  std::vector<ErrorEntry> entries = log.entries();
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("count");
        jw.int64(static_cast<int64_t>(entries.size()));
        jw.key("enabled");
        jw.boolean(enabled);
        jw.key("entries");
        jw.beginArray();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) writeErrorEntry(jw, *it);
        jw.endArray();
        jw.endObject();
      },
      "", "");
}

}  // namespace

void registerErrorLogRoutes(Router& mux, Api& api) {
  mux.handle("/api/errors", api.auth(api.bind(handleErrorLog)));
  mux.handle("/api/benchmark", api.auth(api.bind(handleBenchmark)));
}

}  // namespace korvex
