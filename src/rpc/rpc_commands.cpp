/*
 * Maps RPC method names to their handlers through a fixed table that rpcDispatch searches by exact
 * name. Each entry also says whether demo mode refuses the command and whether the statement
 * service has already counted it in the metrics, which the dispatch result passes on. rpcCurrentDB
 * is the shared first step of commands that work on the current database: it checks that one is
 * open, then applies the database gate and an optional role gate.
 */
#include "rpc/rpc_commands.h"

#include <array>

#include "auth/access.h"
#include "rpc/rpc_handlers.h"
#include "service/services.h"

namespace korvex {
namespace {

struct RpcCommand {
  std::string_view name;
  // Refused in demo mode before anything else.
  bool changesData;
  // Runs through the statement service, which counts it in the metrics itself.
  bool statement;
  RpcReply (*run)(RpcCall&, const RpcParams&);
};

RpcReply rpcPing(RpcCall&, const RpcParams&) { return RpcReply::text("pong"); }

// The array's size must equal the number of entries; "auth" is not among them, because the
// connection handles it before it is authenticated.
constexpr std::array<RpcCommand, 14> kRpcCommands = {{
    {"ping", false, false, rpcPing},
    {"query", false, true, rpcQuery},
    {"select", false, false, rpcSelect},
    {"insert", true, false, rpcInsert},
    {"update", true, false, rpcUpdate},
    {"delete", true, false, rpcDelete},
    {"tables", false, false, rpcTables},
    {"columns", false, false, rpcColumns},
    {"create_table", true, true, rpcCreateTable},
    {"drop_table", true, false, rpcDropTable},
    {"metrics", false, false, rpcMetrics},
    {"open_db", false, false, rpcOpenDB},
    {"create_db", true, false, rpcCreateDB},
    {"list_databases", false, false, rpcListDatabases},
}};

const RpcCommand* rpcFindCommand(std::string_view method) {
  for (const RpcCommand& c : kRpcCommands) {
    if (c.name == method) return &c;
  }
  return nullptr;
}

}  // namespace

bool rpcKnownMethod(std::string_view method) { return rpcFindCommand(method) != nullptr; }

RpcDispatched rpcDispatch(RpcCall& call, std::string_view method, const boost::json::object& params) {
  const RpcCommand* command = rpcFindCommand(method);
  if (command == nullptr) {
    return {RpcReply::failure(fmt::format("unknown method: {}. Available: {}", method, kRpcMethodList)), false};
  }
  // The demo refusal comes before the handler runs, so the command has no effect and is reported
  // as not counted.
  if (command->changesData && !call.demo.refusal.empty()) return {RpcReply::failure(call.demo.refusal), false};
  return {command->run(call, params), command->statement};
}

Result<DatabaseHandle> rpcCurrentDB(RpcCall& call, std::string_view method, std::optional<RpcRole> role) {
  DatabaseHandle current = call.services.pool.current();
  if (!current.db) return fail(Error("no database open"));
  // The database gate runs before the role gate, so an account without access to the current
  // database is refused for that, whatever its role.
  KVX_TRY(rpcRequireDB(call.access, call.peer, method, current.name));
  if (role) KVX_TRY(rpcRequireRole(call.access, call.peer, method, *role));
  return current;
}

}  // namespace korvex
