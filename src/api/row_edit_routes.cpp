// POST /api/row/edit: changes one cell of one row found by its primary key, as the data grid does
// when a cell is edited in place. The change is written as one SQL UPDATE with the values as SQL
// literals and run through the PostgreSQL entry under the write gate, so the SQL layer's rules
// apply to it as to any statement: type conversion, NOT NULL, CHECK and FOREIGN KEY.
#include "api/data_ops_routes.h"
#include "api/json_body.h"
#include "api/routes.h"
#include "base/json_read.h"
#include "base/text/trim.h"
#include "net/http/replies.h"
#include "service/statements.h"
#include "sql/query/sql_literal.h"

namespace korvex {

namespace {

struct RowEditRequest {
  std::string table;
  std::string column;
  boost::json::object pk;
  boost::json::value value;
};

Result<RowEditRequest> readRowEditRequest(http::Request& r) {
  KVX_ASSIGN(boost::json::object body, readJsonObjectBody(r));
  RowEditRequest req;
  KVX_ASSIGN(std::string table, textMember(body, "table"));
  KVX_ASSIGN(std::string column, textMember(body, "column"));
  req.table = std::string(trimWhiteSpace(table));
  req.column = std::string(trimWhiteSpace(column));
  if (const boost::json::value* pk = findMemberFold(body, "pk"); pk != nullptr && !pk->is_null()) {
    if (!pk->is_object()) return fail(errorf("json: cannot unmarshal {} into field pk of type object", jsonKindName(*pk)));
    req.pk = pk->get_object();
  }
  if (const boost::json::value* value = findMemberFold(body, "value"); value != nullptr) req.value = *value;
  return req;
}

// The first member of `pk` named exactly `name`.
const boost::json::value* pkValue(const boost::json::object& pk, std::string_view name) {
  auto it = pk.find(name);
  return it == pk.end() ? nullptr : &it->value();
}

// Why the edit cannot be made on this table, or "" when it can; fills the key columns.
std::string checkRowEdit(const TableSchema& schema, const RowEditRequest& req, std::vector<std::string>& keys) {
  bool found = false;
  bool columnIsKey = false;
  for (const Column& c : schema.Columns) {
    // The hidden row id keys tables without a key of their own (or with one over several
    // columns): it is no column of the client's.
    if (c.Name == kHiddenRowIdColumn) continue;
    if (c.PrimaryKey) keys.push_back(c.Name);
    if (c.Name == req.column) {
      found = true;
      columnIsKey = c.PrimaryKey;
    }
  }
  if (!found) return "column not found: " + req.column;
  if (columnIsKey) return "cannot edit primary key columns via inline edit; use DELETE+INSERT instead";
  if (keys.empty()) return "table has no primary key; inline edit not supported";
  for (const std::string& key : keys) {
    if (pkValue(req.pk, key) == nullptr) return "pk incomplete: missing column " + key;
  }
  return "";
}

}  // namespace

std::string rowEditStatement(std::string_view table, std::string_view column, const boost::json::value& value,
                             const std::vector<std::string>& keyColumns, const boost::json::object& pk) {
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  sql += column;
  sql += " = ";
  appendSqlLiteral(sql, jsonToValue(value));
  sql += " WHERE ";
  for (size_t i = 0; i < keyColumns.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += keyColumns[i];
    sql += " = ";
    const boost::json::value* key = pkValue(pk, keyColumns[i]);
    appendSqlLiteral(sql, key != nullptr ? jsonToValue(*key) : Value());
  }
  return sql;
}

void registerRowEditRoutes(Router& mux, Api& api) {
  mux.handle("/api/row/edit", api.auth(api.remoteAwareParam("db", api.bind(handleRowEdit))));
}

void handleRowEdit(Api& api, http::Request& r, http::Response& w) {
  if (r.method != "POST") {
    writeErr(w, 405, "POST only");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "write")) return;
  RequestDatabase chosen = getDBForRequest(api, w, r);
  if (!chosen.db) {
    if (!chosen.answered) api.jsonErr(w, r, "no database open");
    return;
  }
  Database& db = *chosen.db;

  Result<RowEditRequest> req = readRowEditRequest(r);
  if (!req) {
    api.jsonErr(w, r, "bad json: " + req.error().message());
    return;
  }
  if (req->table.empty() || req->column.empty() || req->pk.empty()) {
    api.jsonErr(w, r, "table, column, and pk required");
    return;
  }
  // The table by its stored name exactly: the statement names it as the request does.
  std::optional<TableSchema> schema;
  for (TableSchema& t : db.ListTables()) {
    if (t.Name == req->table) {
      schema = std::move(t);
      break;
    }
  }
  if (!schema) {
    api.jsonErr(w, r, "table not found: " + req->table);
    return;
  }
  std::vector<std::string> keys;
  if (std::string refusal = checkRowEdit(*schema, *req, keys); !refusal.empty()) {
    api.jsonErr(w, r, refusal);
    return;
  }

  const std::string sql = rowEditStatement(req->table, req->column, req->value, keys, req->pk);
  const StatementRunner& run = api.services.statements.execPostgres;
  Result<StatementResult> result = execGated(db, sql, [&]() { return run(db, sql); });
  if (!result) {
    api.jsonErr(w, r, result.error().message());
    return;
  }
  jsonResp(w, true, [&result](JsonWriter& jw) { result->writeJson(jw); }, "", "");
}

}  // namespace korvex
