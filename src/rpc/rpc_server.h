// The RPC server: local programs send length-prefixed JSON commands over TCP and get JSON
// answers, with the same accounts, roles and databases as HTTP clients.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace korvex {

class Access;
class Services;

class RpcServer {
 public:
  virtual ~RpcServer() = default;
  // Stops accepting, closes every connection and waits for their tasks.
  virtual void stop() = 0;
};

// Listens on `addr` and serves connections on tasks of their own until stopped.
Result<std::unique_ptr<RpcServer>> startRpcServer(Services& services, Access& access, const std::string& addr);

}  // namespace korvex
