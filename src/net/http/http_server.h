// The HTTP/1.1 server: a thread per busy connection with blocking I/O and deadlines, which suits
// the blocking storage engine underneath the handlers.
//
// - keep-alive; the header of a request must arrive within the read-header timeout (10 s), an idle
//   keep-alive connection is closed after the idle timeout (120 s) and holds no thread while it
//   waits (after a 2 ms grace for a client that sends its next request at once); a request body that stops arriving for the body read timeout (60 s) ends the request,
//   while a long upload that keeps moving and a long streamed reply have no time limit;
// - at most `maxConnections` connections are open at once; a plain-HTTP client past the cap gets
//   503 and the connection closes (a TLS client cannot be answered before its handshake, so it is
//   only closed);
// - replies go out with a Content-Length when the handler wrote little and returned, chunked
//   otherwise, and immediately on flush() (streaming, server-sent events);
// - a client that closes its connection while its request runs cancels the request's `done`
//   token (the socket is watched for the peer's close);
// - shutdown() stops accepting at once, closes idle connections, lets running requests finish and
//   gives up waiting at the deadline.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http/http.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace korvex::http {

struct ServerOptions {
  std::chrono::milliseconds readHeaderTimeout{10'000};
  std::chrono::milliseconds idleTimeout{120'000};
  // The longest wait for the next bytes of a request body.
  std::chrono::milliseconds bodyReadTimeout{60'000};
  size_t maxConnections = 1024;
  // TLS settings; null serves plain HTTP. The context must outlive the server.
  SSL_CTX* tls = nullptr;
  size_t maxHeaderBytes = (1 << 20) + 4096;
};

// The error serve() returns once shutdown() has been called.
inline constexpr std::string_view kServerClosed = "http: Server closed";

class HttpServer {
 public:
  HttpServer(Handler handler, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listener: ":8080" (every interface), "127.0.0.1:0" (a free port), "[::1]:8080",
  // "localhost:8080". Errors read "listen tcp <addr>: <cause>"; a port beyond 65535 is "invalid
  // port" (the resolver would silently wrap it).
  Status listen(const std::string& addr);
  // The bound address, "127.0.0.1:43817".
  std::string localAddress() const;

  // Accepts connections until shutdown(); then fails with kServerClosed.
  Status serve();

  // Connections open now, and those among them waiting idle for their next request.
  size_t openConnections() const;
  size_t idleConnections() const;

  // Stops accepting, closes idle connections and waits for running requests until the deadline
  // ("context deadline exceeded" when it passes first).
  Status shutdown(std::chrono::steady_clock::time_point deadline);

  struct Impl;  // shared with the connection threads, which may outlive a shutdown deadline

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvex::http
