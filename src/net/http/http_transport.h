// One accepted connection's byte stream, plain TCP or TLS, with blocking reads and writes that
// honour a deadline and wake up when the server shuts down.
//
// The socket is non-blocking underneath; waiting is done with poll() on the socket and on the
// server's shutdown event, so a connection thread never sleeps past either.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace korvex::http {

using Clock = std::chrono::steady_clock;

enum class IoStatus { Ok, Eof, Timeout, Shutdown, Error };

class Transport {
 public:
  // Takes ownership of the socket unless `ownsFd` is false (a server that closes its sockets
  // itself, under its own lock). `shutdownFd` becomes readable when the server stops.
  Transport(int fd, int shutdownFd, SSL_CTX* tls, bool ownsFd = true);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // TLS only: runs the server side of the handshake until the deadline. A client that speaks plain
  // HTTP instead gets a 400 reply in plain text that says so, and the handshake fails.
  IoStatus handshake(Clock::time_point deadline);

  // A plain connection that switches to TLS in the middle of its conversation (a database
  // protocol's encryption request): attaches TLS and runs the server side of the handshake until
  // the deadline. Fails on a connection that is TLS already.
  IoStatus startTls(SSL_CTX* tls, Clock::time_point deadline);

  // Whether bytes already taken off the socket wait to be read (TLS decrypts whole records).
  bool hasBufferedInput() const;

  // Reads what is available (at least one byte) into buf. Waits until `deadline`
  // (Clock::time_point::max() for none); when `stopOnShutdown` is set, also gives up when the server
  // shuts down.
  IoStatus readSome(char* buf, size_t cap, size_t& got, Clock::time_point deadline, bool stopOnShutdown);

  // Waits until the socket has something to read (bytes, or the peer's end), with readSome's
  // deadline and shutdown rules. Ahead of a read that would find nothing yet, it saves that read.
  IoStatus waitReadable(Clock::time_point deadline, bool stopOnShutdown);

  // Writes everything; blocks as long as the peer keeps the connection open.
  bool writeAll(std::string_view data);

  int fd() const { return fd_; }
  bool isTls() const { return ssl_ != nullptr; }

 private:
  // Before the handshake: true when the first bytes are not a TLS record but a request line, which
  // has then been answered with 400.
  bool refusedPlainHttp(Clock::time_point deadline);
  IoStatus runHandshake(Clock::time_point deadline);
  // Waits for the socket to allow `events` (POLLIN / POLLOUT).
  IoStatus waitFor(short events, Clock::time_point deadline, bool stopOnShutdown);

  int fd_;
  int shutdownFd_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  bool ownsFd_ = true;
};

}  // namespace korvex::http
