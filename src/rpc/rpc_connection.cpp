#include "rpc/rpc_connection.h"

#include <algorithm>
#include <vector>

#include "rpc/rpc_access.h"
#include "rpc/rpc_commands.h"
#include "rpc/rpc_frame.h"
#include "rpc/rpc_server.h"
#include "service/services.h"

namespace korvex {
namespace {

constexpr size_t kRpcReadBuffer = 64 << 10;

// Reads frames through one buffer, so that small frames cost one system call for several.
class RpcFrameReader {
 public:
  explicit RpcFrameReader(RpcStream& stream) : stream_(stream), buf_(kRpcReadBuffer) {}

  // Appends exactly `n` bytes to `out`; false when the stream ends or the deadline passes first.
  // The text grows as bytes arrive: an announced length reserves nothing by itself.
  bool read(std::string& out, size_t n, RpcStream::Clock::time_point deadline) {
    while (n > 0) {
      if (pos_ == len_) {
        pos_ = 0;
        len_ = stream_.readSome(buf_.data(), buf_.size(), deadline);
        if (len_ == 0) return false;
      }
      const size_t take = std::min(n, len_ - pos_);
      out.append(buf_.data() + pos_, take);
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  RpcStream& stream_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Runs one request of an authenticated connection and counts it in the metrics, unless the
// statement service already has.
RpcReply rpcServeRequest(RpcCall& call, const RpcRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  RpcDispatched dispatched = rpcDispatch(call, request.method, request.params);
  if (!dispatched.counted) {
    Metrics& metrics = call.services.metrics;
    metrics.Queries.fetch_add(1);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    metrics.RecordQueryDuration(static_cast<double>(elapsed.count()) / 1000.0);
  }
  return std::move(dispatched.reply);
}

}  // namespace

void serveRpcConnection(RpcStream& stream, Services& services, Access& access, const RpcOptions& options,
                        std::string clientIP, std::shared_ptr<CancelToken> gone) {
  RpcPeer peer = rpcNewPeer(access, std::move(clientIP));
  RpcCall call{services, access, options.demo, peer, std::move(gone)};
  RpcFrameReader reader(stream);
  int authFailures = 0;
  std::string header;
  std::string payload;
  for (;;) {
    // One deadline for the whole frame: a client that trickles bytes cannot hold the connection
    // longer than a silent one.
    const auto deadline = RpcStream::Clock::now() + options.readTimeout;
    header.clear();
    if (!reader.read(header, kRpcFrameHeader, deadline)) return;
    const uint32_t length = rpcFrameLength(reinterpret_cast<const unsigned char*>(header.data()));
    if (length > options.maxPayload) {
      (void)stream.writeAll(rpcPayloadTooLargeFrame(length, options.maxPayload));
      return;
    }
    payload.clear();
    if (!reader.read(payload, length, deadline)) return;

    bool endAfterReply = false;
    RpcReply reply;
    Result<RpcRequest> request = parseRpcRequest(payload);
    if (!request) {
      reply = RpcReply::failure("invalid JSON");
    } else if (rpcStillAuthenticated(access, peer)) {
      reply = rpcServeRequest(call, *request);
    } else if (request->method == "auth") {
      if (Status ok = rpcAuthenticate(access, peer, request->params); ok) {
        reply = RpcReply::text("authenticated");
      } else {
        reply = RpcReply::failure(ok.error().message());
        endAfterReply = ++authFailures >= options.maxAuthFailures;
      }
    } else {
      reply = RpcReply::failure(std::string(kRpcNotAuthenticated));
    }
    if (!stream.writeAll(encodeRpcReply(reply)) || endAfterReply) return;
    // A large request's buffer is not kept for the rest of a long-lived connection.
    if (payload.capacity() > kRpcReadBuffer) std::string().swap(payload);
  }
}

}  // namespace korvex
