// The server side of SCRAM-SHA-256 (RFC 5802, RFC 7677), the password exchange PostgreSQL clients
// use by default: the client proves it knows the password without sending it, and the server
// proves in turn that it holds the account's secret.
//
// The server needs no password and no file of its own: SCRAM's salted password is PBKDF2 with
// HMAC-SHA-256 over the password, the salt and the count, which is exactly the key of the stored
// password hash. So the exchange is served from the stored hash with its own salt and count.
// Channel binding is not offered (the mechanism list names no "-PLUS" variant).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex::pgwire {

inline constexpr std::string_view kScramMechanism = "SCRAM-SHA-256";

// What checks a proof: the salt and count the client derives with, and the two keys of RFC 5802.
struct ScramSecret {
  int iterations = 0;
  std::string salt;       // raw bytes
  std::string storedKey;  // H(HMAC(salted password, "Client Key"))
  std::string serverKey;  // HMAC(salted password, "Server Key")
};

// The secret of a stored password hash; nothing when the text is malformed or its key is not the
// 32 bytes of a SHA-256 salted password.
std::optional<ScramSecret> scramSecretFromHash(std::string_view storedHash);

// A secret no password satisfies, for a name without a usable account: its salt is the same for
// a name throughout the process's life and the count that of new hashes, so the exchange looks
// like the one of an existing account.
ScramSecret scramDecoySecret(std::string_view username);

// One exchange: start() answers the client-first message, finish() checks the client-final one.
class ScramExchange {
 public:
  // `refuse`: fail the proof whatever it is (an unknown, disabled or locked account), after the
  // same work as a real check. `serverNonce`: empty for a fresh random one (tests fix it).
  ScramExchange(ScramSecret secret, bool refuse, std::string serverNonce = {});

  // The server-first message, or an error for a message that is not a SCRAM client-first message
  // without channel binding.
  Result<std::string> start(std::string_view clientFirst);

  // Whether the proof holds; `serverFinal` receives the server's signature when it does. Errors
  // only for malformed messages (wrong nonce or binding data among them).
  Result<bool> finish(std::string_view clientFinal, std::string& serverFinal);

 private:
  ScramSecret secret_;
  bool refuse_;
  std::string serverNonce_;
  std::string gs2Header_;
  std::string clientFirstBare_;
  std::string serverFirst_;
  std::string nonce_;  // the client's and the server's together
};

}  // namespace korvex::pgwire
