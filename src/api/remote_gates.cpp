/*
 * Decides whether a request for a remote database may be forwarded, by applying the gates its
 * local handler would apply. remoteRouteRole maps path and method to a role, and passesRemoteGates
 * checks that role first. For /api/query it then reads the body, takes the statement out of it and
 * checks the role the statement's leading keyword needs. Last comes the database gate on the
 * link's local name. The query body is read once and put back on the request as a string body, so
 * the forwarding reads it again.
 */
#include "api/remote_gates.h"

#include <utility>

#include <boost/json.hpp>

#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "net/http/forms.h"
#include "service/statements.h"

namespace korvex {
namespace {

// The statement of a query request, read as the query endpoint reads it: the "sql" member of a
// JSON body, else the form field "query" or "sql". A body that does not decode gives none (the
// peer refuses it).
std::string remoteQueryStatement(http::Request& r, const std::string& body) {
  // Only a Content-Type equal to exactly "application/json" takes this branch; any other value,
  // one with parameters included, is read as a form.
  if (r.header.get("Content-Type") == "application/json") {
    Result<boost::json::value> doc = parseJson(body);
    if (!doc || !doc->is_object()) return "";
    std::string sql;
    // The loop never stops at a match, so when several keys fold to "sql" the last one holding a
    // string wins; a non-string member keeps the earlier value.
    for (const auto& m : doc->get_object()) {
      if (equalFoldAscii(std::string_view(m.key().data(), m.key().size()), "sql") && m.value().is_string()) {
        sql = std::string(m.value().get_string().data(), m.value().get_string().size());
      }
    }
    return sql;
  }
  FormValues form = parseFormValues(r);
  std::string sql = form.get("query");
  // "query" wins; "sql" is used only when "query" is absent or empty.
  return sql.empty() ? form.get("sql") : sql;
}

}  // namespace

std::string_view remoteRouteRole(const http::Request& r) {
  const std::string_view path = r.path;
  const bool post = r.method == "POST";
  if (path == "/api/v1/tables") return post ? "admin" : "";
  if (path.starts_with("/api/v1/tables/")) {
    if (r.method == "GET") return "";
    // Deleting with _drop=true drops the whole table, so it needs the same role as creating one.
    if (r.method == "DELETE" && r.queryValue("_drop") == "true") return "admin";
    return "write";
  }
  if (path == "/api/tables") return post ? "ddl" : "";
  static constexpr std::pair<std::string_view, std::string_view> kRoles[] = {
      {"/api/query", "read"},         {"/api/tx/begin", "write"},     {"/api/tx/commit", "write"},
      {"/api/tx/rollback", "write"},  {"/api/row/edit", "write"},     {"/api/db/download", "admin"},
      {"/api/dbinfo", ""},            {"/api/table", ""},             {"/api/table/count", ""},
      {"/api/columns", ""},           {"/api/row", ""},               {"/api/indexes", ""},
      {"/api/save", "write"},         {"/api/delete", "write"},       {"/api/insert/bulk", "write"},
      {"/api/createindex", "admin"},  {"/api/alter", "admin"},        {"/api/droptable", "admin"},
  };
  // Exact comparison only: "/api/query/x" matches no entry and falls through to "admin".
  for (const auto& [route, role] : kRoles) {
    if (path == route) return role;
  }
  return "admin";
}

bool passesRemoteGates(Api& api, http::Response& w, http::Request& r, const RemoteDB& db) {
  // An empty role skips the role gate entirely; the database gate still applies.
  if (std::string_view role = remoteRouteRole(r); !role.empty() && !api.access.passesRoleGate(w, r, role)) {
    return false;
  }
  if (r.path == "/api/query") {
    Result<std::string> body = r.readAll();
    if (!body) {
      const bool tooLarge = body.error().is(Code::BodyTooLarge);
      w.header().set("Content-Type", "application/json");
      w.writeHeader(tooLarge ? 413 : 400);
      api.jsonErr(w, r, tooLarge ? "request body too large" : "не удалось прочитать тело запроса: " + body.error().message());
      return false;
    }
    // readAll has consumed the body. A copy is installed before the statement is read, because the
    // form path reads from the request. The full text is installed again afterwards, so the
    // forwarding sees it whatever the parse consumed.
    r.body = std::make_unique<http::StringBody>(*body);
    const std::string sql(trimWhiteSpace(remoteQueryStatement(r, *body)));
    r.body = std::make_unique<http::StringBody>(std::move(*body));
    // Leading comments are stripped first, so a comment in front of a statement cannot hide its
    // keyword.
    if (std::string_view role = keywordGateRole(stripLeadingSQLComments(sql));
        !role.empty() && !api.access.passesRoleGate(w, r, role)) {
      return false;
    }
  }
  // The gate is asked about the local name, not RemoteName on the peer.
  return api.access.passesDBGate(w, r, db.Name);
}

}  // namespace korvex
