#include "wire/pg/pg_login.h"

#include "auth/access.h"
#include "auth/user_store.h"
#include "base/text/quote.h"
#include "net/tcp/listen_address.h"
#include "wire/pg/pg_conn.h"

namespace korvex::pgwire {
namespace {

// Authentication request codes of the 'R' message.
constexpr int32_t kAuthCleartext = 3;
constexpr int32_t kAuthSasl = 10;
constexpr int32_t kAuthSaslContinue = 11;
constexpr int32_t kAuthSaslFinal = 12;

constexpr std::string_view kAuthFailed = "password authentication failed";

Error refuseLogin(PgConn& conn, std::string_view code, std::string_view message, std::string log) {
  conn.sendError(code, message);
  conn.flush();
  return Error(std::move(log));
}

void sendAuthRequest(PgConn& conn, int32_t code, std::string_view data = {}) {
  std::string body;
  putInt32(body, code);
  body.append(data);
  conn.writeMsg('R', body);
}

// The client's next password-phase message ('p'), bounded as every message before authentication.
Result<std::string> readPasswordMessage(PgConn& conn, tcp::Clock::time_point deadline) {
  if (!conn.flush()) return fail(Error("write failed"));
  KVX_ASSIGN(PgMessage msg, conn.readMsg(kPgMaxMessageBeforeAuth, deadline));
  if (msg.type != 'p') {
    return fail(refuseLogin(conn, "28000", "expected password message",
                       std::string("expected PasswordMessage, got ") + msg.type));
  }
  return std::move(msg.body);
}

// A password is never sent in the clear where it could be read on the way.
bool cleartextIsSafe(const PgConn& conn) { return conn.stream.isTls() || tcp::isLoopbackAddress(conn.peerIP); }

Result<bool> cleartextExchange(PgConn& conn, tcp::Clock::time_point deadline, std::string& password) {
  if (!cleartextIsSafe(conn)) {
    return fail(refuseLogin(conn, "28000", "password authentication of this account needs an encrypted connection",
                       "clear-text password refused on an unencrypted remote connection"));
  }
  sendAuthRequest(conn, kAuthCleartext);
  KVX_ASSIGN(password, readPasswordMessage(conn, deadline));
  while (!password.empty() && password.back() == '\0') password.pop_back();
  return true;
}

// The SCRAM conversation; true when the proof holds (and `refuse` is false).
Result<bool> scramExchange(PgConn& conn, ScramSecret secret, bool refuseAnyway, tcp::Clock::time_point deadline) {
  std::string mechanisms(kScramMechanism);
  mechanisms.append(2, '\0');  // the list's entry, then its end
  sendAuthRequest(conn, kAuthSasl, mechanisms);
  KVX_ASSIGN(std::string initial, readPasswordMessage(conn, deadline));
  // SASLInitialResponse: mechanism name, NUL, Int32 length (-1: none), the client-first message.
  const size_t nameEnd = initial.find('\0');
  if (nameEnd == std::string::npos || std::string_view(initial).substr(0, nameEnd) != kScramMechanism) {
    return fail(refuseLogin(conn, "28000", "unsupported SASL authentication mechanism", "unsupported SASL mechanism"));
  }
  const std::string_view rest = std::string_view(initial).substr(nameEnd + 1);
  if (rest.size() < 4 || getInt32(rest.data()) != static_cast<int32_t>(rest.size() - 4)) {
    return fail(refuseLogin(conn, "08P01", "malformed SASL message", "malformed SASLInitialResponse"));
  }
  ScramExchange exchange(std::move(secret), refuseAnyway);
  Result<std::string> serverFirst = exchange.start(rest.substr(4));
  if (!serverFirst) return fail(refuseLogin(conn, "08P01", serverFirst.error().message(), serverFirst.error().message()));
  sendAuthRequest(conn, kAuthSaslContinue, *serverFirst);
  KVX_ASSIGN(std::string clientFinal, readPasswordMessage(conn, deadline));
  std::string serverFinal;
  Result<bool> ok = exchange.finish(clientFinal, serverFinal);
  if (!ok) return fail(refuseLogin(conn, "08P01", ok.error().message(), ok.error().message()));
  if (*ok) sendAuthRequest(conn, kAuthSaslFinal, serverFinal);
  return *ok;
}

// The connection-only account of the shared password: any name, every right.
WireAccount sharedPasswordAccount(std::string_view username) {
  auto user = std::make_shared<User>();
  user->Username = std::string(username);
  user->Role = "admin";
  user->Databases = {"*"};
  return user;
}

Result<WireAccount> authenticateAccount(PgConn& conn, tcp::Clock::time_point deadline) {
  Access& access = conn.access;
  WireAccount account = wireLookupUser(access, conn.user);
  std::optional<ScramSecret> secret;
  if (account) secret = scramSecretFromHash(access.users.read(*account, [](const User& u) { return u.PasswordHash; }));
  if (account && !secret) {
    // A stored hash SCRAM cannot use (another key length): the password itself is checked, with
    // the store's own lock-out counting.
    std::string password;
    KVX_TRY(cleartextExchange(conn, deadline, password));
    WireAuthResult result = wireAuthenticate(access, conn.user, password);
    if (!result.ok) return fail(refuseLogin(conn, "28P01", kAuthFailed, "auth failed"));
    return result.account;
  }
  // A locked or disabled account fails even with the right password, and that failure is not
  // counted, as for HTTP logins.
  const bool locked = account && wireUserLocked(access, conn.user);
  KVX_ASSIGN(bool ok, scramExchange(conn, secret ? std::move(*secret) : scramDecoySecret(conn.user), !account || locked,
                                    deadline));
  if (account && !locked) wireNoteAuthResult(access, conn.user, ok);
  if (!ok) return fail(refuseLogin(conn, "28P01", kAuthFailed, "auth failed"));
  return account;
}

Result<WireAccount> authenticateShared(PgConn& conn, const std::optional<ScramSecret>& sharedSecret,
                                       tcp::Clock::time_point deadline) {
  if (!sharedSecret) {
    std::string password;
    KVX_TRY(cleartextExchange(conn, deadline, password));
    WireAuthResult result = wireAuthenticate(conn.access, conn.user, password);
    if (!result.ok) return fail(refuseLogin(conn, "28P01", kAuthFailed, "auth failed"));
    return result.account;
  }
  KVX_ASSIGN(bool ok, scramExchange(conn, *sharedSecret, false, deadline));
  if (!ok) return fail(refuseLogin(conn, "28P01", kAuthFailed, "auth failed"));
  return sharedPasswordAccount(conn.user);
}

}  // namespace

Result<WireAccount> pgAuthenticate(PgConn& conn, const std::optional<ScramSecret>& sharedSecret,
                                   tcp::Clock::time_point deadline) {
  if (!wireLoginAllowed(conn.access, conn.peerIP)) {
    return fail(refuseLogin(conn, "28000", "too many login attempts, try again later", "login rate limit"));
  }
  Result<WireAccount> account = conn.access.multiUser() ? authenticateAccount(conn, deadline)
                                                         : authenticateShared(conn, sharedSecret, deadline);
  // A right password gives its token back, so a client that reconnects often is never throttled
  // by its own logins.
  if (account) wireLoginRefund(conn.access, conn.peerIP);
  return account;
}

}  // namespace korvex::pgwire
