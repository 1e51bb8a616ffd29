/*
 * Keeps the account records and decodes and encodes users.json. load parses the file once through
 * decodeUsersFile and decodeUser and keys each record by its lower-cased name. The records are
 * shared pointers, so a change made under `mu_` reaches every holder. Authenticate reads under the
 * shared lock, verifies the password with no lock held, then applies the counters under the
 * exclusive lock and saves. add, modify and remove change memory only, so the caller must call
 * Save afterwards. Bootstrap, upsert and noteAuthResult write the file themselves. Save always
 * takes `saveMu_` before `mu_`.
 */
#include "auth/user_store.h"

#include <boost/json.hpp>

#include <filesystem>

#include "auth/password_hash.h"
#include "auth/wire_auth.h"
#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/state_file.h"
#include "base/text/ascii.h"

namespace korvex {
namespace {

// Written as locked_until when no lock is set, and read back as no lock, so the field is always
// present in the file.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

std::string lowerName(std::string_view name) { return toAsciiLower(name); }

// A lock whose end equals `now` is no longer in force; clearExpiredLock treats the same instant as
// expired, so the two tests never disagree.
bool lockInForce(const User& u, TimePoint now) { return u.LockedUntil && *u.LockedUntil > now; }

// The lock has run out: counting starts again from zero.
void clearExpiredLock(User& u, TimePoint now) {
  if (u.LockedUntil && *u.LockedUntil <= now) {
    u.FailedAttempts = 0;
    u.LockedUntil.reset();
  }
}

// Counts one failure; true when this one locks the account.
bool countFailure(User& u, TimePoint now) {
  // Example: with four earlier failures this makes 5, which reaches kLockoutThreshold, so
  // LockedUntil becomes now plus 15 minutes. Callers return early while the lock is in force, so
  // the count is not raised past the lock.
  ++u.FailedAttempts;
  if (u.FailedAttempts >= kLockoutThreshold) {
    u.LockedUntil = now + kLockoutDuration;
    return true;
  }
  return false;
}

// Clears the counters; true when there was something to clear.
bool clearCounters(User& u) {
  // Returning false lets a successful login with clean counters skip writing the file.
  if (u.FailedAttempts == 0 && !u.LockedUntil) return false;
  u.FailedAttempts = 0;
  u.LockedUntil.reset();
  return true;
}

Error usersParseError(std::string_view cause) { return Error("users.json parse: " + std::string(cause)); }

Result<std::string> usersJsonText(const boost::json::value& v, std::string_view field) {
  // A null value counts as an empty string rather than an error, so "username": null yields an
  // empty name.
  if (v.is_null()) return std::string();
  if (!v.is_string()) return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(v)) +
                                                  " into field " + std::string(field) + " of type string"));
  return std::string(v.get_string().data(), v.get_string().size());
}

Result<User> decodeUser(const boost::json::value& v) {
  User u;
  // A null element of the users array decodes to a default account.
  if (v.is_null()) return u;
  if (!v.is_object()) return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(v)) + " into a user"));
  for (const auto& member : v.as_object()) {
    // Keys match without regard to ASCII case and unknown keys are ignored. A repeated key
    // overrides the earlier one, except that a null value for databases, disabled, failed_attempts
    // or locked_until keeps the earlier value.
    const std::string key = toAsciiLower(std::string_view(member.key().data(), member.key().size()));
    const boost::json::value& f = member.value();
    if (key == "username") {
      KVX_ASSIGN(u.Username, usersJsonText(f, "username"));
    } else if (key == "password_hash") {
      KVX_ASSIGN(u.PasswordHash, usersJsonText(f, "password_hash"));
    } else if (key == "role") {
      KVX_ASSIGN(u.Role, usersJsonText(f, "role"));
    } else if (key == "mysql_native") {
      KVX_ASSIGN(u.MySQLNative, usersJsonText(f, "mysql_native"));
    } else if (key == "databases") {
      if (f.is_null()) continue;
      if (!f.is_array()) return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(f)) + " into field databases"));
      // A later databases array replaces, rather than extends, one given earlier in the same
      // object.
      u.Databases.clear();
      for (const auto& item : f.as_array()) {
        KVX_ASSIGN(std::string name, usersJsonText(item, "databases"));
        u.Databases.push_back(std::move(name));
      }
    } else if (key == "disabled") {
      if (f.is_null()) continue;
      if (!f.is_bool()) return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(f)) + " into field disabled"));
      u.Disabled = f.get_bool();
    } else if (key == "failed_attempts") {
      if (f.is_null()) continue;
      // Only integers are accepted; 3.0 is a double and fails. An unsigned value above INT64_MAX
      // is rejected instead of wrapping.
      if (f.is_int64()) {
        u.FailedAttempts = f.get_int64();
      } else if (f.is_uint64() && f.get_uint64() <= uint64_t(INT64_MAX)) {
        u.FailedAttempts = int64_t(f.get_uint64());
      } else {
        return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(f)) + " into field failed_attempts"));
      }
    } else if (key == "locked_until") {
      if (f.is_null()) continue;
      KVX_ASSIGN(std::string text, usersJsonText(f, "locked_until"));
      // The sentinel written by encodeUsersFile means no lock.
      if (text == kZeroTime) {
        u.LockedUntil.reset();
        continue;
      }
      // The time parser's error message becomes the cause after "users.json parse: ".
      auto t = parseRfc3339(text);
      if (!t) return fail(usersParseError(t.error().message()));
      u.LockedUntil = *t;
    }
  }
  return u;
}

}  // namespace

// Compared exactly, so "Admin" is not a valid role.
bool isValidRole(std::string_view role) { return role == "admin" || role == "write" || role == "read"; }

// `db` is compared as given, with no trimming and no ".kvx" handling, so "sales" does not match an
// entry "sales.kvx". Every user with role "admin" passes for every name.
bool CanAccessDB(const User* user, std::string_view db) {
  if (user == nullptr) return false;
  if (user->Role == "admin") return true;
  for (const std::string& entry : user->Databases) {
    if (entry == "*" || equalFoldAscii(entry, db)) return true;
  }
  return false;
}

// Accounts are written in the order given; Save passes the map's iteration order. An empty
// database list is written as null, and mysql_native, disabled and failed_attempts are left out
// when they hold their defaults.
std::string encodeUsersFile(const std::vector<const User*>& users) {
  std::string out;
  JsonWriter w(out, JsonStyle{.indent = true});
  w.beginObject();
  w.key("users");
  w.beginArray();
  for (const User* u : users) {
    w.beginObject();
    w.key("username");
    w.string(u->Username);
    w.key("password_hash");
    w.string(u->PasswordHash);
    w.key("role");
    w.string(u->Role);
    w.key("databases");
    if (u->Databases.empty()) {
      w.null();
    } else {
      w.beginArray();
      for (const std::string& db : u->Databases) w.string(db);
      w.endArray();
    }
    if (!u->MySQLNative.empty()) {
      w.key("mysql_native");
      w.string(u->MySQLNative);
    }
    if (u->Disabled) {
      w.key("disabled");
      w.boolean(true);
    }
    if (u->FailedAttempts != 0) {
      w.key("failed_attempts");
      w.int64(u->FailedAttempts);
    }
    w.key("locked_until");
    // The lock end is written in local time with nanoseconds; decodeUser reads it back through
    // parseRfc3339.
    w.string(u->LockedUntil ? formatRfc3339Nano(*u->LockedUntil, TimeZone::Local) : std::string(kZeroTime));
    w.endObject();
  }
  w.endArray();
  w.endObject();
  return out;
}

// A document that is null yields no accounts. The "users" key matches without regard to case; if
// it appears twice, the later non-null array replaces the earlier one. Other keys are ignored.
Result<std::vector<User>> decodeUsersFile(std::string_view text) {
  auto doc = parseJson(text);
  if (!doc) return fail(usersParseError(doc.error().message()));
  std::vector<User> out;
  if (doc->is_null()) return out;
  if (!doc->is_object()) return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(*doc)) + " into the users file"));
  for (const auto& member : doc->as_object()) {
    if (!equalFoldAscii(std::string_view(member.key().data(), member.key().size()), "users")) continue;
    const boost::json::value& list = member.value();
    if (list.is_null()) continue;
    if (!list.is_array()) return fail(usersParseError("json: cannot unmarshal " + std::string(jsonKindName(list)) + " into field users"));
    out.clear();
    for (const auto& item : list.as_array()) {
      KVX_ASSIGN(User u, decodeUser(item));
      out.push_back(std::move(u));
    }
  }
  return out;
}

Status UserStore::load() {
  std::unique_lock lock(mu_);
  // Set before reading, so that after a failure Save gets past the "not loaded" check and refuses
  // on loadFailed_ instead.
  loaded_ = true;
  auto text = readFileIfExists(path_);
  if (!text) {
    // An unreadable file still switches on multi-user mode, with no accounts, so no one logs in in
    // place of the file's accounts.
    exists_ = true;
    loadFailed_ = true;
    return fail(text.error());
  }
  // The file is missing: exists_ stays false and the store stays empty.
  if (!*text) return {};
  exists_ = true;
  auto users = decodeUsersFile(**text);
  if (!users) {
    loadFailed_ = true;
    return fail(users.error());
  }
  for (User& u : *users) {
    std::string key = lowerName(u.Username);
    // Names that differ only in case share a key, so the later record in the file wins.
    users_[key] = std::make_shared<User>(std::move(u));
  }
  return {};
}

bool UserStore::Exists() const { return exists_.load(); }

AuthOutcome UserStore::Authenticate(std::string_view username, std::string_view password) {
  const std::string key = lowerName(username);
  std::shared_ptr<User> record;
  std::string hash;
  {
    std::shared_lock lock(mu_);
    auto it = users_.find(key);
    // Each refusal here, whether unknown, disabled or locked, leads to the same dummy verification
    // and returns ok and lockedOut false, even for a locked account.
    if (it != users_.end() && !it->second->Disabled && !lockInForce(*it->second, std::chrono::system_clock::now())) {
      record = it->second;
      // The hash is copied so that the slow verification can run after the lock is released.
      hash = record->PasswordHash;
    }
  }
  if (!record) {
    (void)VerifyPassword(password, dummyPasswordHash());
    return {};
  }
  // The derivation runs without the lock; the outcome is applied to the record only if it still
  // is the stored account with the same hash and was not locked meanwhile by other attempts.
  const bool matches = VerifyPasswordBytes(password, hash);

  AuthOutcome out;
  bool write = false;
  {
    std::unique_lock lock(mu_);
    const TimePoint now = std::chrono::system_clock::now();
    // The record may have been removed, replaced, re-hashed or locked while the password was
    // checked; then nothing is counted or cleared.
    if (!isLiveLocked(record.get()) || record->PasswordHash != hash || lockInForce(*record, now)) return {};
    clearExpiredLock(*record, now);
    if (matches) {
      write = clearCounters(*record);
      out.account = record;
      out.ok = true;
    } else {
      // Example: with four earlier failures a wrong password makes the count 5, lockedOut is true,
      // and the file is written.
      out.lockedOut = countFailure(*record, now);
      write = true;
    }
  }
  // Save runs after `mu_` is released because it takes `saveMu_` first; calling it under `mu_`
  // would reverse the lock order.
  if (write) {
    if (Status saved = Save(); !saved) {
      if (out.ok) {
        logging::warn("rbac persist failed during successful-auth counter reset",
                      {{"user", std::string(username)}, {"error", saved.error().message()}});
      } else {
        int64_t attempts = 0;
        {
          std::shared_lock lock(mu_);
          // Read again under the lock because another login may have changed the count since the
          // exclusive section ended.
          attempts = record->FailedAttempts;
        }
        logging::warn("rbac persist failed during failed-auth lockout update",
                      {{"user", std::string(username)}, {"failed_attempts", attempts}, {"error", saved.error().message()}});
      }
    }
  }
  return out;
}

Status UserStore::Bootstrap(User account) {
  {
    std::unique_lock lock(mu_);
    // Refused only when accounts are already loaded. After a failed load the map is empty, so the
    // account is stored in memory but Save then refuses.
    if (exists_ && !users_.empty()) return fail(Error("RBAC already initialized"));
    std::string key = lowerName(account.Username);
    users_[key] = std::make_shared<User>(std::move(account));
    // Lets Save proceed even when load was never called.
    loaded_ = true;
    exists_ = true;
  }
  return Save();
}

Status UserStore::add(User account) {
  {
    std::unique_lock lock(mu_);
    std::string key = lowerName(account.Username);
    // The taken-name test uses the lower-cased key, so "Bob" collides with "bob".
    if (users_.contains(key)) return fail(Error("user already exists"));
    users_[key] = std::make_shared<User>(std::move(account));
  }
  return {};
}

AccountChange UserStore::modify(std::string_view username, bool actorIsSelf, const Changes& changes,
                                std::shared_ptr<User>* changed) {
  std::unique_lock lock(mu_);
  auto it = users_.find(lowerName(username));
  if (it == users_.end()) return AccountChange::NotFound;
  // Example: when only one admin exists, asking to set its own role to "write" counts 1, which is
  // below 2, so nothing is changed. Disabled admins are counted too.
  if (actorIsSelf && changes.role && *changes.role != "admin") {
    int admins = 0;
    for (const auto& [_, u] : users_) admins += u->Role == "admin" ? 1 : 0;
    if (admins < 2) return AccountChange::LastAdminDemotion;
  }
  if (changes.role && !isValidRole(*changes.role)) return AccountChange::InvalidRole;
  User& u = *it->second;
  // Fields are changed on the shared record, so sessions holding it see the new role or list on
  // their next request.
  if (changes.passwordHash) u.PasswordHash = *changes.passwordHash;
  if (changes.mysqlNative) u.MySQLNative = *changes.mysqlNative;
  if (changes.role) u.Role = *changes.role;
  if (changes.databases) u.Databases = *changes.databases;
  if (changed != nullptr) *changed = it->second;
  return AccountChange::Done;
}

// The admin count runs only when the account being removed is an admin; removing the only admin is
// refused.
AccountChange UserStore::remove(std::string_view username, std::shared_ptr<User>* removed) {
  std::unique_lock lock(mu_);
  auto it = users_.find(lowerName(username));
  if (it == users_.end()) return AccountChange::NotFound;
  if (it->second->Role == "admin") {
    int admins = 0;
    for (const auto& [_, u] : users_) admins += u->Role == "admin" ? 1 : 0;
    if (admins <= 1) return AccountChange::LastAdminDeletion;
  }
  if (removed != nullptr) *removed = it->second;
  users_.erase(it);
  return AccountChange::Done;
}

Status UserStore::upsert(User account) {
  {
    std::unique_lock lock(mu_);
    auto it = users_.find(lowerName(account.Username));
    if (it == users_.end()) {
      std::string key = lowerName(account.Username);
      users_[key] = std::make_shared<User>(std::move(account));
    } else {
      User& u = *it->second;
      // The stored spelling of the name is kept, and LockedUntil is left as it is, so a running
      // lock still applies.
      u.PasswordHash = std::move(account.PasswordHash);
      u.MySQLNative = std::move(account.MySQLNative);
      u.Role = std::move(account.Role);
      u.Databases = std::move(account.Databases);
      u.Disabled = false;
      u.FailedAttempts = 0;
    }
    // Creating an account through the command line switches on multi-user mode.
    exists_ = true;
  }
  return Save();
}

Status UserStore::Save() {
  // Serializes writers, so a later snapshot is never overwritten on disk by an earlier one.
  std::lock_guard order(saveMu_);
  std::string bytes;
  {
    std::shared_lock lock(mu_);
    if (!loaded_) return fail(Error("rbac store not loaded"));
    // The file could not be read at start: writing now would replace the accounts in it with the
    // few this process knows.
    if (loadFailed_) return fail(Error("users.json could not be read at start-up; not overwriting it"));
    std::vector<const User*> all;
    all.reserve(users_.size());
    for (const auto& [_, u] : users_) all.push_back(u.get());
    // Encoding happens under the shared lock, but the disk write below does not, so readers are
    // not held up by I/O.
    bytes = encodeUsersFile(all);
  }
  return writeStateFile(path_, bytes);
}

std::vector<User> UserStore::list() const {
  std::shared_lock lock(mu_);
  std::vector<User> out;
  out.reserve(users_.size());
  // The copies include the password and MySQL hashes.
  for (const auto& [_, u] : users_) out.push_back(*u);
  return out;
}

std::shared_ptr<User> UserStore::find(std::string_view username) const {
  std::shared_lock lock(mu_);
  auto it = users_.find(lowerName(username));
  // Returns the live shared record, not a copy; read its fields through read or snapshot.
  return it == users_.end() ? nullptr : it->second;
}

// Caller holds `mu_`. The record must be the very object stored under its name: a new account of
// the same name is a different object and fails this test.
bool UserStore::isLiveLocked(const User* record) const {
  if (record == nullptr || record->Disabled) return false;
  auto it = users_.find(lowerName(record->Username));
  return it != users_.end() && it->second.get() == record;
}

bool UserStore::isLive(const User* record) const {
  std::shared_lock lock(mu_);
  return isLiveLocked(record);
}

std::shared_ptr<const User> UserStore::snapshot(const std::shared_ptr<const User>& record) const {
  std::shared_lock lock(mu_);
  if (!isLiveLocked(record.get())) return nullptr;
  auto copy = std::make_shared<User>(*record);
  // Secrets are cleared so that the copy can be handed out for display.
  copy->PasswordHash.clear();
  copy->MySQLNative.clear();
  return copy;
}

bool UserStore::locked(std::string_view username) const {
  std::shared_lock lock(mu_);
  auto it = users_.find(lowerName(username));
  // An unknown name is reported as not locked; the wire server's own verification then fails it.
  if (it == users_.end()) return false;
  return it->second->Disabled || lockInForce(*it->second, std::chrono::system_clock::now());
}

void UserStore::noteAuthResult(std::string_view username, bool ok) {
  bool write = false;
  {
    std::unique_lock lock(mu_);
    auto it = users_.find(lowerName(username));
    if (it == users_.end()) return;
    User& u = *it->second;
    const TimePoint now = std::chrono::system_clock::now();
    if (lockInForce(u, now)) return;  // refused without counting, as over HTTP
    clearExpiredLock(u, now);
    if (ok) {
      write = clearCounters(u);
    } else {
      countFailure(u, now);
      write = true;
    }
  }
  // A failed write is ignored here; the in-memory counters still apply.
  if (write) (void)Save();
}

Status BootstrapUser(const std::string& dataDir, std::string_view username, std::string_view password,
                     std::string role, std::vector<std::string> databases) {
  if (username.empty() || password.empty()) return fail(Error("username and password are required"));
  if (role.empty()) role = "admin";
  if (!isValidRole(role)) return fail(Error("role must be admin, write, or read"));
  // An empty list grants every database.
  if (databases.empty()) databases = {"*"};
  KVX_ASSIGN(std::string hash, HashPassword(password));
  // The command line may run before the server ever created its data directory.
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) return fail(Error("create data directory " + dataDir + ": " + ec.message()));
  UserStore store((std::filesystem::path(dataDir) / "users.json").lexically_normal().string());
  // An unreadable or invalid users.json stops here, before anything can overwrite it.
  KVX_TRY(store.load());
  User u;
  u.Username = std::string(username);
  u.Role = std::move(role);
  u.Databases = std::move(databases);
  u.PasswordHash = std::move(hash);
  // Stored so that MySQL native-password logins can be verified without the plain password.
  u.MySQLNative = mysqlNativeHashHex(password);
  return store.upsert(std::move(u));
}

}  // namespace korvex
