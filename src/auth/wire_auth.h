// Authentication and permissions for clients that do not speak HTTP (the wire servers and RPC):
// the same accounts, lock-out, roles and database lists as the HTTP gates. Nothing here writes a
// network message; callers turn the errors into their own replies.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvex {

class Access;
struct User;

// The account of a connection: null when the connection carries none (password-less mode), for
// which every check passes.
using WireAccount = std::shared_ptr<const User>;

struct WireAuthResult {
  WireAccount account;
  bool ok = false;
};

// Checks a user name and a clear-text password (lock-out counted in multi-user mode; the shared
// password yields a connection-only admin account).
WireAuthResult wireAuthenticate(Access& access, std::string_view username, std::string_view password);
// The stored account, only in multi-user mode.
WireAccount wireLookupUser(Access& access, std::string_view username);
// The account may not log in now (disabled or locked).
bool wireUserLocked(Access& access, std::string_view username);
// Records the outcome of a login the wire server checked itself.
void wireNoteAuthResult(Access& access, std::string_view username, bool ok);
// "permission denied for database \"x\"" when the account may not use the database.
Status wireCheckDBAccess(Access& access, const WireAccount& account, std::string_view db);
// The role check of one statement (its role as sqlOperationRole reads it).
Status wireCheckPermission(Access& access, const WireAccount& account, std::string_view sql);
// The role check for a statement whose needed role ("read", "write", "ddl", "") the caller read
// in its own dialect (mysqlOperationRole, pgOperationRole).
Status wireCheckRole(Access& access, const WireAccount& account, std::string_view need);
// A wire or RPC password check from this address is allowed by the per-address login limiter.
bool wireLoginAllowed(Access& access, std::string_view clientIP);
// Gives the token of a successful password check back, as the HTTP logins do, so that a client
// that connects often with the right password is never throttled by its own logins.
void wireLoginRefund(Access& access, std::string_view clientIP);

// The MySQL native-password verifier: hex of SHA-1(SHA-1(password)).
std::string mysqlNativeHashHex(std::string_view password);
bool verifyMySQLNativeStored(std::span<const unsigned char> response, std::span<const unsigned char> salt,
                             std::string_view storedHex);

}  // namespace korvex
