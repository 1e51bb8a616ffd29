// The login of a MySQL connection: the initial handshake, the switch to TLS when the client asks
// for it, authentication in the server's access mode, and the connection's first database.
//
// Access modes, decided for every connection:
// - no password and no user accounts: only clients on this machine are let in, as admins;
// - a shared password: proven with mysql_native_password against its stored verifier
//   (SHA1(SHA1(password))), never the password itself;
// - user accounts: the account's stored verifier, or the password in clear text for accounts that
//   have none (only over loopback or TLS); the lock-out counts failures.
// Every password check first passes the per-address login limiter. A name without an account goes
// through the same exchange as a real one and fails at its end, so the answers tell nothing about
// which accounts exist.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "wire/mysql/my_conn.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace korvex::mywire {

// What every login of one server shares.
struct MyLoginSettings {
  SSL_CTX* tls = nullptr;  // TLS is offered when set
  // Hex SHA1(SHA1(shared password)); empty when the server has no shared password.
  std::string sharedVerifier;
  // Random bytes from which names without an account get a verifier that nothing matches.
  std::string unknownUserSalt;
};

// Builds the settings once, at start: the shared password's verifier is computed here and only it
// is kept.
Result<MyLoginSettings> makeLoginSettings(Access& access, SSL_CTX* tls);

// Runs the login on a fresh connection. On success the connection has its user, its account (none
// in password-less mode) and its database (possibly none, when it asked for no database and the
// server has none to give) and an OK packet has been sent; on failure the client has received the
// ERR packet where the protocol has one, and the error says why (for the log only).
Status myHandshake(MyConn& conn, const MyLoginSettings& settings);

// COM_CHANGE_USER: authenticates again with the packet's user, password and database, ending an
// open transaction first. Answers OK, or ERR and leaves the connection as it was; returns false
// when the connection failed and must end.
bool myChangeUser(MyConn& conn, std::string_view payload);

}  // namespace korvex::mywire
