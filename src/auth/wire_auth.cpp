/*
 * Connects the wire-protocol servers to the access layer. It authenticates in either access mode,
 * checks role and database on each request, rate-limits login attempts, and builds and verifies
 * MySQL native-password hashes. With no user accounts, a correct shared password yields a new
 * admin record with "*" that belongs to no store. A null account passes every check here.
 */
#include "auth/wire_auth.h"
#include "service/wire_db.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>

#include "auth/access.h"
#include "auth/password_hash.h"
#include "auth/statement_class.h"
#include "auth/user_store.h"
#include "base/text/ascii.h"
#include "base/text/hex.h"
#include "base/text/quote.h"
#include "base/text/trim.h"

namespace korvex {
namespace {

using Sha1 = std::array<unsigned char, SHA_DIGEST_LENGTH>;

Sha1 sha1(std::span<const unsigned char> bytes) {
  Sha1 out{};
  SHA1(bytes.data(), bytes.size(), out.data());
  return out;
}

std::span<const unsigned char> bytesOf(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// An account a connection holds stops counting once it is deleted, replaced or disabled, and a
// connection-only account (the shared password's) once user accounts have been switched on.
Status accountStillValid(Access& access, const WireAccount& account) {
  // Outside multi-user mode any held account passes. Inside it the record must still be the
  // stored, enabled one, so a shared-password record, which was never stored, fails.
  if (!access.multiUser() || access.users.isLive(account.get())) return {};
  return fail(Error("permission denied: account " + formatQ(account->Username) + " is disabled or was removed"));
}

}  // namespace

WireAuthResult wireAuthenticate(Access& access, std::string_view username, std::string_view password) {
  if (access.multiUser()) {
    AuthOutcome outcome = access.users.Authenticate(username, password);
    return {std::move(outcome.account), outcome.ok};
  }
  // No password is configured: the login is accepted with a null account.
  if (access.passwordHash().empty()) return {nullptr, true};
  if (!VerifyPasswordBytes(password, access.passwordHash())) return {nullptr, false};
  auto user = std::make_shared<User>();
  user->Username = std::string(username);
  user->Role = "admin";
  user->Databases = {"*"};
  return {std::move(user), true};
}

WireAccount wireLookupUser(Access& access, std::string_view username) {
  if (!access.multiUser()) return nullptr;
  return access.users.find(username);
}

bool wireUserLocked(Access& access, std::string_view username) {
  return access.multiUser() && access.users.locked(username);
}

void wireNoteAuthResult(Access& access, std::string_view username, bool ok) {
  if (access.multiUser()) access.users.noteAuthResult(username, ok);
}

Status wireCheckDBAccess(Access& access, const WireAccount& account, std::string_view db) {
  if (!account) return {};
  KVX_TRY(accountStillValid(access, account));
  // Names that isSystemDatabaseName accepts skip the per-user list.
  if (isSystemDatabaseName(db)) return {};
  // Read under the shared lock because a concurrent modify may be changing the record's list.
  const bool allowed = access.users.read(*account, [&](const User& u) { return CanAccessDB(&u, db); });
  if (allowed) return {};
  return fail(Error("permission denied for database " + formatQ(db)));
}

Status wireCheckPermission(Access& access, const WireAccount& account, std::string_view sql) {
  if (!account) return {};
  return wireCheckRole(access, account, sqlOperationRole(sql));
}

Status wireCheckRole(Access& access, const WireAccount& account, std::string_view need) {
  if (!account) return {};
  KVX_TRY(accountStillValid(access, account));
  const std::string role = access.users.read(*account, [](const User& u) { return u.Role; });
  // Only "ddl" and "write" restrict; any other need, such as "read", lets every role through.
  // Example: role "read" with need "write" is refused.
  if (need == "ddl" && role != "admin") {
    return fail(Error("permission denied: role " + formatQ(role) + " may not run DDL"));
  }
  if (need == "write" && role != "admin" && role != "write") {
    return fail(Error("permission denied: role " + formatQ(role) + " may not modify data"));
  }
  return {};
}

bool wireLoginAllowed(Access& access, std::string_view clientIP) { return access.loginLimiter.Allow(clientIP); }
void wireLoginRefund(Access& access, std::string_view clientIP) { access.loginLimiter.Refund(clientIP); }

// Hex of SHA1(SHA1(password)), the form kept in User::MySQLNative and compared by
// verifyMySQLNativeStored.
std::string mysqlNativeHashHex(std::string_view password) {
  const Sha1 once = sha1(bytesOf(password));
  const Sha1 twice = sha1(once);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(twice.data()), twice.size()));
}

bool verifyMySQLNativeStored(std::span<const unsigned char> response, std::span<const unsigned char> salt,
                             std::string_view storedHex) {
  // An account with no stored native hash, or a response not exactly 20 bytes long, never
  // verifies.
  if (response.size() != SHA_DIGEST_LENGTH || storedHex.empty()) return false;
  std::optional<std::string> stored = hexDecode(storedHex);
  if (!stored || stored->size() != SHA_DIGEST_LENGTH) return false;
  // response = SHA1(password) XOR SHA1(salt + SHA1(SHA1(password))); undo the XOR and hash again.
  std::string mix(salt.begin(), salt.end());
  mix += *stored;
  const Sha1 mask = sha1(bytesOf(mix));
  Sha1 candidate{};
  // XORing with the mask recovers SHA1(password) if the client knew the password; hashing it once
  // more must then give the stored value.
  for (size_t i = 0; i < candidate.size(); ++i) candidate[i] = response[i] ^ mask[i];
  const Sha1 check = sha1(candidate);
  // CRYPTO_memcmp compares in constant time.
  return CRYPTO_memcmp(check.data(), stored->data(), check.size()) == 0;
}

}  // namespace korvex
