#include "rpc/rpc_server.h"

namespace korvex {

Result<std::unique_ptr<RpcServer>> startRpcServer(Services&, Access&, const std::string&) {
  return fail(Error("RPC is not available in this build"));
}

}  // namespace korvex
