/*
 * Serves the view routes: handleViews sends GET on /api/views to listing and POST to creation, and
 * handleViewByName takes the single path segment after the prefix and sends "preview" to
 * handleViewPreview and DELETE to dropping. Each route first resolves an open pool database
 * through viewsDatabase, which writes its own error answer and returns null on failure, so a
 * caller only has to return. Creating and dropping run their executor inside viewsWrite under the
 * database's write gate. Listing and preview read the stored definitions through listViews. Every
 * reply, success or error, leaves through viewsAnswer, jsonResp or jsonErr.
 */
#include "api/view_routes.h"

#include <boost/json.hpp>

#include "api/read_only_sql.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "net/http/replies.h"
#include "service/pool.h"
#include "service/statements.h"
#include "sql/query/select_pipeline.h"
#include "sql/stmt/view_ddl.h"
#include "sql/stmt/view_store.h"
#include "sql/stmt/write_class.h"

namespace korvex {
namespace {

// handleViewByName strips this prefix to get the view name, and it is registered as a route of its
// own so that paths below it reach handleViewByName.
constexpr std::string_view kViewsPrefix = "/api/views/";
// previewView truncates the executed rows to this count, so a view yielding 25 rows answers with
// its first 10.
constexpr size_t kViewPreviewRows = 10;

// Fields start empty and orReplace false, so a missing or null key keeps these defaults;
// createViewRoute then rejects an empty db, name or body.
struct CreateViewBody {
  std::string db;
  std::string name;
  std::string body;
  bool orReplace = false;
};

// {"db", "name", "body", "or_replace"}: keys match without regard to case, others are ignored,
// null leaves a field as it is.
Result<CreateViewBody> decodeCreateViewBody(std::string_view text) {
  // A blank or whitespace-only body fails before parsing, so the client sees "bad JSON body: EOF".
  if (trimWhiteSpace(text).empty()) return fail(Error("EOF"));
  KVX_ASSIGN(boost::json::value doc, parseJson(text));
  CreateViewBody out;
  // A literal JSON null gives an all-default body, which the required-field check in
  // createViewRoute then refuses.
  if (doc.is_null()) return out;
  if (!doc.is_object()) {
    return fail(errorf("json: cannot unmarshal {} into the view request", jsonKindName(doc)));
  }
  for (const auto& member : doc.as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    // Points at the string field the key selects; or_replace and unknown keys continue before
    // reaching the string check, so it is never null there.
    std::string* text = nullptr;
    // Keys are compared case-insensitively, so "DB" and "db" both assign out.db; when both are
    // present, the later one in iteration order wins.
    if (equalFoldAscii(key, "db")) {
      text = &out.db;
    } else if (equalFoldAscii(key, "name")) {
      text = &out.name;
    } else if (equalFoldAscii(key, "body")) {
      text = &out.body;
    } else if (equalFoldAscii(key, "or_replace")) {
      if (!v.is_bool()) {
        return fail(errorf("json: cannot unmarshal {} into field or_replace of type bool", jsonKindName(v)));
      }
      out.orReplace = v.get_bool();
      continue;
    } else {
      continue;
    }
    if (!v.is_string()) {
      // The error names the key lower-cased, e.g. {"Name": 5} reports field name of type string.
      return fail(errorf("json: cannot unmarshal {} into field {} of type string", jsonKindName(v),
                         toAsciiLower(key)));
    }
    *text = std::string(v.get_string().data(), v.get_string().size());
  }
  return out;
}

// The open database a request names, after the database gate and the gate of `role`; null when
// the request has been answered.
std::shared_ptr<Database> viewsDatabase(Api& api, http::Request& r, http::Response& w, std::string key,
                                        std::string_view role) {
  // A name that already ends in the pool extension is left as it is, so "shop" and "shop" plus the
  // extension find the same database.
  if (!key.ends_with(kPoolExtension)) key += kPoolExtension;
  std::shared_ptr<Database> db = api.services.pool.find(key);
  if (!db) {
    api.jsonErr(w, r, "database not open: " + key + " (call /api/opendb first or pass an open db name)");
    return nullptr;
  }
  // The role gate runs only when the database gate passes; each gate writes its own refusal, so
  // nothing more is answered here.
  if (!api.access.passesDBGate(w, r, key) || !api.access.passesRoleGate(w, r, role)) return nullptr;
  return db;
}

// The database that the query's ?db= names, as viewsDatabase gives it.
std::shared_ptr<Database> queriedViewsDatabase(Api& api, http::Request& r, http::Response& w, std::string_view role) {
  const std::string key = r.queryValue("db");
  // An empty ?db= is refused here, rather than being looked up as a name that is only the
  // extension.
  if (key.empty()) {
    api.jsonErr(w, r, "db is required");
    return nullptr;
  }
  return viewsDatabase(api, r, w, key, role);
}

// The views stored in the database; nothing when the request has been answered.
std::optional<std::vector<ViewDef>> viewsOrAnswer(Api& api, http::Request& r, http::Response& w, Database& db) {
  // A listing failure is sent to the client with the store's own message.
  Result<std::vector<ViewDef>> views = listViews(db);
  if (!views) {
    api.jsonErr(w, r, views.error().message());
    return std::nullopt;
  }
  return std::move(*views);
}

void viewsAnswer(Api& api, http::Request& r, http::Response& w, const Result<StatementResult>& result) {
  if (!result) {
    api.jsonErr(w, r, result.error().message());
    return;
  }
  // The statement result serializes itself through writeJson inside the success envelope.
  jsonResp(w, true, [&result](JsonWriter& jw) { result->writeJson(jw); }, "", "");
}

// Runs a view executor holding the database's write slot, as every writer does.
Result<StatementResult> viewsWrite(Database& db, const std::function<Result<StatementResult>()>& run) {
  // Acquiring the write slot waits at most kQueryWriteGateWait; on failure KVX_ASSIGN returns that
  // error without calling run, and viewsAnswer reports it.
  KVX_ASSIGN(WriteGate gate, db.txWrite().GateWrite(kQueryWriteGateWait));
  Result<StatementResult> out = run();
  // The slot is released whether run succeeded or failed, and before the caller writes the answer.
  gate.release();
  return out;
}

void listViewsRoute(Api& api, http::Request& r, http::Response& w) {
  std::shared_ptr<Database> db = queriedViewsDatabase(api, r, w, "read");
  if (!db) return;
  std::optional<std::vector<ViewDef>> views = viewsOrAnswer(api, r, w, *db);
  if (!views) return;
  jsonResp(
      w, true,
      [&views](JsonWriter& jw) {
        jw.beginArray();
        for (const ViewDef& v : *views) {
          jw.beginObject();
          jw.key("name");
          jw.string(v.name);
          jw.key("columns");
          // A view stored without a column list is reported with "columns": null rather than an
          // empty array.
          if (v.columns) {
            jw.beginArray();
            for (const std::string& c : *v.columns) jw.string(c);
            jw.endArray();
          } else {
            jw.null();
          }
          jw.key("body");
          jw.string(v.body);
          jw.endObject();
        }
        jw.endArray();
      },
      "", "");
}

void createViewRoute(Api& api, http::Request& r, http::Response& w) {
  Result<std::string> text = r.readAll();
  // A read failure and a decode failure share the "bad JSON body:" prefix.
  Result<CreateViewBody> decoded = text ? decodeCreateViewBody(*text) : fail(text.error());
  if (!decoded) {
    api.jsonErr(w, r, "bad JSON body: " + decoded.error().message());
    return;
  }
  // Name and body are trimmed but db is not, so a db of spaces passes the emptiness check and then
  // fails the pool lookup.
  const std::string_view name = trimWhiteSpace(decoded->name);
  const std::string_view body = trimWhiteSpace(decoded->body);
  if (decoded->db.empty() || name.empty() || body.empty()) {
    api.jsonErr(w, r, "db, name and body are required");
    return;
  }
  // The database and write-role gates run before the name is validated, so name errors are
  // reported only to callers that pass both gates.
  std::shared_ptr<Database> db = viewsDatabase(api, r, w, decoded->db, "write");
  if (!db) return;
  // The bare name returned by plainViewName, not the trimmed input, goes into the request.
  Result<std::string> bare = plainViewName(name, "CREATE VIEW");
  if (!bare) {
    api.jsonErr(w, r, bare.error().message());
    return;
  }
  const CreateViewRequest request{*bare, std::string(body), decoded->orReplace};
  // The lambda captures by reference; this is sound because viewsWrite calls it synchronously,
  // before db and request go out of scope.
  viewsAnswer(api, r, w, viewsWrite(*db, [&] { return createView(*db, request); }));
}

// pathName is the single segment handleViewByName extracted; it holds no slash and is not trimmed.
void dropViewRoute(Api& api, http::Request& r, http::Response& w, std::string_view pathName) {
  std::shared_ptr<Database> db = queriedViewsDatabase(api, r, w, "write");
  if (!db) return;
  Result<std::string> name = plainViewName(pathName, "DROP VIEW");
  if (!name) {
    api.jsonErr(w, r, name.error().message());
    return;
  }
  viewsAnswer(api, r, w, viewsWrite(*db, [&] { return dropView(*db, *name, false); }));
}

// The first rows of a view, read as the view's own body: nothing of the request or of the stored
// name becomes statement text.
Result<StatementResult> previewView(Database& db, const ViewDef& view) {
  // A non-empty refusal means the stored body is not read-only, so it is never executed even
  // though preview needs only the read role.
  if (std::string refusal = readOnlySQLRefusal(view.body); !refusal.empty()) return fail(Error(refusal));
  if (callsSequenceWriterThroughViews(db, view.body)) {
    return fail(Error("statement calls nextval or setval, which change a sequence"));
  }
  KVX_ASSIGN(StatementResult all, execSelectView(db, view.body, nullptr));
  const std::vector<std::string>* columns = all.columns();
  RowList* rows = all.rows();
  // A body that executes without producing columns and rows is reported as an error instead of
  // being sent as an empty preview.
  if (columns == nullptr || rows == nullptr) return fail(errorf("view {} did not answer rows", view.name));
  // Truncation happens after execution, so the whole view is computed even though only the first
  // rows are answered.
  if (rows->rows.size() > kViewPreviewRows) rows->rows.resize(kViewPreviewRows);
  return StatementResult::select(*columns, std::move(*rows));
}

}  // namespace

void registerViewRoutes(Router& mux, Api& api) {
  // The exact path and the prefix path are registered separately, both behind auth; bind hands
  // each handler the Api.
  mux.handle("/api/views", api.auth(api.bind(handleViews)));
  mux.handle(std::string(kViewsPrefix), api.auth(api.bind(handleViewByName)));
}

void handleViews(Api& api, http::Request& r, http::Response& w) {
  if (r.method == "GET") {
    listViewsRoute(api, r, w);
  } else if (r.method == "POST") {
    createViewRoute(api, r, w);
  } else {
    api.jsonErr(w, r, "method not allowed");
  }
}

void handleViewByName(Api& api, http::Request& r, http::Response& w) {
  std::string_view name = r.path;
  // A path without the prefix keeps its full text, so its slashes make the check below refuse it;
  // "/api/views/a/b" leaves "a/b" and is refused as well.
  if (name.starts_with(kViewsPrefix)) name.remove_prefix(kViewsPrefix.size());
  if (name.empty() || name.find('/') != std::string_view::npos) {
    api.jsonErr(w, r, "view name expected in the path");
    return;
  }
  // "preview" is matched before the method, so any method reaches the preview, and a view
  // literally named preview cannot be dropped through this path.
  if (name == "preview") {
    handleViewPreview(api, r, w);
  } else if (r.method == "DELETE") {
    dropViewRoute(api, r, w, name);
  } else {
    api.jsonErr(w, r, "method not allowed");
  }
}

void handleViewPreview(Api& api, http::Request& r, http::Response& w) {
  const std::string key = r.queryValue("db");
  // Only the name is trimmed; db goes to viewsDatabase as given.
  const std::string name(trimWhiteSpace(r.queryValue("name")));
  if (key.empty() || name.empty()) {
    api.jsonErr(w, r, "db and name are required");
    return;
  }
  std::shared_ptr<Database> db = viewsDatabase(api, r, w, key, "read");
  if (!db) return;
  std::optional<std::vector<ViewDef>> views = viewsOrAnswer(api, r, w, *db);
  if (!views) return;
  // The requested name is matched against the listed definitions, never placed into SQL; an
  // unknown name gets "does not exist".
  const ViewDef* view = findView(*views, name);
  if (view == nullptr) {
    api.jsonErr(w, r, fmt::format("view {} does not exist", name));
    return;
  }
  viewsAnswer(api, r, w, previewView(*db, *view));
}

}  // namespace korvex
