/*
 * Runs a TCP listener with one accepting thread and one detached thread per admitted connection.
 * All threads share a State through shared_ptr. State holds the listening socket, an eventfd
 * written at stop, and the set of live connections with a count of their threads, both guarded by
 * one mutex. admit registers a connection and starts its thread, which runs the handler and then
 * calls forget to close the socket and lower the count. stop wakes the accept loop through the
 * eventfd, joins it, shuts every registered socket down and waits until the count reaches zero.
 */
#include "net/tcp/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/log.h"
#include "base/thread_exit.h"

namespace korvex::tcp {
namespace {

struct Conn {
  Connection c;
};

// An IPv4-mapped IPv6 peer is shown in dotted IPv4 form, built from the last four bytes of its
// address. Any other family gives "".
std::string peerAddressOf(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (sa.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
    ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    return buf;
  }
  if (sa.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, 4);
      ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
    } else {
      ::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    }
    return buf;
  }
  return "";
}

// Lock order: State::mu is the only lock here; handlers run without it.
struct State {
  ~State() {
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  ServerOptions options;
  Handler handler;
  Refusal refusal;
  int listenFd = -1;
  int stopFd = -1;  // readable once the server stops
  std::atomic<bool> running{false};

  mutable std::mutex mu;
  std::condition_variable allClosed;
  std::unordered_set<std::shared_ptr<Conn>> conns;  // guarded by mu
  size_t open = 0;                                  // guarded by mu: connection threads alive
};

void forget(State& state, const std::shared_ptr<Conn>& conn) {
  std::lock_guard lock(state.mu);
  // Closed under the lock: stop() shuts down the sockets of the set and must never reach a
  // descriptor that has been closed (and perhaps reused) meanwhile.
  ::close(conn->c.fd);
  state.conns.erase(conn);
  // stop waits for open to reach zero, so the notify must follow the decrement for the wait to
  // end.
  --state.open;
  state.allClosed.notify_all();
}

void admit(const std::shared_ptr<State>& state, int fd, std::string peer) {
  const int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Keep-alive probes find clients that vanished without closing.
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  auto conn = std::make_shared<Conn>();
  conn->c.fd = fd;
  conn->c.stopFd = state->stopFd;
  conn->c.peerIP = std::move(peer);
  conn->c.gone = std::make_shared<CancelToken>();
  {
    std::lock_guard lock(state->mu);
    // A connection past the cap is never counted. The refusal callback runs under the lock and the
    // socket is closed here, so with a cap of 256 and 256 threads alive, the next connection is
    // refused.
    if (state->open >= state->options.maxConnections) {
      if (state->refusal) state->refusal(fd);
      ::close(fd);
      return;
    }
    state->conns.insert(conn);
    ++state->open;
  }
  try {
    // Capturing state and conn by shared_ptr keeps both alive until forget has run on this thread.
    std::thread([state, conn] {
      state->handler(conn->c);
      releaseThreadCryptoState();  // stop() may return, and the process end, once forgotten
      forget(*state, conn);
    }).detach();
  } catch (const std::system_error& e) {
    logging::error(state->options.name + ": cannot start a connection thread", {{"error", std::string(e.what())}});
    forget(*state, conn);
  }
}

void acceptLoop(const std::shared_ptr<State>& state) {
  while (state->running.load()) {
    pollfd fds[2] = {{state->listenFd, POLLIN, 0}, {state->stopFd, POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The stop check comes first, so a stop ends the loop even when a connection is also waiting.
    if (fds[1].revents != 0) return;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(state->listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors and the like: give running connections a moment to release some
      // (or the server a moment to stop) rather than spin on the ready listener.
      pollfd stop{state->stopFd, POLLIN, 0};
      // EAGAIN, EWOULDBLOCK and EINTR retry at once. Other errors wait up to 50 ms, returning
      // early if stopFd becomes readable.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) (void)::poll(&stop, 1, 50);
      continue;
    }
    admit(state, fd, peerAddressOf(peer));
  }
}

class ServerImpl final : public Server {
 public:
  ServerImpl(std::shared_ptr<State> state, std::string bound) : state_(std::move(state)), bound_(std::move(bound)) {
    accepting_ = std::thread([state = state_] { acceptLoop(state); });
  }
  ~ServerImpl() override { stop(); }

  std::string localAddress() const override { return bound_; }

  size_t openConnections() const override {
    std::lock_guard lock(state_->mu);
    return state_->open;
  }

  void stop() override {
    // exchange lets only the first caller do the work, whether that is an explicit stop or the
    // destructor.
    if (!state_->running.exchange(false)) return;
    const uint64_t one = 1;
    (void)!::write(state_->stopFd, &one, sizeof one);
    // The accept thread is joined before listenFd is closed, so it never polls or accepts on a
    // closed descriptor.
    accepting_.join();
    ::close(state_->listenFd);
    state_->listenFd = -1;
    // forget closes sockets only while holding this lock, so every descriptor in the set is still
    // open while it is cancelled and shut down here.
    std::unique_lock lock(state_->mu);
    // Shutting a socket down wakes its thread in a read or a write; the thread closes it.
    for (const auto& conn : state_->conns) {
      conn->c.gone->cancel();
      ::shutdown(conn->c.fd, SHUT_RDWR);
    }
    // The wait releases mu while blocked, which lets each exiting thread take it in forget, erase
    // its connection and notify.
    state_->allClosed.wait(lock, [this] { return state_->open == 0; });
  }

 private:
  std::shared_ptr<State> state_;
  std::string bound_;
  std::thread accepting_;
};

Result<int> openListener(const ListenAddress& where, uint16_t& boundPort) {
  sockaddr_storage sa{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&sa);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa);
  // The address family is that of the first parse that succeeds, IPv4 first.
  if (::inet_pton(AF_INET, where.host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(where.port);
    len = sizeof *v4;
  } else if (::inet_pton(AF_INET6, where.host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(where.port);
    len = sizeof *v6;
  } else {
    return fail(errorf("host {} is not an IP address", where.host));
  }
  const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(Error(std::string("socket: ") + std::strerror(errno)));
  const int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error(std::string("bind: ") + std::strerror(err)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(Error(std::string("listen: ") + std::strerror(err)));
  }
  sockaddr_storage bound{};
  socklen_t boundLen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  // getsockname reports the port actually bound, which differs from where.port when that was 0.
  boundPort = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                               : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return fd;
}

}  // namespace

void refuseWithLine(int fd, std::string_view line) {
  (void)!::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // Reads with MSG_DONTWAIT until nothing more is pending, so draining never blocks.
  char scratch[4096];
  while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
  ::shutdown(fd, SHUT_WR);
}

Result<std::unique_ptr<Server>> startServer(ServerOptions options, Handler handler, Refusal refusal) {
  auto state = std::make_shared<State>();
  uint16_t port = 0;
  Result<int> listening = openListener(options.where, port);
  if (!listening) return fail(listening.error());
  state->listenFd = *listening;
  // If eventfd fails, the error return drops state, and its destructor closes listenFd.
  state->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (state->stopFd < 0) return fail(Error("eventfd failed"));
  ListenAddress bound = options.where;
  bound.port = port;
  state->options = std::move(options);
  state->handler = std::move(handler);
  state->refusal = std::move(refusal);
  // Set before ServerImpl starts the accept thread, whose loop would otherwise exit at once.
  state->running.store(true);
  return std::unique_ptr<Server>(std::make_unique<ServerImpl>(std::move(state), bound.text()));
}

}  // namespace korvex::tcp
