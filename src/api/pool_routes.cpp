// The pool routes: /api/pool lists and closes pooled databases, /api/opendb opens one and makes
// it the current database.
#include <filesystem>

#include "api/api.h"
#include "api/data_api_support.h"
#include "service/wire_db.h"
#include "api/query_endpoint.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {

void registerPoolRoutes(Router& mux, Api& api) {
  mux.handle("/api/opendb", api.auth(api.bind(handleOpenDB)));
  mux.handle("/api/pool", api.auth(api.bind(handlePool)));
}

// ---- /api/pool ----

void handlePool(Api& api, http::Request& r, http::Response& w) {
  if (r.method == "GET") {
    const std::vector<PoolEntry> entries = api.services.pool.list();
    jsonResp(
        w, true,
        [&](JsonWriter& jw) {
          jw.beginArray();
          for (const PoolEntry& e : entries) {
            jw.beginObject();
            jw.key("name");
            jw.string(e.name);
            jw.key("active");
            jw.boolean(e.active);
            jw.key("tables");
            jw.int64(e.tables);
            jw.endObject();
          }
          jw.endArray();
        },
        "", "");
    return;
  }
  if (r.method == "DELETE") {
    // Closing cuts every other client off the database: an administrator's call.
    if (!api.access.passesRoleGate(w, r, "admin")) return;
    std::string name = r.queryValue("name");
    if (name.empty()) {
      api.jsonErr(w, r, "name required");
      return;
    }
    if (!api.access.passesDBGate(w, r, name)) return;
    // The name is the pool key as the listing shows it; any other name closes nothing, and the
    // caller is told so rather than told it worked.
    if (!api.services.pool.find(name)) {
      api.jsonErr(w, r, "database not open: " + name);
      return;
    }
    api.services.pool.close(name);
    jsonResp(w, true, [](JsonWriter& jw) { jw.string("closed"); }, "", "");
    return;
  }
  api.jsonErr(w, r, "method not allowed");
}

// ---- /api/opendb ----

namespace {

// A response nobody reads: asks a gate whether it would pass without sending its refusal.
class UnsentResponse : public http::Response {
 public:
  http::Headers& header() override { return headers_; }
  void writeHeader(int) override {}
  Status write(std::string_view) override { return {}; }
  Status flush() override { return {}; }
  void closeAfterReply() override {}

 private:
  http::Headers headers_;
};

void answerRemoteInfo(http::Response& w, const std::string& infoJson) {
  jsonResp(w, true, [&infoJson](JsonWriter& jw) { jw.raw(infoJson); }, "", "");
}

}  // namespace

void handleOpenDB(Api& api, http::Request& r, http::Response& w) {
  // Opening switches the current database for every client (and may create one): never on a GET.
  if (r.method != "POST") {
    w.header().set("Allow", "POST");
    writeErr(w, 405, "POST only");
    return;
  }
  FormValues form = parseFormValues(r);
  Result<std::string> key = validateDBName(form.get("name"));
  if (!key) {
    api.jsonErr(w, r, key.error().message());
    return;
  }
  if (!api.access.passesDBGate(w, r, *key)) return;
  if (api.remoteDBs) {
    if (std::optional<RemoteDB> remote = api.remoteDBs->Get(*key)) {
      Result<std::string> info = api.remoteDBs->activate(*remote);
      if (!info) {
        api.jsonErr(w, r, "не удалось подключиться к удалённой базе: " + info.error().message());
        return;
      }
      answerRemoteInfo(w, *info);
      return;
    }
  }
  // Opening a name without a file creates the database: only those who may create databases can
  // do that. Everyone else is told it does not exist, and nothing is created.
  if (!api.services.pool.find(*key)) {
    std::error_code ec;
    const bool exists = std::filesystem::exists(databaseFilePath(api.services, *key), ec);
    UnsentResponse unsent;
    if (!exists && !api.access.passesRoleGate(unsent, r, "ddl")) {
      api.jsonErr(w, r, "database not found");
      return;
    }
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    api.jsonErr(w, r, db.error().message());
    return;
  }
  answerDBStats(w, **db);
}

}  // namespace korvex
