/*
 * Wraps one accepted socket, plain or with an OpenSSL session in accept state, and gives
 * blocking-style reads and writes over a non-blocking descriptor. Every wait goes through waitFor,
 * which polls the socket, and the server's shutdown descriptor when asked, for the time left until
 * a deadline. A TLS connection needs handshake(), or startTls() on a plain one, before readSome or
 * writeAll. Once any step fails, broken_ is set, and later reads and writes fail without touching
 * the socket. The destructor sends close_notify only after a finished, unbroken handshake, then
 * frees the session and closes the descriptor if owned.
 */
#include "net/http/http_transport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/text/ascii.h"

namespace korvex::http {
namespace {

// Converts a deadline into poll()'s timeout. max() means wait forever (-1), and a past deadline
// means 0. The rest is capped at 10^9 ms so it fits an int, and the truncated count gets 1 added:
// 2.5 ms left becomes 2, then 3.
int transportTimeoutMs(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  if (left > 1'000'000'000) return 1'000'000'000;
  return static_cast<int>(left) + 1;  // round up so we never wake just before the deadline
}

}  // namespace

Transport::Transport(int fd, int shutdownFd, SSL_CTX* tls, bool ownsFd)
    : fd_(fd), shutdownFd_(shutdownFd), ownsFd_(ownsFd) {
  // When SSL_new fails, broken_ makes handshake, reads and writes report errors rather than
  // falling back to plain TCP.
  if (tls != nullptr) {
    ssl_ = SSL_new(tls);
    if (ssl_ != nullptr) {
      SSL_set_fd(ssl_, fd_);
      SSL_set_accept_state(ssl_);
    } else {
      broken_ = true;
    }
  }
}

Transport::~Transport() {
  if (ssl_ != nullptr) {
    // Best effort: tell the client we are done, without waiting for its answer.
    if (!broken_ && SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  if (ownsFd_) ::close(fd_);
}

// Loops after EINTR and after an early wake-up that finds nothing ready, recomputing the timeout
// each time. Shutdown is checked first, so it wins even when data is also ready. Any revents,
// including POLLHUP or POLLERR, counts as Ok; the next read or write then discovers the closed or
// failed socket.
IoStatus Transport::waitFor(short events, Clock::time_point deadline, bool stopOnShutdown) {
  for (;;) {
    pollfd fds[2] = {{fd_, events, 0}, {shutdownFd_, POLLIN, 0}};
    int n = ::poll(fds, stopOnShutdown ? 2 : 1, transportTimeoutMs(deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoStatus::Error;
    }
    if (stopOnShutdown && (fds[1].revents & POLLIN)) return IoStatus::Shutdown;
    if (fds[0].revents != 0) return IoStatus::Ok;
    if (n == 0 && Clock::now() >= deadline) return IoStatus::Timeout;
  }
}

IoStatus Transport::waitReadable(Clock::time_point deadline, bool stopOnShutdown) {
  if (broken_) return IoStatus::Error;
  return waitFor(POLLIN, deadline, stopOnShutdown);
}

bool Transport::refusedPlainHttp(Clock::time_point deadline) {
  char first = 0;
  for (;;) {
    // Peeks without consuming, so the handshake still sees this byte. EOF, errors, a timeout or a
    // shutdown all return false and leave the verdict to the handshake.
    ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK);
    if (n > 0) break;
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (waitFor(POLLIN, deadline, true) != IoStatus::Ok) return false;
  }
  // A TLS connection opens with a handshake record (content type 22); a request line with a
  // method's capital letter.
  if (!isAsciiUpper(first)) return false;
  static constexpr std::string_view kReply =
      "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
      "Client sent an HTTP request to an HTTPS server.\n";
  std::string_view rest = kReply;
  while (!rest.empty()) {
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               waitFor(POLLOUT, deadline, false) == IoStatus::Ok) {
      continue;
    } else {
      break;
    }
  }
  // Unread request bytes at the close would reset the connection and lose the reply.
  char scratch[4096];
  // MSG_DONTWAIT takes only bytes that have already arrived. SHUT_WR then sends the FIN, while the
  // destructor does the close.
  while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
  ::shutdown(fd_, SHUT_WR);
  return true;
}

// Plain TCP never reads ahead, so only TLS can hold undelivered bytes.
bool Transport::hasBufferedInput() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

// A plain connection succeeds at once. Refusing plain HTTP marks the transport broken, so the
// destructor skips close_notify.
IoStatus Transport::handshake(Clock::time_point deadline) {
  if (ssl_ == nullptr) return broken_ ? IoStatus::Error : IoStatus::Ok;
  if (refusedPlainHttp(deadline)) {
    broken_ = true;
    return IoStatus::Error;
  }
  return runHandshake(deadline);
}

IoStatus Transport::startTls(SSL_CTX* tls, Clock::time_point deadline) {
  if (ssl_ != nullptr || broken_ || tls == nullptr) return IoStatus::Error;
  ssl_ = SSL_new(tls);
  if (ssl_ == nullptr) {
    broken_ = true;
    return IoStatus::Error;
  }
  SSL_set_fd(ssl_, fd_);
  SSL_set_accept_state(ssl_);
  return runHandshake(deadline);
}

IoStatus Transport::runHandshake(Clock::time_point deadline) {
  for (;;) {
    // Clears the thread's OpenSSL error queue so that SSL_get_error reflects this call and not a
    // stale error. Any failure, including a timeout or shutdown while waiting, marks the transport
    // broken.
    ERR_clear_error();
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return IoStatus::Ok;
    int err = SSL_get_error(ssl_, rc);
    IoStatus st;
    if (err == SSL_ERROR_WANT_READ) {
      st = waitFor(POLLIN, deadline, true);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      st = waitFor(POLLOUT, deadline, true);
    } else {
      broken_ = true;
      return IoStatus::Error;
    }
    if (st != IoStatus::Ok) {
      broken_ = true;
      return st;
    }
  }
}

// got is reset first, so it is 0 on every non-Ok return.
IoStatus Transport::readSome(char* buf, size_t cap, size_t& got, Clock::time_point deadline,
                             bool stopOnShutdown) {
  got = 0;
  if (broken_) return IoStatus::Error;
  for (;;) {
    if (ssl_ == nullptr) {
      ssize_t n = ::recv(fd_, buf, cap, 0);
      if (n > 0) {
        got = size_t(n);
        return IoStatus::Ok;
      }
      if (n == 0) return IoStatus::Eof;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return IoStatus::Error;
      if (IoStatus st = waitFor(POLLIN, deadline, stopOnShutdown); st != IoStatus::Ok) return st;
      continue;
    }
    ERR_clear_error();
    size_t n = 0;
    if (SSL_read_ex(ssl_, buf, cap, &n) == 1) {
      got = n;
      return IoStatus::Ok;
    }
    // SSL_get_error receives 0 because SSL_read_ex returns 0 on failure. TLS may need to write
    // while reading, hence the POLLOUT wait. SSL_ERROR_ZERO_RETURN is the peer's close_notify.
    int err = SSL_get_error(ssl_, 0);
    IoStatus st;
    if (err == SSL_ERROR_WANT_READ) {
      st = waitFor(POLLIN, deadline, stopOnShutdown);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      st = waitFor(POLLOUT, deadline, stopOnShutdown);
    } else if (err == SSL_ERROR_ZERO_RETURN) {
      return IoStatus::Eof;
    } else {
      // A peer that drops the TCP connection without close_notify also ends up here.
      broken_ = true;
      return IoStatus::Eof;
    }
    if (st != IoStatus::Ok) return st;
  }
}

// Waits without a deadline and ignores shutdown. Any failure sets broken_, so later writes return
// false at once.
bool Transport::writeAll(std::string_view data) {
  if (broken_) return false;
  const Clock::time_point never = Clock::time_point::max();
  while (!data.empty()) {
    if (ssl_ == nullptr) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(size_t(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        broken_ = true;
        return false;
      }
      if (waitFor(POLLOUT, never, false) != IoStatus::Ok) {
        broken_ = true;
        return false;
      }
      continue;
    }
    ERR_clear_error();
    size_t n = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1) {
      data.remove_prefix(n);
      continue;
    }
    int err = SSL_get_error(ssl_, 0);
    IoStatus st;
    if (err == SSL_ERROR_WANT_WRITE) {
      st = waitFor(POLLOUT, never, false);
    } else if (err == SSL_ERROR_WANT_READ) {
      st = waitFor(POLLIN, never, false);
    } else {
      broken_ = true;
      return false;
    }
    if (st != IoStatus::Ok) {
      broken_ = true;
      return false;
    }
  }
  return true;
}

}  // namespace korvex::http
