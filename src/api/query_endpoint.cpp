#include "api/query_endpoint.h"

#include <boost/json.hpp>

#include "api/api.h"
#include "api/demo_mode.h"
#include "api/read_only_sql.h"
#include "auth/audit_events.h"
#include "auth/statement_class.h"
#include "base/json_read.h"
#include "engine/database.h"
#include "mysql/mysql_entry.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "net/http/forms.h"
#include "net/http/replies.h"
#include "service/query_registry.h"
#include "service/statements.h"

namespace korvex {
namespace {

struct QueryRequestFields {
  std::string sql;
  std::string flavor;
  std::string tx;
};

// The JSON body {"sql": …, "flavor": …, "tx": …}; keys match without regard to case, others are
// ignored, null leaves a field empty.
Result<QueryRequestFields> decodeQueryBody(std::string_view body) {
  if (trimWhiteSpace(body).empty()) return fail(Error("EOF"));
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  QueryRequestFields out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the query request", jsonKindName(doc)));
  for (const auto& member : doc.as_object()) {
    std::string_view key(member.key().data(), member.key().size());
    std::string* field = nullptr;
    const char* name = nullptr;
    if (equalFoldAscii(key, "sql")) {
      field = &out.sql, name = "sql";
    } else if (equalFoldAscii(key, "flavor")) {
      field = &out.flavor, name = "flavor";
    } else if (equalFoldAscii(key, "tx")) {
      field = &out.tx, name = "tx";
    } else {
      continue;
    }
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    if (!v.is_string()) {
      return fail(errorf("json: cannot unmarshal {} into field {} of type string", jsonKindName(v), name));
    }
    *field = std::string(v.get_string().data(), v.get_string().size());
  }
  return out;
}

constexpr std::string_view kCancelPrefix = "/api/query/cancel/";


}  // namespace

void registerQueryRoutes(Router& mux, Api& api) {
  mux.handle("/api/query", api.auth(api.remoteAwareParam("db", api.bind(handleQuery))));
  mux.handle("/api/query/cancel/", api.auth(api.bind(handleQueryCancel)));
  mux.handle("/api/query/list", api.auth(api.bind(handleQueryList)));
}

void handleQuery(Api& api, http::Request& r, http::Response& w) {
  Services& svc = api.services;
  if (!api.access.passesRoleGate(w, r, "read")) return;

  RequestDatabase chosen = getDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, "база не открыта");
    return;
  }

  QueryRequestFields req;
  if (r.header.get("Content-Type") == "application/json") {
    Result<std::string> body = r.readAll();
    Result<QueryRequestFields> decoded = fail(Error());
    if (body) {
      decoded = decodeQueryBody(*body);
    } else {
      decoded = fail(body.error());
    }
    if (!decoded) {
      w.header().set("Content-Type", "application/json");
      if (decoded.error().is(Code::BodyTooLarge)) {
        w.writeHeader(413);
        api.jsonErr(w, r, "request body too large");
      } else {
        w.writeHeader(400);
        api.jsonErr(w, r, "bad json: " + decoded.error().message());
      }
      return;
    }
    req = std::move(*decoded);
  } else {
    FormValues form = parseFormValues(r);
    req.sql = form.get("query");
    if (req.sql.empty()) req.sql = form.get("sql");
    req.flavor = form.get("flavor");
  }

  std::string flavor = req.flavor;
  if (flavor.empty()) flavor = r.queryValue("flavor");
  if (flavor.empty()) flavor = std::string(r.header.get("X-SQL-Flavor"));
  flavor = toAsciiLower(trimWhiteSpace(flavor));

  const std::string sql(trimWhiteSpace(req.sql));
  if (sql.empty()) {
    api.jsonErr(w, r, "empty query");
    return;
  }

  if (std::string refusal = demoRejectWriteSQL(svc.config(), sql); !refusal.empty()) {
    api.jsonErr(w, r, refusal);
    return;
  }
  // A GET is what a link, an image or a prefetch sends on a page's behalf: it may only read.
  if (r.method == "GET" || r.method == "HEAD") {
    if (std::string refusal = readOnlySQLRefusal(sql); !refusal.empty()) {
      w.header().set("Content-Type", "application/json");
      w.header().set("Allow", "POST");
      w.writeHeader(405);
      api.jsonErr(w, r, "GET runs read-only statements only, send this one with POST: " + refusal);
      return;
    }
  }

  // The statement's needs are worked out only for a caller the role gate may refuse.
  std::shared_ptr<const User> user = api.access.currentUser(r);
  const bool everyRole = api.access.grantsEveryRole(user.get());
  if (!everyRole) {
    const std::string_view bare = stripLeadingSQLComments(sql);
    if (std::string_view role = keywordGateRole(bare); !role.empty() && !api.access.passesRoleGate(w, r, role)) return;
  }

  if (r.queryValue("explain") == "true") {
    if (!svc.statements.explainSelect) {
      api.jsonErr(w, r, "explain: plans are not supported yet");
      return;
    }
    Result<JsonEncoder> plan = svc.statements.explainSelect(*chosen.db, sql);
    if (!plan) {
      api.jsonErr(w, r, "explain: " + plan.error().message());
      return;
    }
    jsonResp(w, true, *plan, "", "");
    return;
  }

  // MySQL-flavoured text: named so, or recognised when no flavour is named.
  const bool mysql = flavor == "mysql" || flavor == "mariadb" || (flavor.empty() && looksLikeMySQL(sql));
  // The operation gate: the role the statement itself needs, read past its comments as the
  // flavour's entry reads them.
  if (!everyRole) {
    if (std::string_view op = mysql ? mysqlOperationRole(sql) : pgOperationRole(sql);
        !op.empty() && !api.access.passesRoleGate(w, r, op)) {
      return;
    }
  }

  QueryRequest query;
  query.db = std::move(chosen.db);
  query.sql = sql;
  query.mysql = mysql;
  query.tx = req.tx.empty() ? r.queryValue("tx") : req.tx;
  query.user = user ? user->Username : std::string();
  // A statement of a transaction runs on the transaction's database: that is the one gated. An
  // unknown or foreign token fails on the statement's task like any statement error.
  if (!query.tx.empty()) {
    if (std::optional<std::string> txDB = svc.transactions.lookup(query.tx, query.user);
        txDB && !api.access.passesDBGate(w, r, *txDB)) {
      return;
    }
  }
  query.origin = r.path;
  query.clientGone = r.done;
  // A simple SELECT streams as its scan reads it, so that a result of any size takes no more memory
  // than a batch of rows; other statements run first and stream their result afterwards.
  if (shouldStream(r) && query.tx.empty() && !query.mysql && !query.db->closed() &&
      svc.statements.planStreamedSelect) {
    if (std::optional<StreamedSelect> select = svc.statements.planStreamedSelect(*query.db, query.sql)) {
      QueryRegistry::Registration reg = svc.queries.registerQuery(query.clientGone, query.user, query.sql);
      w.header().set("X-Query-Token", reg.token);
      svc.metrics.Queries.fetch_add(1);
      StreamOutcome streamed = streamSelectRows(w, *select, [&reg] { return reg.ctx->cancelled(); });
      svc.queries.unregister(reg.token);
      if (!streamed.status) svc.errorLog.record(r.path, r.method, "stream: " + streamed.status.error().message(), sql);
      return;
    }
  }
  QueryAnswer answer = svc.statements.runQuery(
      std::move(query), [&w](const std::string& token) { w.header().set("X-Query-Token", token); });
  if (answer.cancelled) {
    // The client is told whether the statement's writes stand: it may not repeat one that landed.
    w.header().set("Content-Type", "application/json");
    w.writeHeader(499);
    svc.errorLog.record(r.path, r.method, "query cancelled");
    const bool applied = answer.writesApplied;
    jsonResp(
        w, false,
        [applied](JsonWriter& jw) {
          jw.beginObject();
          jw.key("writes_applied");
          jw.boolean(applied);
          jw.endObject();
        },
        "query cancelled", "");
    return;
  }

  Result<StatementResult>& result = answer.result;
  if (result) {
    // A value the JSON writer refuses fails the statement here, on the streamed path too, before
    // any byte of a success has been sent.
    if (Status writable = checkResultWritable(*result); !writable) result = fail(writable.error());
  }
  if (!result) {
    const std::string& message = result.error().message();
    svc.errorLog.record(r.path, r.method, message, sql);
    jsonResp(w, false, nullptr, message, sql);
    return;
  }
  auditDDL(api.access, r, sql, chosen.name, flavor);

  if (shouldStream(r)) {
    const std::vector<std::string>* columns = result->columns();
    const RowList* rows = result->rows();
    if (columns != nullptr && rows != nullptr) {
      StreamOutcome streamed = streamQueryResult(w, *columns, *rows);
      if (!streamed.status) svc.errorLog.record(r.path, r.method, "stream: " + streamed.status.error().message(), sql);
      return;
    }
  }

  capQueryRows(*result, svc.statements.rowCap);
  jsonResp(w, true, [&result](JsonWriter& jw) { result->writeJson(jw); }, "", "");
}

// ---- the running-query registry ----

void handleQueryCancel(Api& api, http::Request& r, http::Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, "POST only");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "read")) return;
  std::string_view token = r.path;
  if (token.starts_with(kCancelPrefix)) token.remove_prefix(kCancelPrefix.size());
  while (!token.empty() && token.front() == '/') token.remove_prefix(1);
  while (!token.empty() && token.back() == '/') token.remove_suffix(1);
  if (token.empty()) {
    api.jsonErr(w, r, "token required");
    return;
  }
  const bool cancelled = api.services.queries.cancel(std::string(token));
  writeJSON(w, [cancelled](JsonWriter& jw) {
    jw.beginObject();
    jw.key("cancelled");
    jw.boolean(cancelled);
    jw.endObject();
  });
}

void handleQueryList(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  std::vector<QueryInfo> infos = api.services.queries.list();
  writeJSON(w, [&infos](JsonWriter& jw) {
    jw.beginArray();
    for (const QueryInfo& info : infos) info.writeJson(jw);
    jw.endArray();
  });
}

}  // namespace korvex
