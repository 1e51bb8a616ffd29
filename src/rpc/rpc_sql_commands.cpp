// "query" and "create_table": statements run through the statement service, as the HTTP query
// endpoint runs them (registered in the running-query registry, behind the write gate when they
// write, counted in the metrics, cut to the row cap).
#include <memory>

#include "auth/access.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "mysql/mysql_entry.h"
#include "rpc/rpc_handlers.h"
#include "service/services.h"

namespace korvex {
namespace {

// The statement service's entries: the MySQL translation for those flavours (and, when no flavour
// is named, for text that reads as MySQL-flavoured), the PostgreSQL entry (the server's common
// dialect) for every other.
bool rpcMySQLFlavor(std::string_view flavor, std::string_view sql) {
  return flavor == "mysql" || flavor == "mariadb" || (flavor.empty() && looksLikeMySQL(sql));
}

RpcReply rpcRunStatement(RpcCall& call, const DatabaseHandle& current, std::string sql, bool mysql) {
  Services& svc = call.services;
  QueryRequest query;
  query.db = current.db;
  query.sql = std::move(sql);
  query.mysql = mysql;
  query.user = call.peer.account ? call.peer.account->Username : std::string();
  query.origin = "rpc";
  query.clientGone = call.gone;
  QueryAnswer answer = svc.statements.runQuery(std::move(query), nullptr);
  if (answer.cancelled) return RpcReply::failure("query cancelled");
  if (!answer.result) return RpcReply::failure(answer.result.error().message());
  auto result = std::make_shared<StatementResult>(std::move(*answer.result));
  capQueryRows(*result, svc.statements.rowCap);
  return RpcReply::ok([result](JsonWriter& w) { result->writeJson(w); });
}

}  // namespace

RpcReply rpcQuery(RpcCall& call, const RpcParams& params) {
  DatabaseHandle current = call.services.pool.current();
  if (!current.db) return RpcReply::failure("no database open");
  std::string sql = rpcTextParam(params, "sql");
  if (sql.empty()) return RpcReply::failure("empty query");
  if (call.demo.statementGate) {
    if (std::string refusal = call.demo.statementGate(sql); !refusal.empty()) return RpcReply::failure(refusal);
  }
  if (Status allowed = rpcRequireDB(call.access, call.peer, "query", current.name); !allowed) {
    return RpcReply::failure(allowed.error().message());
  }
  if (Status allowed = rpcRequireStatement(call.access, call.peer, "query", sql); !allowed) {
    return RpcReply::failure(allowed.error().message());
  }
  const std::string flavor = toAsciiLower(trimWhiteSpace(rpcTextParam(params, "flavor")));
  const bool mysql = rpcMySQLFlavor(flavor, sql);
  return rpcRunStatement(call, current, std::move(sql), mysql);
}

RpcReply rpcCreateTable(RpcCall& call, const RpcParams& params) {
  DatabaseHandle current = call.services.pool.current();
  if (!current.db) return RpcReply::failure("no database open");
  std::string sql = rpcTextParam(params, "sql");
  if (sql.empty()) return RpcReply::failure("sql required");
  // Whatever statement the text holds, it meets the gate of that statement.
  if (Status allowed = rpcRequireDB(call.access, call.peer, "create_table", current.name); !allowed) {
    return RpcReply::failure(allowed.error().message());
  }
  if (Status allowed = rpcRequireStatement(call.access, call.peer, "create_table", sql); !allowed) {
    return RpcReply::failure(allowed.error().message());
  }
  return rpcRunStatement(call, current, std::move(sql), false);
}

}  // namespace korvex
