// The start-up exchange of a PostgreSQL connection: encryption requests, the start-up packet,
// authentication, the choice and check of the session's database, and the greeting that ends
// with ReadyForQuery.
#pragma once

#include <chrono>
#include <optional>

#include "base/error.h"
#include "auth/wire_auth.h"
#include "wire/pg/pg_scram.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace korvex::pgwire {

class PgConn;

struct PgStartupSettings {
  SSL_CTX* tls = nullptr;  // SSLRequest is answered 'S' and TLS begins when set
  std::chrono::milliseconds timeout{10'000};  // from the connect to ReadyForQuery
  std::optional<ScramSecret> sharedSecret;    // the shared password's, derived once
};

// The BackendKeyData the server sends; cancel requests are never honoured, so both are fixed.
inline constexpr int32_t kBackendProcessId = 12345;
inline constexpr int32_t kBackendSecretKey = 0x4b565831;

// Runs the exchange. Ok: `conn` has its user, account and database, and the greeting is flushed.
// A refusal is answered (ErrorResponse flushed) before the error is returned. A cancel request,
// and a client that goes away, end it with an error of Code::EndOfFile: nothing to log.
Status pgStartup(PgConn& conn, const PgStartupSettings& settings);

// The account's right to the database of a pool key: its list, or while tenants exist, the
// tenants' claims (a claimed database is its tenant's and the admins'), as the HTTP database gate
// decides.
Status checkDatabaseAccess(Access& access, const WireAccount& account, std::string_view key);

}  // namespace korvex::pgwire
