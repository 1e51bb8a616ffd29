// Liveness and readiness probes, public so that orchestrators can call them without a login.
#include <fcntl.h>
#include <unistd.h>

#include "base/duration.h"
#include "api/api.h"
#include "base/version.h"
#include "net/http/replies.h"

namespace korvex {

// Uptime is the time since the metrics' start, cut down to whole seconds before it is formatted;
// the keys below are written in alphabetical order.
void handleHealth(Api& api, http::Request&, http::Response& w) {
  const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                   api.services.metrics.StartTime);
  const std::string version = "Korvex " + std::string(versionText());
  const auto openDatabases = static_cast<int64_t>(api.services.pool.size());
  const int64_t queries = api.services.metrics.Queries.load();
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("open_databases");
        jw.int64(openDatabases);
        jw.key("queries");
        jw.int64(queries);
        jw.key("status");
        jw.string("running");
        jw.key("uptime");
        jw.string(formatDuration(up));
        jw.key("version");
        jw.string(version);
        jw.endObject();
      },
      "", "");
}

// Ready means the data directory takes writes: a probe file is written and removed again.
void handleReady(Api& api, http::Request&, http::Response& w) {
  // The probe always has the same name, and O_TRUNC lets a file left over from an earlier check be
  // written over instead of making the open fail.
  const std::string probe = api.services.config().DataDir + "/.ready_check";
  bool ok = false;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ok = ::write(fd, "ok", 2) == 2;
    // close runs even when the write failed, so the descriptor is always released; ready needs
    // both the two-byte write and the close to succeed.
    ok = ::close(fd) == 0 && ok;
  }
  if (!ok) {
    w.writeHeader(503);
    (void)w.write(R"({"status":"unhealthy","reason":"data dir not writable"})");
    return;
  }
  ::unlink(probe.c_str());
  // Only a probe that was written is removed before the 200 answer goes out.
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  (void)w.write(R"({"status":"ready"})");
}

}  // namespace korvex
