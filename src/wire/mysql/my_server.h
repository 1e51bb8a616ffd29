// The MySQL front end: a listener that serves MySQL and MariaDB clients (the command-line client,
// drivers, sysbench) with the version 10 handshake and 4.1 packets over TCP, optionally upgraded
// to TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/error.h"
#include "sql/stmt/session.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace korvex {

class Access;
class Services;

struct MySQLWireOptions {
  // -mysql-addr: "host:port" or ":port" (every interface).
  std::string addr;
  // The server's TLS context: TLS is offered in the handshake when set.
  SSL_CTX* tls = nullptr;
  size_t maxConnections = 256;
  // The longest a client may take from connecting to the end of its login.
  std::chrono::milliseconds handshakeTimeout{10'000};
  // The server's check of every statement (demo mode); empty: none.
  StatementGuard guard;
};

class MySQLWireServer {
 public:
  virtual ~MySQLWireServer() = default;
  // The bound address, "0.0.0.0:3306".
  virtual std::string localAddress() const = 0;
  // Stops accepting, closes every connection (rolling back open transactions) and waits for the
  // connection threads. Later calls do nothing.
  virtual void stop() = 0;
};

// Listens and serves until stopped. `services` and `access` outlive the server.
Result<std::unique_ptr<MySQLWireServer>> startMySQLWireServer(Services& services, Access& access,
                                                              MySQLWireOptions options);

}  // namespace korvex
