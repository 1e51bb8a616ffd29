// The RPC listener: the shared TCP server (net/tcp) with one RPC conversation per connection.
#include "rpc/rpc_server.h"

#include "net/http/http_transport.h"
#include "net/tcp/tcp_server.h"
#include "rpc/rpc_connection.h"
#include "rpc/rpc_listen.h"

namespace korvex {
namespace {

// A blocking stream over an accepted socket; reads wait until their deadline or the server's stop.
class RpcSocketStream final : public RpcStream {
 public:
  // The transport borrows the socket (ownsFd=false), so destroying the stream leaves closing the
  // socket to the TCP server.
  explicit RpcSocketStream(const tcp::Connection& conn)
      : transport_(conn.fd, conn.stopFd, nullptr, /*ownsFd=*/false) {}

  size_t readSome(char* buf, size_t cap, Clock::time_point deadline) override {
    size_t got = 0;
    // Every status other than Ok, such as a deadline, a stop or an error, is reported as 0 bytes,
    // so the caller cannot tell these cases apart.
    return transport_.readSome(buf, cap, got, deadline, /*stopOnShutdown=*/true) == http::IoStatus::Ok ? got : 0;
  }

  bool writeAll(std::string_view data) override { return transport_.writeAll(data); }

 private:
  http::Transport transport_;
};

// Each RpcServer call is forwarded to the owned tcp::Server.
class RpcServerImpl final : public RpcServer {
 public:
  explicit RpcServerImpl(std::unique_ptr<tcp::Server> tcp) : tcp_(std::move(tcp)) {}
  std::string localAddress() const override { return tcp_->localAddress(); }
  size_t openConnections() const override { return tcp_->openConnections(); }
  void stop() override { tcp_->stop(); }

 private:
  std::unique_ptr<tcp::Server> tcp_;
};

}  // namespace

Result<std::unique_ptr<RpcServer>> startRpcServer(Services& services, Access& access, RpcOptions options) {
  // The address is copied before `options` is moved into the shared pointer below, because the
  // error messages after the move still need it.
  const std::string addr = options.addr;
  Result<RpcListenAddress> where = rpcListenAddress(addr, options.allowRemote);
  if (!where) return fail(Error("rpc listen " + addr + ": " + where.error().message()));
  tcp::ServerOptions tcpOptions;
  tcpOptions.where = *where;
  tcpOptions.maxConnections = options.maxConnections;
  tcpOptions.name = "rpc";
  // The options go into a shared_ptr that the serve callback captures, so every connection thread
  // reads the same copy after startRpcServer returns.
  auto shared = std::make_shared<const RpcOptions>(std::move(options));
  // services and access are captured by reference, and the header requires them to outlive the
  // server.
  auto serve = [&services, &access, shared](tcp::Connection& conn) {
    RpcSocketStream stream(conn);
    serveRpcConnection(stream, services, access, *shared, conn.peerIP, conn.gone);
  };
  // A refused client gets kRpcConnectionLimitLine written as raw text, with no length header.
  auto refuse = [](int fd) { tcp::refuseWithLine(fd, kRpcConnectionLimitLine); };
  Result<std::unique_ptr<tcp::Server>> started = tcp::startServer(std::move(tcpOptions), serve, refuse);
  if (!started) return fail(Error("rpc listen " + addr + ": " + started.error().message()));
  return std::unique_ptr<RpcServer>(std::make_unique<RpcServerImpl>(std::move(*started)));
}

}  // namespace korvex
