// The handlers behind the RPC command table (rpc_commands.cpp), one family per source file.
// Each reads its parameters, passes the gates and answers one reply.
#pragma once

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "rpc/rpc_commands.h"
#include "rpc/rpc_params.h"
#include "service/pool.h"

namespace korvex {

using RpcParams = boost::json::object;

// The current database after its database gate and, when given, the role gate; "no database
// open" without one.
Result<DatabaseHandle> rpcCurrentDB(RpcCall& call, std::string_view method, std::optional<RpcRole> role);

// Statements (rpc_sql_commands.cpp).
RpcReply rpcQuery(RpcCall& call, const RpcParams& params);
RpcReply rpcCreateTable(RpcCall& call, const RpcParams& params);

// Rows and tables of the current database (rpc_table_commands.cpp).
RpcReply rpcSelect(RpcCall& call, const RpcParams& params);
RpcReply rpcInsert(RpcCall& call, const RpcParams& params);
RpcReply rpcUpdate(RpcCall& call, const RpcParams& params);
RpcReply rpcDelete(RpcCall& call, const RpcParams& params);
RpcReply rpcTables(RpcCall& call, const RpcParams& params);
RpcReply rpcColumns(RpcCall& call, const RpcParams& params);
RpcReply rpcDropTable(RpcCall& call, const RpcParams& params);

// The pool and the server (rpc_database_commands.cpp).
RpcReply rpcOpenDB(RpcCall& call, const RpcParams& params);
RpcReply rpcCreateDB(RpcCall& call, const RpcParams& params);
RpcReply rpcListDatabases(RpcCall& call, const RpcParams& params);
RpcReply rpcMetrics(RpcCall& call, const RpcParams& params);

}  // namespace korvex
