// One RPC connection's conversation: read a frame, authenticate or dispatch it, answer it, until
// the connection ends. Independent of the socket underneath, which the server supplies.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel_token.h"

namespace korvex {

class Access;
class Services;
struct RpcOptions;

// The byte stream of one connection.
class RpcStream {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~RpcStream() = default;
  // Reads at least one byte, waiting until `deadline`; 0 at the end of the stream, on a failure
  // and when the deadline passes.
  virtual size_t readSome(char* buf, size_t cap, Clock::time_point deadline) = 0;
  // Writes everything; false when the connection failed.
  virtual bool writeAll(std::string_view data) = 0;
};

// Serves the connection until it ends. `clientIP` is the peer's address; `gone` is set when the
// server closes the connection.
void serveRpcConnection(RpcStream& stream, Services& services, Access& access, const RpcOptions& options,
                        std::string clientIP, std::shared_ptr<CancelToken> gone);

}  // namespace korvex
