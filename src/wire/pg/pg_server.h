// The PostgreSQL front end: a listener that serves PostgreSQL clients (psql, libpq programs,
// drivers) with the version 3 protocol over TCP, optionally upgraded to TLS.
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

struct PgWireOptions {
  // -pg-addr: "host:port" or ":port" (every interface).
  std::string addr;
  // The server's TLS context: an SSLRequest is answered 'S' and the connection upgraded when set.
  SSL_CTX* tls = nullptr;
  size_t maxConnections = 256;
  // The longest a client may take from connecting to the end of its start-up.
  std::chrono::milliseconds startupTimeout{10'000};
  // The server's check of every statement (demo mode); empty: none.
  StatementGuard guard;
};

class PgWireServer {
 public:
  virtual ~PgWireServer() = default;
  // The bound address, "0.0.0.0:5432".
  virtual std::string localAddress() const = 0;
  // Stops accepting, closes every connection (rolling back open transactions) and waits for the
  // connection threads. Later calls do nothing.
  virtual void stop() = 0;
};

// Listens and serves until stopped. `services` and `access` outlive the server.
Result<std::unique_ptr<PgWireServer>> startPgWireServer(Services& services, Access& access, PgWireOptions options);

}  // namespace korvex
