// REST v1: tables and rows of the current database for programs that would rather not write SQL.
// It works through the engine's table and row operations, not the SQL layer; every write holds the
// write gate, so none lands inside another client's open SQL transaction.
#include <boost/json.hpp>

#include <algorithm>
#include <charconv>

#include "api/gated_write.h"
#include "api/json_row.h"
#include "api/routes.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "engine/schema.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// It ends in a slash, so the route for it serves every path below, and the text after it starts
// with the table name.
constexpr std::string_view kRestTablePrefix = "/api/v1/tables/";

// The body as a JSON object; none when it cannot be read or is not an object.
std::optional<boost::json::object> readJsonObject(http::Request& r) {
  // An unreadable body and a body that is not an object both give none; callers answer both with
  // "invalid JSON".
  Result<std::string> body = r.readAll();
  if (!body) return std::nullopt;
  Result<boost::json::value> doc = parseJson(*body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(doc->as_object());
}

// The object under `key` (matched without regard to case) as a row; an absent key or null is the
// empty row, any other kind none.
std::optional<Row> rowMember(const boost::json::object& body, std::string_view key) {
  // Only the first key that folds to `key` is looked at; a later duplicate is ignored.
  for (const auto& member : body) {
    if (!equalFoldAscii(std::string_view(member.key().data(), member.key().size()), key)) continue;
    if (member.value().is_null()) return Row();
    if (!member.value().is_object()) return std::nullopt;
    return rowFromJson(member.value().as_object());
  }
  return Row();
}

// One key/value object of a map, in the envelope's "data".
template <class WriteValue>
void answerObject(http::Response& w, std::string_view key, WriteValue&& value) {
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key(key);
        value(jw);
        jw.endObject();
      },
      "", "");
}

// The whole text must parse: "25" gives 25 and "-3" gives -3, while "25x", "" and an out-of-range
// number all give 0.
int64_t decimalOrZero(std::string_view text) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

// The role gate (none for reads), then the current database after its gate; none when answered.
std::shared_ptr<Database> restDatabase(Api& api, http::Request& r, http::Response& w, std::string_view role) {
  // The role gate comes before the database lookup, so a refused caller is answered by the gate
  // alone.
  if (!role.empty() && !api.access.passesRoleGate(w, r, role)) return nullptr;
  RequestDatabase current = currentDBForRequest(api, w, r);
  // currentDBForRequest may already have written a reply; the error is added only when it has not.
  if (!current.db && !current.answered) api.jsonErr(w, r, "no database open");
  return current.db;
}

void handleRESTTables(Api& api, http::Request& r, http::Response& w) {
  if (r.method == "GET") {
    std::shared_ptr<Database> db = restDatabase(api, r, w, "");
    if (!db) return;
    std::vector<TableSchema> tables = db->ListTables();
    // Sorted by name, so the listing comes in the same order every time.
    std::sort(tables.begin(), tables.end(), [](const TableSchema& a, const TableSchema& b) { return a.Name < b.Name; });
    jsonResp(
        w, true,
        [&tables](JsonWriter& jw) {
          jw.beginArray();
          for (const TableSchema& t : tables) writeJson(jw, t);
          jw.endArray();
        },
        "", "");
    return;
  }
  if (r.method == "POST") {
    // Creating a table needs "admin", the role remoteRouteRole gives a POST here.
    std::shared_ptr<Database> db = restDatabase(api, r, w, "admin");
    if (!db) return;
    std::optional<boost::json::object> body = readJsonObject(r);
    TableSchema schema;
    // The object is moved into a value for readJson; a missing body and a schema that does not
    // read both get the same error.
    if (!body || !readJson(boost::json::value(std::move(*body)), schema)) {
      api.jsonErr(w, r, "invalid JSON");
      return;
    }
    // The creation runs inside gatedWrite, like every write in this file.
    Status created = gatedWrite(*db, [&] {
      return db->CreateTable(schema.Name, schema.Columns, schema.Checks, schema.ForeignKeys);
    });
    if (!created) {
      api.jsonErr(w, r, created.error().message());
      return;
    }
    answerObject(w, "created", [&](JsonWriter& jw) { jw.string(schema.Name); });
    return;
  }
  api.jsonErr(w, r, "method not allowed");
}

void restSelect(Api& api, http::Request& r, http::Response& w, Database& db, const std::string& table) {
  // Every parameter but the paging ones is an equality on its column, by its first value.
  Row filter;
  for (const auto& [name, value] : http::parseQuery(r.rawQuery)) {
    // Each name keeps only its first value, as text. "?city=Oslo&city=Rome&_limit=10" filters city
    // = "Oslo" with limit 10. The paging names and _drop are never filters.
    if (name != "_limit" && name != "_offset" && name != "_drop" && !filter.has(name)) filter.append(name, Value(value));
  }
  const int64_t limit = decimalOrZero(r.queryValue("_limit"));
  const int64_t offset = decimalOrZero(r.queryValue("_offset"));
  api.services.metrics.Selects.fetch_add(1);
  // A limit below 1, including one that did not parse, is passed as 0. The offset is passed as
  // parsed, negative included.
  Result<Database::SelectResult> got = db.SelectView(nullptr, table, filter, limit < 1 ? 0 : limit, offset);
  if (!got) {
    api.jsonErr(w, r, got.error().message());
    return;
  }
  jsonResp(
      w, true,
      [&got](JsonWriter& jw) {
        jw.beginObject();
        jw.key("count");
        // "count" is the number of rows in this page; "total" is what SelectView reports in Total.
        jw.int64(static_cast<int64_t>(got->Rows.size()));
        jw.key("rows");
        jw.beginArray();
        for (const Row& row : got->Rows) writeRowObject(jw, row);
        jw.endArray();
        jw.key("total");
        jw.int64(got->Total);
        jw.endObject();
      },
      "", "");
}

void handleRESTTableRows(Api& api, http::Request& r, http::Response& w) {
  std::string_view rest = r.path;
  // The table name runs up to the next slash: "/api/v1/tables/users/x" gives "users". The path
  // exactly equal to the prefix gives "".
  if (rest.starts_with(kRestTablePrefix)) rest.remove_prefix(kRestTablePrefix.size());
  const std::string table(rest.substr(0, rest.find('/')));

  if (r.method == "GET") {
    std::shared_ptr<Database> db = restDatabase(api, r, w, "");
    if (db) restSelect(api, r, w, *db, table);
    return;
  }
  if (r.method == "POST") {
    std::shared_ptr<Database> db = restDatabase(api, r, w, "write");
    if (!db) return;
    std::optional<boost::json::object> body = readJsonObject(r);
    if (!body) {
      api.jsonErr(w, r, "invalid JSON");
      return;
    }
    // Inserts is counted before the attempt; Errors is counted only when the insert fails.
    api.services.metrics.Inserts.fetch_add(1);
    Result<Row> stored = gatedWrite(*db, [&] { return db->Insert(table, rowFromJson(*body)); });
    if (!stored) {
      api.services.metrics.Errors.fetch_add(1);
      api.jsonErr(w, r, stored.error().message());
      return;
    }
    // The content type is set before writeHeader, so it goes out with the 201 status.
    w.header().set("Content-Type", "application/json; charset=utf-8");
    w.writeHeader(201);
    jsonResp(w, true, [&stored](JsonWriter& jw) { writeRowObject(jw, *stored); }, "", "");
    return;
  }
  if (r.method == "PUT") {
    std::shared_ptr<Database> db = restDatabase(api, r, w, "write");
    if (!db) return;
    std::optional<boost::json::object> body = readJsonObject(r);
    // With no readable body both parts are none. An absent "where" or "set" member is an empty
    // row, which does pass this check.
    std::optional<Row> where = body ? rowMember(*body, "where") : std::nullopt;
    std::optional<Row> set = body ? rowMember(*body, "set") : std::nullopt;
    if (!where || !set) {
      api.jsonErr(w, r, "invalid JSON");
      return;
    }
    api.services.metrics.Updates.fetch_add(1);
    Result<int64_t> updated = gatedWrite(*db, [&] { return db->Update(table, *where, *set); });
    if (!updated) {
      api.jsonErr(w, r, updated.error().message());
      return;
    }
    answerObject(w, "updated", [&](JsonWriter& jw) { jw.int64(*updated); });
    return;
  }
  // This test must come before the plain DELETE below, which would otherwise take a drop request
  // as a row delete.
  if (r.method == "DELETE" && r.queryValue("_drop") == "true") {
    std::shared_ptr<Database> db = restDatabase(api, r, w, "admin");
    if (!db) return;
    if (Status dropped = gatedWrite(*db, [&] { return db->DropTable(table); }); !dropped) {
      api.jsonErr(w, r, dropped.error().message());
      return;
    }
    answerObject(w, "dropped", [&](JsonWriter& jw) { jw.string(table); });
    return;
  }
  if (r.method == "DELETE") {
    std::shared_ptr<Database> db = restDatabase(api, r, w, "write");
    if (!db) return;
    std::optional<boost::json::object> body = readJsonObject(r);
    // An absent "where" member gives an empty row, which is passed to Delete as it is.
    std::optional<Row> where = body ? rowMember(*body, "where") : std::nullopt;
    if (!where) {
      api.jsonErr(w, r, "invalid JSON");
      return;
    }
    api.services.metrics.Deletes.fetch_add(1);
    Result<int64_t> deleted = gatedWrite(*db, [&] { return db->Delete(table, *where); });
    if (!deleted) {
      api.jsonErr(w, r, deleted.error().message());
      return;
    }
    answerObject(w, "deleted", [&](JsonWriter& jw) { jw.int64(*deleted); });
    return;
  }
  // Any other method: an empty reply.
}

}  // namespace

void registerRestRoutes(Router& mux, Api& api) {
  // Both routes are wrapped the same way: auth outermost, then remoteAware around the bound
  // handler.
  mux.handle("/api/v1/tables", api.auth(api.remoteAware(api.bind(handleRESTTables))));
  mux.handle(std::string(kRestTablePrefix), api.auth(api.remoteAware(api.bind(handleRESTTableRows))));
}

}  // namespace korvex
