// The pool routes: /api/pool lists and closes pooled databases, /api/opendb opens one and makes
// it the current database.
#include "api/api.h"
#include "api/query_endpoint.h"
#include "base/version.h"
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
    std::string name = r.queryValue("name");
    if (name.empty()) {
      api.jsonErr(w, r, "name required");
      return;
    }
    if (!api.access.passesDBGate(w, r, name)) return;
    api.services.pool.close(name);
    jsonResp(w, true, [](JsonWriter& jw) { jw.string("closed"); }, "", "");
    return;
  }
  api.jsonErr(w, r, "method not allowed");
}

// ---- /api/opendb ----

void handleOpenDB(Api& api, http::Request& r, http::Response& w) {
  // Opening creates a missing database and switches the current one: never on a GET.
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
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    api.jsonErr(w, r, db.error().message());
    return;
  }
  DBStats st = (*db)->Stats();
  st.Version = "Korvex " + std::string(versionText());
  jsonResp(
      w, true,
      [&st](JsonWriter& jw) {
        jw.beginObject();
        jw.key("path");
        jw.string(st.Path);
        jw.key("filename");
        jw.string(st.Filename);
        jw.key("size");
        jw.string(st.Size);
        jw.key("total_pages");
        jw.uint64(st.TotalPages);
        jw.key("table_count");
        jw.int64(st.TableCount);
        jw.key("version");
        jw.string(st.Version);
        jw.endObject();
      },
      "", "");
}

}  // namespace korvex
