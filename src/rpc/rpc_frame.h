// The RPC wire format. In both directions a frame is a 4-byte big-endian length followed by that
// many bytes of JSON; a connection carries any number of request and reply frames in turn.
//
// A request is {"method": text, "params": object, "token": text}, every key optional and matched
// without regard to case (the token is accepted and ignored). A reply is
// {"success": bool, "data": any, "error": text} in that key order, "data" and "error" left out
// when there are none, with no white space and no trailing newline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "base/json_writer.h"

namespace korvex {

// The largest request payload; exactly this many bytes are accepted.
inline constexpr uint32_t kRpcMaxPayload = 16u << 20;
inline constexpr size_t kRpcFrameHeader = 4;

// What a client past the connection cap reads before the connection closes: one plain line, no
// length frame in front (it never got as far as the protocol).
inline constexpr std::string_view kRpcConnectionLimitLine =
    "{\"success\":false,\"error\":\"server at connection limit, retry later\"}\n";

struct RpcRequest {
  std::string method;
  boost::json::object params;  // empty when absent or null
};

// One reply: `data` writes the "data" value (null when there is none to send; it may write a JSON
// null, which is then sent as such).
struct RpcReply {
  bool success = false;
  JsonEncoder data;
  std::string error;

  static RpcReply ok(JsonEncoder data) { return RpcReply{true, std::move(data), {}}; }
  static RpcReply text(std::string_view data);
  static RpcReply failure(std::string error) { return RpcReply{false, nullptr, std::move(error)}; }
};

// The payload length a frame header announces.
uint32_t rpcFrameLength(const unsigned char header[kRpcFrameHeader]);

// Decodes a request payload. Anything that is not a JSON object of that shape (a "method" or
// "token" that is not text, "params" that is not an object; null counts as absent) fails.
Result<RpcRequest> parseRpcRequest(std::string_view payload);

// The whole reply frame, length header included. A value without a JSON form (a NaN in a result)
// turns the reply into a failure carrying the writer's error, so that the client still gets
// exactly one well-formed reply for its request.
std::string encodeRpcReply(const RpcReply& reply);

// The reply to a frame announcing more than the maximum payload.
std::string rpcPayloadTooLargeFrame(uint64_t announced, uint32_t max);

}  // namespace korvex
