/*
 * Resolves the -rpc address, giving an empty host a default, and refuses a non-loopback host
 * unless remote serving is allowed.
 */
#include "rpc/rpc_listen.h"

namespace korvex {

Result<RpcListenAddress> rpcListenAddress(std::string_view addr, bool allowRemote) {
  KVX_ASSIGN(RpcListenAddress out, tcp::parseListenAddress(addr, allowRemote ? "0.0.0.0" : "127.0.0.1"));
  if (!allowRemote && !tcp::isLoopbackAddress(out.host)) {
    return fail(errorf("{} is not a loopback address (add -rpc-remote to serve other hosts)", out.host));
  }
  return out;
}

}  // namespace korvex
