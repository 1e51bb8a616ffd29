// Tenant management: administrators list, create, replace, read and delete tenants and move
// databases into and out of them; any logged-in user sees the tenants they belong to. The rules
// on ids, names and ownership live in the tenant store; these handlers parse, gate, call the
// store, audit each successful change and answer.
#include <boost/json.hpp>

#include "api/routes.h"
#include "auth/audit_events.h"
#include "auth/tenant_json.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

constexpr std::string_view kTenantPathPrefix = "/api/tenants/";

JsonEncoder tenantEncoder(const Tenant& t) {
  return [&t](JsonWriter& jw) { writeTenant(jw, t); };
}

JsonEncoder tenantListEncoder(const std::vector<Tenant>& tenants) {
  return [&tenants](JsonWriter& jw) {
    jw.beginArray();
    for (const Tenant& t : tenants) writeTenant(jw, t);
    jw.endArray();
  };
}

JsonEncoder tenantTextEncoder(std::string_view text) {
  return [text](JsonWriter& jw) { jw.string(text); };
}

Result<Tenant> decodeTenantBody(http::Request& r) {
  KVX_ASSIGN(std::string body, r.readAll());
  if (trimWhiteSpace(body).empty()) return fail(Error("EOF"));
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  return decodeTenant(doc);
}

// The database of a claim or release: the form value "db" (query or form body), else the "db" of a
// JSON object body; trimmed.
std::string claimDatabaseName(http::Request& r) {
  std::string db(trimWhiteSpace(parseFormValues(r).get("db")));
  if (!db.empty()) return db;
  Result<std::string> body = r.readAll();
  if (!body) return db;
  Result<boost::json::value> doc = parseJson(*body);
  if (!doc || !doc->is_object()) return db;
  for (const auto& member : doc->get_object()) {  // keys match without regard to case; the last wins
    if (!equalFoldAscii(std::string_view(member.key().data(), member.key().size()), "db")) continue;
    const boost::json::value& value = member.value();
    db = value.is_string() ? std::string(trimWhiteSpace(std::string_view(value.get_string().data(),
                                                                         value.get_string().size())))
                           : std::string();
  }
  return db;
}

// The database of a claim or release; empty when the request has been answered: such a change is
// POSTed and names its database.
std::string claimDatabaseOrAnswer(Api& api, http::Request& r, http::Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, "POST only");
    return "";
  }
  std::string db = claimDatabaseName(r);
  if (db.empty()) api.jsonErr(w, r, "db parameter required");
  return db;
}

void handleTenants(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  TenantStore& store = api.access.tenants;
  if (r.method == "GET") {
    const std::vector<Tenant> tenants = store.List();
    jsonResp(w, true, tenantListEncoder(tenants), "", "");
    return;
  }
  if (r.method != "POST") {
    writeErr(w, 405, "GET or POST");
    return;
  }
  Result<Tenant> body = decodeTenantBody(r);
  if (!body) {
    api.jsonErr(w, r, "bad JSON: " + body.error().message());
    return;
  }
  const std::string id(trimWhiteSpace(body->ID));
  if (id.empty()) {
    api.jsonErr(w, r, "tenant id is required");
    return;
  }
  Result<Tenant> stored = store.Upsert(id, body->Name, std::move(body->Admins), std::move(body->Members),
                                       std::move(body->Databases), body->Description);
  if (!stored) {
    api.jsonErr(w, r, stored.error().message());
    return;
  }
  auditTenant(api.access, r, "upsert", stored->ID, true);
  jsonResp(w, true, tenantEncoder(*stored), "", "");
}

void handleTenantClaim(Api& api, http::Request& r, http::Response& w, const std::string& id) {
  const std::string db = claimDatabaseOrAnswer(api, r, w);
  if (db.empty()) return;
  if (Status claimed = api.access.tenants.ClaimDB(id, db); !claimed) {
    api.jsonErr(w, r, claimed.error().message());
    return;
  }
  auditTenant(api.access, r, "claim_db", id, true, {{"db", auditText(db)}});
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("db");
        jw.string(db);
        jw.key("tenant");
        jw.string(id);
        jw.endObject();
      },
      "", "");
}

void handleTenantRelease(Api& api, http::Request& r, http::Response& w, const std::string& id) {
  const std::string db = claimDatabaseOrAnswer(api, r, w);
  if (db.empty()) return;
  // Frees the database from whichever tenant owns it: the path's id names the caller's intent only.
  if (Status released = api.access.tenants.ReleaseDB(db); !released) {
    api.jsonErr(w, r, released.error().message());
    return;
  }
  auditTenant(api.access, r, "release_db", id, true, {{"db", auditText(db)}});
  jsonResp(w, true, tenantTextEncoder("released"), "", "");
}

void handleTenantByID(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  std::string_view rest = r.path;
  if (rest.starts_with(kTenantPathPrefix)) rest.remove_prefix(kTenantPathPrefix.size());
  const size_t slash = rest.find('/');
  const std::string id(rest.substr(0, slash));
  if (id.empty()) {
    api.jsonErr(w, r, "tenant id required in path");
    return;
  }
  if (slash != std::string_view::npos) {
    const std::string_view action = rest.substr(slash + 1);
    if (action == "claim") {
      handleTenantClaim(api, r, w, id);
    } else if (action == "release") {
      handleTenantRelease(api, r, w, id);
    } else {
      api.jsonErr(w, r, "unknown tenant action: " + std::string(action));
    }
    return;
  }

  TenantStore& store = api.access.tenants;
  if (r.method == "GET") {
    std::optional<Tenant> t = store.Get(id);
    if (!t) {
      http::httpError(w, R"({"success":false,"error":"not found"})", 404);
      return;
    }
    jsonResp(w, true, tenantEncoder(*t), "", "");
    return;
  }
  if (r.method == "DELETE") {
    if (Status deleted = store.Delete(id); !deleted) {
      api.jsonErr(w, r, deleted.error().message());
      return;
    }
    auditTenant(api.access, r, "delete", id, true);
    jsonResp(w, true, tenantTextEncoder("deleted"), "", "");
    return;
  }
  writeErr(w, 405, "GET or DELETE");
}

void handleMyTenants(Api& api, http::Request& r, http::Response& w) {
  std::vector<Tenant> tenants;
  if (std::shared_ptr<const User> user = api.access.currentUser(r)) tenants = api.access.tenants.TenantsForUser(user->Username);
  jsonResp(w, true, tenantListEncoder(tenants), "", "");
}

}  // namespace

void registerTenantRoutes(Router& mux, Api& api) {
  mux.handle("/api/tenants", api.auth(api.bind(handleTenants)));
  mux.handle("/api/tenants/", api.auth(api.bind(handleTenantByID)));
  mux.handle("/api/my/tenants", api.auth(api.bind(handleMyTenants)));
}

}  // namespace korvex
