// The password phase of a PostgreSQL start-up: SCRAM-SHA-256 served from the stored password
// hash, and a clear-text password only where nobody between client and server can read it.
#pragma once

#include <optional>

#include "auth/wire_auth.h"
#include "base/error.h"
#include "net/tcp/wire_stream.h"
#include "wire/pg/pg_scram.h"

namespace korvex::pgwire {

class PgConn;

// Asks `conn.user` for a password and checks it against the user accounts, or, without accounts,
// against the shared password (whose SCRAM secret the server derived once at start:
// `sharedSecret`). Every name, known or not, goes through the same exchange. The per-address
// login limiter applies; lock-out is counted as for HTTP logins. On success the connection's
// account; on failure the ErrorResponse has been sent.
Result<WireAccount> pgAuthenticate(PgConn& conn, const std::optional<ScramSecret>& sharedSecret,
                                   tcp::Clock::time_point deadline);

}  // namespace korvex::pgwire
