#include "wire/mysql/my_handshake.h"

#include <openssl/rand.h>

#include <expected>
#include <span>

#include "auth/access.h"
#include "auth/user_store.h"
#include "auth/wire_auth.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "net/tcp/listen_address.h"
#include "service/services.h"
#include "service/wire_db.h"
#include "wire/mysql/my_handshake_packet.h"

namespace korvex::mywire {
namespace {

constexpr uint16_t kErrDBAccessDenied = 1044;
constexpr uint16_t kErrAccessDenied = 1045;
constexpr uint16_t kErrBadDB = 1049;
constexpr uint16_t kErrHostNotAllowed = 1130;

// Every connection announces the same id: the server keeps no table of them to act on.
constexpr uint32_t kConnectionID = 1;

struct Refusal {
  uint16_t code;
  std::string sqlState;
  std::string message;
};

// The login's own OK and ERR packets (the command phase has its richer ones).
void sendErr(MyConn& c, uint16_t code, std::string_view sqlState, std::string_view message) {
  std::string p;
  p.push_back(static_cast<char>(0xFF));
  putU16(p, code);
  if (c.clientFlags & kCapProtocol41) {
    p.push_back('#');
    p.append(sqlState);
  }
  p.append(message);
  c.writePacket(p);
  (void)c.flush();
}

void sendRefusal(MyConn& c, const Refusal& r) { sendErr(c, r.code, r.sqlState, r.message); }

bool sendOk(MyConn& c) {
  std::string p;
  p.push_back('\0');
  putLenenc(p, 0);  // affected rows
  putLenenc(p, 0);  // last insert id
  if (c.clientFlags & kCapProtocol41) {
    putU16(p, 0x0002);  // autocommit
    putU16(p, 0);       // warnings
  }
  c.writePacket(p);
  return c.flush();
}

std::span<const unsigned char> bytesOf(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string withoutTrailingNuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

enum class AccessMode { NoPassword, SharedPassword, Accounts };

AccessMode accessMode(MyConn& c, const MyLoginSettings& settings) {
  if (c.access.multiUser()) return AccessMode::Accounts;
  if (!settings.sharedVerifier.empty()) return AccessMode::SharedPassword;
  return AccessMode::NoPassword;
}

// A password may cross the wire in clear text only where nobody can read it on the way.
bool privateChannel(const MyConn& c) { return c.stream.isTls() || tcp::isLoopbackAddress(c.peerIP); }

// Sends one packet of the login and reads the client's answer.
Result<std::string> askClient(MyConn& c, std::string_view payload) {
  c.writePacket(payload);
  if (!c.flush()) return fail(Error("write failed"));
  return c.readPacket(kMyMaxPayloadBeforeAuth);
}

// What the client proves its password with: mysql_native_password data, or the password itself.
struct Proof {
  bool clearText = false;
  std::string data;
};

// The proof the client sent, after asking it to switch to mysql_native_password when it used
// another method (caching_sha2_password of newer clients, or clear text where that is not allowed).
Result<Proof> clientProof(MyConn& c, const HandshakeResponse& r) {
  const bool canSwitch = (r.capabilities & kCapPluginAuth) != 0;
  if (!canSwitch || r.authPlugin == kNativePasswordPlugin) return Proof{false, r.authResponse};
  if (r.authPlugin == kClearPasswordPlugin && privateChannel(c)) {
    return Proof{true, withoutTrailingNuls(r.authResponse)};
  }
  std::string data = c.scramble;
  data.push_back('\0');
  KVX_ASSIGN(std::string reply, askClient(c, authSwitchPayload(kNativePasswordPlugin, data)));
  return Proof{false, std::move(reply)};
}

Result<std::string> requestClearPassword(MyConn& c) {
  KVX_ASSIGN(std::string reply, askClient(c, authSwitchPayload(kClearPasswordPlugin, "")));
  return withoutTrailingNuls(std::move(reply));
}

// The account made for one connection of the shared password: an admin of every database.
WireAccount sharedPasswordAccount(std::string_view user) {
  auto account = std::make_shared<User>();
  account->Username = std::string(user);
  account->Role = "admin";
  account->Databases = {"*"};
  return account;
}

// A verifier for a name without an account: the exchange and the work done match a real one, and
// no response matches it (finding one would mean inverting SHA-1 of secret input).
std::string unknownUserVerifier(const MyLoginSettings& settings, std::string_view user) {
  return mysqlNativeHashHex(settings.unknownUserSalt + std::string(user));
}

Result<WireAuthResult> authenticateAccount(MyConn& c, const MyLoginSettings& settings, const Proof& proof) {
  // The account store checks clear passwords itself, with the lock-out and equal cost for
  // unknown, disabled and locked names.
  if (proof.clearText) return wireAuthenticate(c.access, c.user, proof.data);
  const bool locked = wireUserLocked(c.access, c.user);
  WireAccount account = wireLookupUser(c.access, c.user);
  std::string verifier = account ? c.access.users.read(*account, [](const User& u) { return u.MySQLNative; })
                                 : unknownUserVerifier(settings, c.user);
  if (account && verifier.empty()) {
    // An account stored before verifiers were kept: its password is needed in clear text.
    if (!privateChannel(c)) return WireAuthResult{};
    KVX_ASSIGN(std::string password, requestClearPassword(c));
    return wireAuthenticate(c.access, c.user, password);
  }
  const bool ok = verifyMySQLNativeStored(bytesOf(proof.data), bytesOf(c.scramble), verifier);
  // A locked or disabled account fails even with the right password, and is not counted.
  if (!account || locked) return WireAuthResult{};
  wireNoteAuthResult(c.access, c.user, ok);
  if (!ok) return WireAuthResult{};
  return WireAuthResult{std::move(account), true};
}

Result<WireAuthResult> authenticate(MyConn& c, const MyLoginSettings& settings, AccessMode mode,
                                    const HandshakeResponse& r) {
  KVX_ASSIGN(Proof proof, clientProof(c, r));
  if (mode == AccessMode::Accounts) return authenticateAccount(c, settings, proof);
  if (proof.clearText) return wireAuthenticate(c.access, c.user, proof.data);
  if (!verifyMySQLNativeStored(bytesOf(proof.data), bytesOf(c.scramble), settings.sharedVerifier)) {
    return WireAuthResult{};
  }
  return WireAuthResult{sharedPasswordAccount(c.user), true};
}

std::vector<std::string> accountDatabases(MyConn& c, const WireAccount& account) {
  if (!account) return {};
  return c.access.users.read(*account, [](const User& u) { return u.Databases; });
}

// The connection's first database. A name is checked as the pool key it opens, so "shop" and
// "shop.kvx" are the same database to the account's list. Without a name (or with a name such as
// "mysql" that clients send when they mean none in particular) the connection gets the server's
// current database, else "default" — but only when the account may use it: otherwise the first
// database of the account's list that exists, else a refusal. The database reached is always the
// one checked.
std::expected<DatabaseHandle, Refusal> chooseDatabase(MyConn& c, const WireAccount& account, std::string_view requested,
                                                      bool mayCreate) {
  Services& s = c.services;
  if (!isSystemDatabaseName(requested)) {
    Result<std::string> key = validateDBName(trimWhiteSpace(requested));
    if (!key) {
      return std::unexpected(Refusal{kErrBadDB, "42000",
                                     "cannot open database " + formatQ(trimWhiteSpace(requested)) + ": " +
                                         key.error().message()});
    }
    if (Status allowed = wireCheckDBAccess(c.access, account, *key); !allowed) {
      return std::unexpected(Refusal{kErrDBAccessDenied, "42000", allowed.error().message()});
    }
    Result<DatabaseHandle> db = resolveWireDB(s, requested, mayCreate);
    if (!db) return std::unexpected(Refusal{kErrBadDB, "42000", db.error().message()});
    return std::move(*db);
  }
  const DatabaseHandle current = s.pool.current();
  const std::string key = current.db ? current.name : "default.kvx";
  Status allowed = wireCheckDBAccess(c.access, account, key);
  if (allowed) {
    if (current.db) return current;
    // No database yet: the client chooses one with USE, as with a server that has none.
    if (!mayCreate && !databaseExists(s, key)) return DatabaseHandle{};
    Result<DatabaseHandle> db = resolveWireDB(s, key, mayCreate);
    if (!db) return std::unexpected(Refusal{kErrBadDB, "42000", db.error().message()});
    return std::move(*db);
  }
  for (const std::string& entry : accountDatabases(c, account)) {
    Result<std::string> listed = validateDBName(entry);
    if (!listed || !databaseExists(s, *listed) || !wireCheckDBAccess(c.access, account, *listed)) continue;
    if (Result<DatabaseHandle> db = resolveWireDB(s, *listed, false)) return std::move(*db);
  }
  return std::unexpected(Refusal{kErrDBAccessDenied, "42000", allowed.error().message()});
}

// The common part of a login and of COM_CHANGE_USER: authentication, then the database. Refusals
// are answered here; an error means the connection failed.
struct LoginResult {
  bool ok = false;
  WireAccount account;
  DatabaseHandle db;
  std::string refusal;  // for the log
};

Result<LoginResult> checkLogin(MyConn& c, const MyLoginSettings& settings, const HandshakeResponse& r) {
  const AccessMode mode = accessMode(c, settings);
  LoginResult out;
  if (mode != AccessMode::NoPassword) {
    const std::string denied = "Access denied for user '" + c.user + "'";
    if (!wireLoginAllowed(c.access, c.peerIP)) {
      sendErr(c, kErrAccessDenied, "28000", denied + " (too many login attempts from this address; try again later)");
      out.refusal = "login rate limit";
      return out;
    }
    KVX_ASSIGN(WireAuthResult auth, authenticate(c, settings, mode, r));
    if (!auth.ok) {
      sendErr(c, kErrAccessDenied, "28000", denied);
      out.refusal = "auth failed";
      return out;
    }
    wireLoginRefund(c.access, c.peerIP);
    out.account = std::move(auth.account);
  }
  std::expected<DatabaseHandle, Refusal> db = chooseDatabase(c, out.account, r.database, mode == AccessMode::NoPassword);
  if (!db) {
    sendRefusal(c, db.error());
    out.refusal = db.error().message;
    return out;
  }
  out.db = std::move(*db);
  out.ok = true;
  return out;
}

}  // namespace

Result<MyLoginSettings> makeLoginSettings(Access& access, SSL_CTX* tls) {
  MyLoginSettings out;
  out.tls = tls;
  if (!access.config().Password.empty()) out.sharedVerifier = mysqlNativeHashHex(access.config().Password);
  unsigned char salt[32] = {};
  if (RAND_bytes(salt, sizeof salt) != 1) return fail(Error("random source failed"));
  out.unknownUserSalt.assign(reinterpret_cast<const char*>(salt), sizeof salt);
  return out;
}

Status myHandshake(MyConn& c, const MyLoginSettings& settings) {
  c.login = &settings;
  if (accessMode(c, settings) == AccessMode::NoPassword && !tcp::isLoopbackAddress(c.peerIP)) {
    sendErr(c, kErrHostNotAllowed, "HY000",
            "Host '" + c.peerIP +
                "' is not allowed to connect: the server has no password, so only clients on its own machine may "
                "connect");
    return fail(Error("remote client refused: the server has no password"));
  }
  KVX_ASSIGN(c.scramble, newScramble());
  const uint32_t offered = kServerCapabilities | (settings.tls != nullptr ? kCapSSL : 0);
  c.seq = 0;
  c.writePacket(initialHandshakePayload(c.scramble, kConnectionID, offered));
  if (!c.flush()) return fail(Error("write failed"));
  KVX_ASSIGN(std::string payload, c.readPacket(kMyMaxPayloadBeforeAuth));
  if (settings.tls != nullptr && isSslRequest(payload)) {
    if (c.stream.startTls(settings.tls, c.readDeadline) != tcp::IoStatus::Ok) return fail(Error("TLS handshake failed"));
    KVX_ASSIGN(payload, c.readPacket(kMyMaxPayloadBeforeAuth));
  }
  const HandshakeResponse response = parseHandshakeResponse(payload);
  c.clientFlags = response.capabilities & offered;
  c.user = response.user;
  KVX_ASSIGN(LoginResult login, checkLogin(c, settings, response));
  if (!login.ok) return fail(Error(login.refusal));
  c.authUser = std::move(login.account);
  c.db = std::move(login.db);
  if (!sendOk(c)) return fail(Error("write failed"));
  c.readDeadline = tcp::Clock::time_point::max();
  return {};
}

bool myChangeUser(MyConn& c, std::string_view payload) {
  if (c.login == nullptr) return false;
  ByteReaderLE r(payload);
  (void)r.byte();  // the command
  HandshakeResponse response;
  response.capabilities = c.clientFlags;
  response.user = std::string(r.cstring());
  if (c.clientFlags & kCapSecureConnection) {
    const uint8_t n = r.byte();
    response.authResponse = std::string(r.bytes(n));
  } else {
    response.authResponse = std::string(r.cstring());
  }
  response.database = std::string(r.cstring());
  if (c.clientFlags & kCapProtocol41) (void)r.u16();  // character set
  if (c.clientFlags & kCapPluginAuth) response.authPlugin = std::string(r.cstring());

  const std::string previousUser = c.user;
  c.user = response.user;
  Result<LoginResult> login = checkLogin(c, *c.login, response);
  if (!login) return false;
  if (!login->ok) {
    c.user = previousUser;
    return true;
  }
  // The new user starts afresh: nothing of the previous one's transaction or statements remains.
  c.rollbackOpenTransaction();
  c.stmts.clear();
  c.state = MySQLSessionState{};
  c.authUser = std::move(login->account);
  c.db = std::move(login->db);
  return sendOk(c);
}

}  // namespace korvex::mywire
