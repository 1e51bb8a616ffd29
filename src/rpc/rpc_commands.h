// The commands of an authenticated RPC connection. They work on the server's current database
// (the one the HTTP interface also treats as current); "open_db" and "create_db" change it for
// every client. A failing command is a reply with "success" false, never the end of the
// connection.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/cancel_token.h"
#include "rpc/rpc_access.h"
#include "rpc/rpc_frame.h"

namespace korvex {

class Access;
class Services;

// Demo mode, a read-only showcase: off while `refusal` is empty. The server wires in its texts
// and its statement gate, which belong to the HTTP front end.
struct RpcDemoMode {
  // The reply to every command that changes data or creates a database.
  std::string refusal;
  // The gate of "query": "" lets the statement run, else the refusal's text.
  std::function<std::string(std::string_view sql)> statementGate;
};

// What the commands of one connection work with.
struct RpcCall {
  Services& services;
  Access& access;
  const RpcDemoMode& demo;
  RpcPeer& peer;
  // Set when the connection is closed; a statement it waits for is then no longer waited for.
  std::shared_ptr<CancelToken> gone;
};

struct RpcDispatched {
  RpcReply reply;
  // The statement service has already counted the request and its duration in the metrics.
  bool counted = false;
};

// Every method a client may send, in the order the unknown-method reply lists them.
inline constexpr std::string_view kRpcMethodList =
    "ping, auth, open_db, create_db, list_databases, query, insert, select, update, delete, tables, columns, "
    "create_table, drop_table, metrics";

// Runs one request of an authenticated connection ("auth" among them, which is then unknown).
RpcDispatched rpcDispatch(RpcCall& call, std::string_view method, const boost::json::object& params);

// Whether the command table serves the method (exact letter case).
bool rpcKnownMethod(std::string_view method);

}  // namespace korvex
