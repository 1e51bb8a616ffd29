// The RPC server: local programs send length-prefixed JSON commands over TCP and get JSON
// answers, with the same accounts, roles and databases as HTTP clients (rpc_access.h), the
// commands of rpc_commands.h, and the frames of rpc_frame.h.
//
// One accepting thread and one thread per connection, which handles its requests strictly one
// after another. At most `maxConnections` connections are open at once; a client past the cap
// reads one plain line and is closed. A connection ends when a frame does not arrive within the
// read timeout (a request that takes long to run is never cut off), on an oversized frame (after
// a framed reply that says so), after the fifth failed "auth", or when the server stops.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "rpc/rpc_commands.h"
#include "rpc/rpc_frame.h"

namespace korvex {

class Access;
class Services;

struct RpcOptions {
  // The -rpc address; see rpc_listen.h for what an empty host means.
  std::string addr = ":8081";
  // -rpc-remote: listen on addresses other than loopback.
  bool allowRemote = false;
  RpcDemoMode demo;
  size_t maxConnections = 256;
  uint32_t maxPayload = kRpcMaxPayload;
  // The longest wait for one whole request frame.
  std::chrono::milliseconds readTimeout{60'000};
  // Failed "auth" requests after which a connection is closed.
  int maxAuthFailures = 5;
};

class RpcServer {
 public:
  virtual ~RpcServer() = default;
  // The bound address, "127.0.0.1:8081".
  virtual std::string localAddress() const = 0;
  virtual size_t openConnections() const = 0;
  // Stops accepting, closes every connection (a statement a connection waits for is no longer
  // waited for) and waits for the connection threads to end. Later calls do nothing.
  virtual void stop() = 0;
};

// Listens and serves until stopped. Errors read "rpc listen <addr>: <cause>". `services` and
// `access` outlive the server.
Result<std::unique_ptr<RpcServer>> startRpcServer(Services& services, Access& access, RpcOptions options);

}  // namespace korvex
