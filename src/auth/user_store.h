// User accounts, kept in users.json of the data directory. The file's presence decides the access
// mode: while it exists (even empty) every client logs in with an account of its own.
//
// Account records are shared: a login session and a wire connection keep the record that
// authenticated them, so a change of role or database list applies to their next request, and a
// record that is no longer the one stored under its name (deleted, or replaced by a new account of
// that name) or that is disabled authenticates nothing any more (see isLive).
//
// Locks: `mu_` guards the map and every field of every record; readers outside the store hold it
// shared (snapshot, the gates), changes take it exclusively. Password derivation never runs under
// `mu_`: one slow login must not stall every authenticated request. `saveMu_` orders file writes
// (taken before `mu_`, never the other way round), so the file always ends with the latest state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace korvex {

struct User {
  std::string Username;                // as created; looked up without regard to case
  std::string Role;                    // "admin", "write" or "read"
  std::vector<std::string> Databases;  // pool names (with .kvx) or "*"; compared without case
  std::string PasswordHash;            // auth/password_hash.h
  std::string MySQLNative;             // hex SHA-1(SHA-1(password)); may be empty
  bool Disabled = false;               // set only by editing the file
  int64_t FailedAttempts = 0;          // consecutive failed logins
  std::optional<TimePoint> LockedUntil;  // end of the current lock-out
};

inline constexpr int kLockoutThreshold = 5;
inline constexpr std::chrono::minutes kLockoutDuration{15};

// Role "admin", an entry "*", or an entry equal to `db` without regard to case.
bool CanAccessDB(const User* user, std::string_view db);
// "admin", "write" or "read".
bool isValidRole(std::string_view role);

// The users.json text of a list of accounts (two-space indentation, no final newline).
std::string encodeUsersFile(const std::vector<const User*>& users);
// The accounts of a users.json text; "users.json parse: <cause>" on failure.
Result<std::vector<User>> decodeUsersFile(std::string_view text);

struct AuthOutcome {
  std::shared_ptr<User> account;  // the stored record on success
  bool ok = false;
  bool lockedOut = false;  // the account is locked after this attempt (5 failures reached)
};

// Refusals of account changes, in the order the checks run.
enum class AccountChange { Done, NotFound, LastAdminDemotion, InvalidRole, LastAdminDeletion };

class UserStore {
 public:
  explicit UserStore(std::string path) : path_(std::move(path)) {}
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;

  // Reads the file once. Missing: single-password mode. Unreadable or invalid: multi-user mode with
  // no accounts, the error returned, and the file is never written by this store.
  Status load();
  bool Exists() const;
  const std::string& path() const { return path_; }

  // The login check with lock-out: the fifth consecutive failure locks the account for 15 minutes,
  // during which even the right password fails uncounted; after it counting restarts at 0.
  // Unknown, disabled and locked accounts are checked against the dummy hash for equal cost.
  AuthOutcome Authenticate(std::string_view username, std::string_view password);

  // Stores the first account and turns multi-user mode on; "RBAC already initialized" when an
  // account exists. The account stays in memory when the write fails (the error is returned).
  Status Bootstrap(User account);
  // Adds an account in memory; "user already exists" for a taken name (any case).
  Status add(User account);
  // Changes an account in memory (only the given parts); nothing changes unless every check passes.
  // `actorIsSelf`: the caller acts on its own account (the last admin may not demote itself).
  struct Changes {
    std::optional<std::string> passwordHash, mysqlNative, role;
    std::optional<std::vector<std::string>> databases;
  };
  AccountChange modify(std::string_view username, bool actorIsSelf, const Changes& changes,
                       std::shared_ptr<User>* changed = nullptr);
  // Removes an account from memory; the removed record is handed back so its sessions can end.
  AccountChange remove(std::string_view username, std::shared_ptr<User>* removed = nullptr);
  // Creates or updates an account with a ready hash (the command line): a new password, role and
  // list; re-enabled with its failure count cleared, a running lock left in place.
  Status upsert(User account);

  // Writes the file (atomically, owner-only).
  Status Save();

  // A copy of every account, for listings.
  std::vector<User> list() const;
  // The stored record of a name, or null.
  std::shared_ptr<User> find(std::string_view username) const;
  // A copy of a record's fields taken under the shared lock; null when the record no longer
  // authenticates (removed, replaced or disabled).
  std::shared_ptr<const User> snapshot(const std::shared_ptr<const User>& record) const;
  bool isLive(const User* record) const;
  // Runs f(const User&) under the shared lock.
  template <class F>
  auto read(const User& record, F&& f) const {
    std::shared_lock lock(mu_);
    return f(record);
  }

  // The wire servers' checks of logins they verify themselves (MySQL's scramble).
  bool locked(std::string_view username) const;
  // Counts a failure (locking at 5) or clears the counters, and writes the file. An expired lock
  // is cleared before counting, as Authenticate does, so one failure after a lock has run out
  // counts as the first and does not lock the account again.
  void noteAuthResult(std::string_view username, bool ok);

 private:
  bool isLiveLocked(const User* record) const;
  Status writeFile();

  const std::string path_;
  mutable std::shared_mutex mu_;
  std::mutex saveMu_;
  std::unordered_map<std::string, std::shared_ptr<User>> users_;  // lower-case name -> record
  bool loaded_ = false;
  bool loadFailed_ = false;
  // Only ever set (under mu_): read without the lock, since every request asks whether
  // accounts exist.
  std::atomic<bool> exists_{false};
};

// The command line's account creation, before any server exists: checks the name, password and
// role ("username and password are required", "role must be admin, write, or read"), an empty
// list becomes ["*"], then hashes, loads the data directory's users.json and creates or updates the
// account in it.
Status BootstrapUser(const std::string& dataDir, std::string_view username, std::string_view password,
                     std::string role, std::vector<std::string> databases);

}  // namespace korvex
