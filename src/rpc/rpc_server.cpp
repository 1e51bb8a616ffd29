// The RPC listener and its connection threads, over Boost.Asio sockets. Waiting is done with
// poll() on the socket and on the server's stop event, so that a read honours its deadline and no
// thread sleeps past a stop. The only file of the folder that includes Asio.
#include "rpc/rpc_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "base/log.h"
#include "rpc/rpc_connection.h"
#include "rpc/rpc_listen.h"

namespace korvex {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct RpcConn {
  explicit RpcConn(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
  const std::shared_ptr<CancelToken> gone = std::make_shared<CancelToken>();
};

// A blocking stream over an accepted socket; reads wait in poll() until their deadline.
class RpcSocketStream final : public RpcStream {
 public:
  explicit RpcSocketStream(tcp::socket& socket) : socket_(socket) {}

  size_t readSome(char* buf, size_t cap, Clock::time_point deadline) override {
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return 0;
      pollfd fd{socket_.native_handle(), POLLIN, 0};
      const int n = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
      if (n < 0 && errno != EINTR) return 0;
      if (n <= 0) continue;
      boost::system::error_code ec;
      const size_t got = socket_.read_some(asio::buffer(buf, cap), ec);
      return ec ? 0 : got;
    }
  }

  bool writeAll(std::string_view data) override {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

 private:
  tcp::socket& socket_;
};

// The peer's address as text, an IPv4-mapped address in its IPv4 form.
std::string rpcPeerAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return "";
  asio::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.to_string();
}

// The answer past the connection cap: one line straight to the socket, then close. Bytes the
// client sent already are drained first, since unread data at the close would reset the
// connection and the line with it.
void rpcRefuseAtCap(tcp::socket& socket) {
  const int fd = socket.native_handle();
  (void)!::send(fd, kRpcConnectionLimitLine.data(), kRpcConnectionLimitLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  char scratch[4096];
  while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
  ::shutdown(fd, SHUT_WR);
  boost::system::error_code ec;
  socket.close(ec);
}

struct RpcState {
  RpcState(Services& s, Access& a, RpcOptions o) : services(s), access(a), options(std::move(o)) {}
  ~RpcState() {
    if (stopFd >= 0) ::close(stopFd);
  }

  Services& services;
  Access& access;
  const RpcOptions options;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  int stopFd = -1;  // readable once the server stops
  std::atomic<bool> running{false};

  std::mutex mu;
  std::condition_variable allClosed;
  std::unordered_set<std::shared_ptr<RpcConn>> conns;  // guarded by mu
  size_t open = 0;                                     // guarded by mu: connection threads alive
};

void rpcServeConn(const std::shared_ptr<RpcState>& state, const std::shared_ptr<RpcConn>& conn) {
  {
    RpcSocketStream stream(conn->socket);
    serveRpcConnection(stream, state->services, state->access, state->options, rpcPeerAddress(conn->socket),
                       conn->gone);
  }
  std::lock_guard lock(state->mu);
  // Closed under the lock: stop() shuts down the sockets of the set and must never reach a
  // descriptor that has been closed (and perhaps reused) meanwhile.
  boost::system::error_code ec;
  conn->socket.close(ec);
  state->conns.erase(conn);
  --state->open;
  state->allClosed.notify_all();
}

// Takes a connection on a thread of its own, or refuses it past the cap.
void rpcAdmit(const std::shared_ptr<RpcState>& state, tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  // Keep-alive probes find clients that vanished without closing.
  socket.set_option(asio::socket_base::keep_alive(true), ec);
  auto conn = std::make_shared<RpcConn>(std::move(socket));
  {
    std::lock_guard lock(state->mu);
    if (state->open >= state->options.maxConnections) {
      rpcRefuseAtCap(conn->socket);
      return;
    }
    state->conns.insert(conn);
    ++state->open;
  }
  try {
    std::thread([state, conn] { rpcServeConn(state, conn); }).detach();
  } catch (const std::system_error& e) {
    logging::error("rpc: cannot start a connection thread", {{"error", std::string(e.what())}});
    std::lock_guard lock(state->mu);
    conn->socket.close(ec);
    state->conns.erase(conn);
    --state->open;
    state->allClosed.notify_all();
  }
}

void rpcAcceptLoop(const std::shared_ptr<RpcState>& state) {
  const int listenFd = state->acceptor.native_handle();
  while (state->running.load()) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    tcp::socket socket(state->io);
    boost::system::error_code ec;
    state->acceptor.accept(socket, ec);
    if (ec) {
      // Out of descriptors and the like: give running connections a moment to release some
      // (or the server a moment to stop) rather than spin on the ready listener.
      pollfd stop{state->stopFd, POLLIN, 0};
      if (ec != asio::error::would_block && ec != asio::error::try_again) (void)::poll(&stop, 1, 50);
      continue;
    }
    rpcAdmit(state, std::move(socket));
  }
}

class RpcServerImpl final : public RpcServer {
 public:
  explicit RpcServerImpl(std::shared_ptr<RpcState> state, std::string bound)
      : state_(std::move(state)), bound_(std::move(bound)) {
    accepting_ = std::thread([state = state_] { rpcAcceptLoop(state); });
  }
  ~RpcServerImpl() override { stop(); }

  std::string localAddress() const override { return bound_; }

  size_t openConnections() const override {
    std::lock_guard lock(state_->mu);
    return state_->open;
  }

  void stop() override {
    if (!state_->running.exchange(false)) return;
    const uint64_t one = 1;
    (void)!::write(state_->stopFd, &one, sizeof one);
    accepting_.join();
    boost::system::error_code ec;
    state_->acceptor.close(ec);
    std::unique_lock lock(state_->mu);
    // Shutting a socket down wakes its thread in a read or a write; the thread closes it.
    for (const auto& conn : state_->conns) {
      conn->gone->cancel();
      ::shutdown(conn->socket.native_handle(), SHUT_RDWR);
    }
    state_->allClosed.wait(lock, [this] { return state_->open == 0; });
  }

 private:
  std::shared_ptr<RpcState> state_;
  std::string bound_;
  std::thread accepting_;
};

Status rpcOpenListener(RpcState& state, const RpcListenAddress& where) {
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(where.host, ec);
  if (ec) return fail(Error(ec.message()));
  const tcp::endpoint endpoint(address, where.port);
  if (state.acceptor.open(endpoint.protocol(), ec); ec) return fail(Error(ec.message()));
  if (state.acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(Error(ec.message()));
  if (state.acceptor.bind(endpoint, ec); ec) return fail(Error("bind: " + ec.message()));
  if (state.acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return fail(Error("listen: " + ec.message()));
  }
  // Accepting never blocks: the accept thread waits in poll() beside the stop event.
  if (state.acceptor.non_blocking(true, ec); ec) return fail(Error(ec.message()));
  state.stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (state.stopFd < 0) return fail(Error("eventfd failed"));
  return {};
}

}  // namespace

Result<std::unique_ptr<RpcServer>> startRpcServer(Services& services, Access& access, RpcOptions options) {
  const std::string addr = options.addr;
  Result<RpcListenAddress> where = rpcListenAddress(addr, options.allowRemote);
  if (!where) return fail(Error("rpc listen " + addr + ": " + where.error().message()));
  auto state = std::make_shared<RpcState>(services, access, std::move(options));
  if (Status opened = rpcOpenListener(*state, *where); !opened) {
    return fail(Error("rpc listen " + addr + ": " + opened.error().message()));
  }
  boost::system::error_code ec;
  RpcListenAddress bound = *where;
  bound.port = state->acceptor.local_endpoint(ec).port();
  state->running.store(true);
  return std::unique_ptr<RpcServer>(std::make_unique<RpcServerImpl>(std::move(state), bound.text()));
}

}  // namespace korvex
