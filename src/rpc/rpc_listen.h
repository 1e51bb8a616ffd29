// Where the RPC listener binds. RPC is meant for programs on the same machine, so it listens on
// the loopback interface unless remote clients are allowed explicitly (-rpc-remote): an address
// without a host ("-rpc :8081") means 127.0.0.1, and a host other than a loopback address is
// refused without that switch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/tcp/listen_address.h"

namespace korvex {

using RpcListenAddress = tcp::ListenAddress;

// The address to bind for the -rpc value `addr` ("host:port", "[v6]:port", ":port"). The host is
// an IP address or "localhost"; an empty host is every interface when `allowRemote` is set, else
// 127.0.0.1. Port 0 picks a free port.
Result<RpcListenAddress> rpcListenAddress(std::string_view addr, bool allowRemote);

}  // namespace korvex
