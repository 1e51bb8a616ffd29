#include "api/query_endpoint.h"

#include <atomic>
#include <charconv>

#include <boost/json.hpp>

#include "base/gofmt.h"
#include "base/json_read.h"
#include "base/log.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/value.h"
#include "service/pool.h"
#include "net/http/replies.h"
#include "app/server.h"
#include "sql/text/sql_scan.h"
#include "sql/stmt/write_class.h"

namespace korvex {
namespace {

// How often a waiting request looks whether its client is still there.
constexpr auto kQueryClientCheck = std::chrono::milliseconds(50);

struct QueryRequestFields {
  std::string sql;
  std::string flavor;
  std::string tx;
};

std::string qeJsonKind(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
    case boost::json::kind::string: return "string";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::null: return "null";
    default: return "number";
  }
}

bool qeKeyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

// The JSON body {"sql": …, "flavor": …, "tx": …}; keys match without regard to case, others are
// ignored, null leaves a field empty.
Result<QueryRequestFields> qeDecodeBody(std::string_view body) {
  if (trimWhiteSpace(body).empty()) return fail(Error("EOF"));
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  QueryRequestFields out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(Error("json: cannot unmarshal " + qeJsonKind(doc) + " into the query request"));
  for (const auto& member : doc.as_object()) {
    std::string_view key(member.key().data(), member.key().size());
    std::string* field = nullptr;
    const char* name = nullptr;
    if (qeKeyIs(key, "sql")) {
      field = &out.sql, name = "sql";
    } else if (qeKeyIs(key, "flavor")) {
      field = &out.flavor, name = "flavor";
    } else if (qeKeyIs(key, "tx")) {
      field = &out.tx, name = "tx";
    } else {
      continue;
    }
    const boost::json::value& v = member.value();
    if (v.is_null()) continue;
    if (!v.is_string()) {
      return fail(Error(fmt::format("json: cannot unmarshal {} into field {} of type string", qeJsonKind(v), name)));
    }
    *field = std::string(v.get_string().data(), v.get_string().size());
  }
  return out;
}

std::string qeLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The media type of a Content-Type value: lower-cased, without parameters.
std::string qeMediaType(std::string_view contentType) {
  return qeLowerAscii(trimWhiteSpace(contentType.substr(0, contentType.find(';'))));
}

// What the statement task hands back; the request may have stopped waiting for it long ago.
struct QueryOutcome {
  std::atomic<bool> ready{false};
  Result<StatementResult> result;
};

// Everything the statement task needs, owned by the task: it must not touch the request, the
// response or the server, which may be gone when it finishes.
struct QueryTask {
  std::string tx;
  std::string sql;
  std::shared_ptr<Database> db;
  StatementRunner runner;
  std::string noRunnerText;
  std::function<Result<StatementResult>(std::string_view, std::string_view)> execInTx;
};

Result<StatementResult> qeRun(const QueryTask& t) {
  if (!t.tx.empty()) {
    if (!t.execInTx) return fail(Error("unknown or expired transaction"));
    return t.execInTx(t.tx, t.sql);
  }
  if (t.db->closed()) return fail(engineError(Code::DatabaseClosed));
  if (!t.runner) return fail(Error(t.noRunnerText));
  return execGated(*t.db, stripLeadingSQLComments(t.sql), [&t] { return t.runner(*t.db, t.sql); });
}

Result<StatementResult> qeRunGuarded(const QueryTask& t) {
  // An exception escaping a detached task would end the process.
  try {
    return qeRun(t);
  } catch (const std::exception& e) {
    return fail(Error(std::string("internal error: ") + e.what()));
  } catch (...) {
    return fail(Error("internal error"));
  }
}

// Unregisters the statement on every way out of the handler (which also cancels its context).
struct QueryRegistration {
  QueryRegistry& reg;
  std::string token;
  ~QueryRegistration() { reg.unregister(token); }
};

}  // namespace

// ---- text rules ----

int64_t parseMaxQueryRows(std::string_view envValue) {
  int64_t n = 0;
  auto [ptr, ec] = std::from_chars(envValue.data(), envValue.data() + envValue.size(), n);
  if (envValue.empty() || ec != std::errc() || ptr != envValue.data() + envValue.size() || n <= 0) {
    return kQueryDefaultRowCap;
  }
  return n;
}

std::string_view stripLeadingSQLComments(std::string_view sql) {
  for (;;) {
    sql = trimWhiteSpace(sql);
    if (sql.starts_with("--") || sql.starts_with("#")) {
      size_t eol = sql.find('\n');
      sql = eol == std::string_view::npos ? std::string_view() : sql.substr(eol + 1);
    } else if (sql.starts_with("/*")) {
      size_t end = sql.find("*/", 2);
      sql = end == std::string_view::npos ? std::string_view() : sql.substr(end + 2);
    } else {
      return sql;
    }
  }
}

std::string_view keywordGateRole(std::string_view sqlWithoutComments) {
  struct Rule {
    std::string_view prefix;
    std::string_view role;
  };
  // Plain prefix tests in this order: a longer word that begins with a keyword counts as it.
  static constexpr Rule kRules[] = {
      {"SELECT", ""},        {"SHOW", ""},          {"DESCRIBE", ""},   {"DESC ", ""},
      {"EXPLAIN", ""},       {"WITH", ""},          {"INSERT", "write"}, {"UPDATE", "write"},
      {"DELETE", "write"},   {"REPLACE", "write"},  {"MERGE", "write"},  {"TRUNCATE", "write"},
      {"CREATE", "admin"},   {"DROP", "admin"},     {"ALTER", "admin"},  {"RENAME", "admin"},
      {"GRANT", "admin"},    {"REVOKE", "admin"},
  };
  const std::string head = writeClassHead(sqlWithoutComments);
  for (const Rule& rule : kRules) {
    if (head.starts_with(rule.prefix)) return rule.role;
  }
  return "write";
}

Result<StatementResult> execGated(Database& db, std::string_view gateText,
                                  const std::function<Result<StatementResult>()>& run) {
  if (!isWriteStatement(gateText)) return run();
  KVX_ASSIGN(WriteGate gate, db.txWrite().GateWrite(kQueryWriteGateWait));
  Result<StatementResult> out = run();
  gate.release();
  return out;
}

bool capQueryRows(StatementResult& result, int64_t cap) {
  RowList* rows = result.rows();
  if (rows == nullptr || cap < 0 || static_cast<int64_t>(rows->rows.size()) <= cap) return false;
  const auto total = static_cast<int64_t>(rows->rows.size());
  rows->rows.erase(rows->rows.begin() + cap, rows->rows.end());
  result.set("count", Value(cap));
  result.set("truncated", Value(true));
  result.set("total_rows", Value(total));
  result.set("notice", Value(fmt::format(
                           "result truncated to {} of {} rows \u2014 add LIMIT, or use ?stream=true for the full set",
                           cap, total)));
  return true;
}

// ---- forms ----

std::string FormValues::get(std::string_view name) const {
  for (const auto* list : {&body, &query}) {
    for (const auto& [k, v] : *list) {
      if (k == name) return v;
    }
  }
  return "";
}

FormValues parseFormValues(http::Request& r) {
  FormValues out;
  if ((r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
      qeMediaType(r.header.get("Content-Type")) == "application/x-www-form-urlencoded") {
    if (auto body = r.readAll()) out.body = http::parseQuery(*body);
  }
  out.query = http::parseQuery(r.rawQuery);
  return out;
}

// ---- the handler ----

void handleQuery(Server& s, http::Request& r, http::Response& w) {
  if (!s.passesRoleGate(w, r, "read")) return;

  RequestDatabase chosen = getDBForRequest(s, w, r);
  if (!chosen.db) {
    if (!chosen.answered) s.jsonErr(w, r, "база не открыта");
    return;
  }

  QueryRequestFields req;
  if (r.header.get("Content-Type") == "application/json") {
    Result<std::string> body = r.readAll();
    Result<QueryRequestFields> decoded = fail(Error());
    if (body) {
      decoded = qeDecodeBody(*body);
    } else {
      decoded = fail(body.error());
    }
    if (!decoded) {
      w.header().set("Content-Type", "application/json");
      if (decoded.error().is(Code::BodyTooLarge)) {
        w.writeHeader(413);
        s.jsonErr(w, r, "request body too large");
      } else {
        w.writeHeader(400);
        s.jsonErr(w, r, "bad json: " + decoded.error().message());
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
  flavor = qeLowerAscii(trimWhiteSpace(flavor));

  const std::string sql(trimWhiteSpace(req.sql));
  if (sql.empty()) {
    s.jsonErr(w, r, "empty query");
    return;
  }

  const std::string_view bare = stripLeadingSQLComments(sql);
  if (std::string_view role = keywordGateRole(bare); !role.empty() && !s.passesRoleGate(w, r, role)) return;

  if (r.queryValue("explain") == "true") {
    if (!s.explainSelect) {
      s.jsonErr(w, r, "explain: plans are not supported yet");
      return;
    }
    Result<JsonEncoder> plan = s.explainSelect(*chosen.db, sql);
    if (!plan) {
      s.jsonErr(w, r, "explain: " + plan.error().message());
      return;
    }
    jsonResp(w, true, *plan, "", "");
    return;
  }

  std::shared_ptr<const User> user = s.currentUser(r);
  const std::string userName = user ? user->Username : std::string();
  QueryRegistry::Registration reg = s.queryReg.registerQuery(r.done, userName, sql);
  QueryRegistration registered{s.queryReg, reg.token};
  w.header().set("X-Query-Token", reg.token);

  const auto started = std::chrono::steady_clock::now();
  s.metrics.Queries.fetch_add(1);

  QueryTask task;
  task.tx = req.tx.empty() ? r.queryValue("tx") : req.tx;
  task.sql = sql;
  task.db = chosen.db;
  const bool mysql = flavor == "mysql" || flavor == "mariadb";
  task.runner = mysql ? s.execMySQL : s.execPostgres;
  task.noRunnerText = mysql ? "MySQL-flavoured SQL is not supported yet" : "no SQL executor is installed";
  task.execInTx = s.execInTx;

  auto outcome = std::make_shared<QueryOutcome>();
  Status taskStarted = s.statementTasks.run([task = std::move(task), outcome, ctx = reg.ctx,
                                         guard = PoolTasks::enter(s.poolTasks)]() mutable {
    outcome->result = qeRunGuarded(task);
    outcome->ready.store(true, std::memory_order_release);
    ctx->notify();
    guard.reset();
  });
  if (!taskStarted) {
    outcome->result = fail(taskStarted.error());
    outcome->ready.store(true, std::memory_order_release);
  }

  const auto ready = [&outcome] { return outcome->ready.load(std::memory_order_acquire); };
  while (!reg.ctx->waitFor(kQueryClientCheck, ready)) {
    if (!reg.ctx->cancelled()) continue;
    w.header().set("Content-Type", "application/json");
    w.writeHeader(499);
    s.jsonErr(w, r, "query cancelled");
    return;
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  s.metrics.RecordQueryDuration(static_cast<double>(elapsed.count()) / 1000.0);

  Result<StatementResult>& result = outcome->result;
  if (!result) {
    const std::string& message = result.error().message();
    s.metrics.Errors.fetch_add(1);
    s.logError(r.path, r.method, message, sql);
    if (result.error().is(Code::Corrupted)) {
      logging::error("korvex: database corruption detected", {{"path", r.path},
                                                               {"db", chosen.db->Path()},
                                                               {"sql", sql},
                                                               {"error", message},
                                                               {"user", userName}});
    }
    jsonResp(w, false, nullptr, message, sql);
    return;
  }

  if (shouldStream(r)) {
    const std::vector<std::string>* columns = result->columns();
    const RowList* rows = result->rows();
    if (columns != nullptr && rows != nullptr) {
      StreamOutcome streamed = streamQueryResult(w, *columns, *rows);
      if (!streamed.status) s.logError(r.path, r.method, "stream: " + streamed.status.error().message(), sql);
      return;
    }
  }

  capQueryRows(*result, s.queryRowCap);
  jsonResp(w, true, [&result](JsonWriter& jw) { result->writeJson(jw); }, "", "");
}

}  // namespace korvex
