// A TCP front end's listener: one accepting thread and one thread per connection, a cap on open
// connections, and a stop that closes every connection and waits for every thread.
//
// The server owns the sockets: a connection's handler reads and writes its descriptor but never
// closes it. On stop the server shuts every socket down, which wakes its thread in a read or a
// write, and sets the connection's `gone` token; the thread's handler returns and the server closes
// the socket. Waiting is done with poll() on the socket and on `stopFd`, so no thread sleeps past a
// stop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/cancel_token.h"
#include "base/error.h"
#include "net/tcp/listen_address.h"

namespace korvex::tcp {

// One accepted connection, as its handler sees it.
struct Connection {
  int fd = -1;      // the socket: not to be closed by the handler
  int stopFd = -1;  // readable once the server stops
  std::string peerIP;  // the peer's address, an IPv4-mapped address in its IPv4 form
  std::shared_ptr<CancelToken> gone;  // set when the server closes the connection
};

struct ServerOptions {
  ListenAddress where;
  size_t maxConnections = 256;
  // For log lines: "pgwire", "mysql", "rpc".
  std::string name;
};

// Serves one connection until it ends; runs on the connection's own thread.
using Handler = std::function<void(Connection&)>;
// Answers a connection past the cap (best effort, never blocking) before the server closes it.
using Refusal = std::function<void(int fd)>;

class Server {
 public:
  virtual ~Server() = default;
  // The bound address, "127.0.0.1:5432".
  virtual std::string localAddress() const = 0;
  virtual size_t openConnections() const = 0;
  // Stops accepting, closes every connection and waits until every connection thread has ended.
  // Later calls do nothing.
  virtual void stop() = 0;
};

// Binds and starts accepting. Errors carry the cause ("bind: Address already in use").
Result<std::unique_ptr<Server>> startServer(ServerOptions options, Handler handler, Refusal refusal = {});

// Writes a short line to a socket without blocking, drains what the client already sent (unread
// data at the close would reset the connection and lose the line) and shuts the writing side.
void refuseWithLine(int fd, std::string_view line);

}  // namespace korvex::tcp
