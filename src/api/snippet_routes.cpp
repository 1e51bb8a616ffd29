// /api/snippets: the saved SQL snippets of the database a request addresses (the pooled database
// named by "db", else the current one). GET lists them; POST adds, PUT changes and DELETE removes
// one, each needing the "write" role on top of "read".
#include "api/data_ops_routes.h"
#include "api/json_body.h"
#include "api/routes.h"
#include "base/text/trim.h"
#include "net/http/replies.h"
#include "service/snippet_store.h"

namespace korvex {

namespace {

void answerSnippet(http::Response& w, const Snippet& s) {
  jsonResp(w, true, [&s](JsonWriter& jw) { s.writeJson(jw); }, "", "");
}

void listSnippets(SnippetStore& store, http::Response& w) {
  std::optional<std::vector<Snippet>> list = store.list();
  jsonResp(
      w, true,
      [&list](JsonWriter& jw) {
        // An unreadable side file lists as null rather than failing the page that shows it.
        if (!list) {
          jw.null();
          return;
        }
        jw.beginArray();
        for (const Snippet& s : *list) s.writeJson(jw);
        jw.endArray();
      },
      "", "");
}

}  // namespace

void registerSnippetRoutes(Router& mux, Api& api) { mux.handle("/api/snippets", api.auth(api.bind(handleSnippets))); }

void handleSnippets(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "read")) return;
  RequestDatabase chosen = getDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, "no database open");
    return;
  }
  std::shared_ptr<SnippetStore> store = snippetStoreFor(chosen.db->Path());

  if (r.method == "GET") {
    listSnippets(*store, w);
    return;
  }
  if (r.method != "POST" && r.method != "PUT" && r.method != "DELETE") {
    writeErr(w, 405, "method not allowed");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "write")) return;

  if (r.method == "DELETE") {
    std::string id = r.queryValue("id");
    if (id.empty()) {
      api.jsonErr(w, r, "id required");
      return;
    }
    if (Status removed = store->remove(id); !removed) {
      api.jsonErr(w, r, removed.error().message());
      return;
    }
    jsonResp(
        w, true,
        [](JsonWriter& jw) {
          jw.beginObject();
          jw.key("deleted");
          jw.boolean(true);
          jw.endObject();
        },
        "", "");
    return;
  }

  // POST reads {"name", "sql"}, PUT {"id", "name", "sql"}.
  const bool put = r.method == "PUT";
  Result<boost::json::object> body = readJsonObjectBody(r);
  auto member = [&](std::string_view key, bool wanted) -> Result<std::string> {
    if (!body) return fail(body.error());
    if (!wanted) return std::string();
    return textMember(*body, key);
  };
  Result<std::string> id = member("id", put);
  Result<std::string> name = member("name", true);
  Result<std::string> sql = member("sql", true);
  for (const Result<std::string>* field : {&id, &name, &sql}) {
    if (!*field) {
      api.jsonErr(w, r, "bad json: " + field->error().message());
      return;
    }
  }

  if (!put) {
    if (trimWhiteSpace(*sql).empty()) {
      api.jsonErr(w, r, "sql required");
      return;
    }
    Result<Snippet> added = store->add(*name, *sql);
    if (!added) {
      api.jsonErr(w, r, added.error().message());
      return;
    }
    answerSnippet(w, *added);
    return;
  }

  if (id->empty()) {
    api.jsonErr(w, r, "id required");
    return;
  }
  Result<Snippet> updated = store->update(*id, *name, *sql);
  if (!updated) {
    api.jsonErr(w, r, updated.error().message());
    return;
  }
  answerSnippet(w, *updated);
}

}  // namespace korvex
