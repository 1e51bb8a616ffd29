// The byte stream of one database-protocol connection: buffered reads of exact lengths with a
// deadline, a write buffer sent with flush(), and the switch to TLS that the PostgreSQL and MySQL
// protocols request in the middle of their start-up. Reads always give up when the server stops,
// so an idle client never holds a shutdown.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "net/http/http_transport.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace korvex::tcp {

using Clock = std::chrono::steady_clock;
using http::IoStatus;

class WireStream {
 public:
  // `fd` stays owned by the caller (the TCP server); `stopFd` becomes readable when it stops.
  WireStream(int fd, int stopFd);
  WireStream(const WireStream&) = delete;
  WireStream& operator=(const WireStream&) = delete;

  // Appends exactly `n` bytes to `out`. Anything but Ok leaves the stream unusable for reading.
  // The text grows as bytes arrive: an announced length reserves nothing by itself.
  IoStatus readExact(std::string& out, size_t n, Clock::time_point deadline = Clock::time_point::max());

  // With read-ahead off, reads take from the socket only the bytes asked for. A protocol whose
  // client starts TLS right behind its request, without waiting for an answer (MySQL), turns it
  // off until the switch: the TLS handshake's first bytes must stay on the socket for TLS to read.
  void setReadAhead(bool on) { readAhead_ = on; }

  // Whether bytes that arrived wait unread (in this buffer or inside TLS).
  bool hasBufferedInput() const;

  // The write buffer: messages are encoded straight into it and leave with flush().
  std::string& out() { return out_; }
  void write(std::string_view bytes) { out_.append(bytes); }
  // Sends the buffer; false when the connection failed (the buffer is dropped then).
  bool flush();

  // Switches to TLS: flushes what is buffered, then runs the server side of the handshake. Fails
  // when the client already sent bytes behind its request (they were sent in clear text and must
  // not be read as if they had come through TLS).
  IoStatus startTls(SSL_CTX* tls, Clock::time_point deadline);
  bool isTls() const { return transport_.isTls(); }

 private:
  http::Transport transport_;
  std::string in_;
  size_t inPos_ = 0;
  std::string out_;
  bool readAhead_ = true;
};

}  // namespace korvex::tcp
