// The pool and the server: opening and creating databases (each becomes the current database of
// every client), listing the open ones, and the metrics snapshot.
#include <memory>

#include "auth/access.h"
#include "engine/database.h"
#include "rpc/rpc_handlers.h"
#include "service/db_stats_json.h"
#include "service/services.h"

namespace korvex {
namespace {

RpcReply rpcDatabaseStats(Database& db) {
  return RpcReply::ok([stats = serverDBStats(db)](JsonWriter& w) { writeDBStatsJson(w, stats); });
}

// The pool key of the "name" parameter, after the role gate (when given) and the database gate.
Result<std::string> rpcNamedDatabase(RpcCall& call, const RpcParams& params, std::string_view method,
                                     std::optional<RpcRole> role) {
  const std::string name = rpcTextParam(params, "name");
  if (name.empty()) return fail(Error("name required"));
  KVX_ASSIGN(std::string key, validateDBName(name));
  if (role) KVX_TRY(rpcRequireRole(call.access, call.peer, method, *role));
  KVX_TRY(rpcRequireDB(call.access, call.peer, method, key));
  return key;
}

RpcReply rpcOpenCurrent(RpcCall& call, const std::string& key) {
  Result<std::shared_ptr<Database>> db = call.services.pool.open(key, true);
  if (!db) return RpcReply::failure(db.error().message());
  return rpcDatabaseStats(**db);
}

}  // namespace

RpcReply rpcOpenDB(RpcCall& call, const RpcParams& params) {
  Result<std::string> key = rpcNamedDatabase(call, params, "open_db", std::nullopt);
  if (!key) return RpcReply::failure(key.error().message());
  return rpcOpenCurrent(call, *key);
}

RpcReply rpcCreateDB(RpcCall& call, const RpcParams& params) {
  Result<std::string> key = rpcNamedDatabase(call, params, "create_db", RpcRole::Ddl);
  if (!key) return RpcReply::failure(key.error().message());
  // Only an open database counts as existing: a file on disk that is not open is opened. Another
  // client may open the same name between this look-up and the open; it is then simply shared.
  if (call.services.pool.find(*key)) return RpcReply::failure("already exists");
  RpcReply reply = rpcOpenCurrent(call, *key);
  if (reply.success) rpcAudit(call.access, call.peer, "db_created", *key);
  return reply;
}

RpcReply rpcListDatabases(RpcCall& call, const RpcParams&) {
  if (Status allowed = rpcRequireRole(call.access, call.peer, "list_databases", RpcRole::Read); !allowed) {
    return RpcReply::failure(allowed.error().message());
  }
  auto names = std::make_shared<std::vector<std::string>>();
  for (PoolEntry& entry : call.services.pool.list()) {
    // Databases the account may not use are left out, not refused.
    if (wireCheckDBAccess(call.access, call.peer.account, entry.name)) names->push_back(std::move(entry.name));
  }
  return RpcReply::ok([names](JsonWriter& w) {
    if (names->empty()) {
      w.null();
      return;
    }
    w.beginArray();
    for (const std::string& name : *names) w.string(name);
    w.endArray();
  });
}

RpcReply rpcMetrics(RpcCall& call, const RpcParams&) {
  // Every account may read them; the check still refuses an account disabled since it logged in.
  if (Status allowed = rpcRequireRole(call.access, call.peer, "metrics", RpcRole::Read); !allowed) {
    return RpcReply::failure(allowed.error().message());
  }
  auto snapshot = std::make_shared<MetricsJSON>(call.services.metrics.JSON());
  return RpcReply::ok([snapshot](JsonWriter& w) { snapshot->writeJson(w); });
}

}  // namespace korvex
