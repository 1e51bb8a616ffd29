// User management over HTTP: list and create accounts, change or delete one. The first account
// may be created while the server is still in single-password mode, which switches it to
// multi-user mode at once and ends every session.
#include <boost/json.hpp>

#include <algorithm>

#include "api/routes.h"
#include "auth/audit_events.h"
#include "auth/gates.h"
#include "auth/password_hash.h"
#include "auth/wire_auth.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// Stripped from the request path to leave the account name; it is also the prefix the by-name
// handler is registered under.
constexpr std::string_view kUserPathPrefix = "/api/rbac/users/";

// The request bodies: keys match without regard to case, unknown keys are ignored. A "databases"
// key holding a list (an empty one too) replaces the list; absent or null leaves it.
struct AccountFields {
  std::string username, password, role;
  bool hasPassword = false, hasRole = false;
  std::optional<std::vector<std::string>> databases;
};

// A JSON null body gives empty fields, and any other non-object fails. Keys are lower-cased and
// each match overwrites, so {"Role":"read","role":"admin"} ends with role "admin".
Result<AccountFields> decodeAccountFields(std::string_view body) {
  KVX_ASSIGN(boost::json::value doc, parseJson(body));
  AccountFields out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(Error("not an object"));
  for (const auto& member : doc.as_object()) {
    const std::string key = toAsciiLower(std::string_view(member.key().data(), member.key().size()));
    const boost::json::value& v = member.value();
    // A null member counts as absent: "password": null leaves hasPassword false, so the password
    // is not changed.
    if (v.is_null()) continue;
    // Sets the presence flag only when one is passed; username has none and is judged by being
    // empty.
    auto text = [&](std::string& into, bool* present) -> Status {
      if (!v.is_string()) return fail(Error("field " + key + " is not a string"));
      into.assign(v.get_string().data(), v.get_string().size());
      if (present != nullptr) *present = true;
      return {};
    };
    if (key == "username") {
      KVX_TRY(text(out.username, nullptr));
    } else if (key == "password") {
      KVX_TRY(text(out.password, &out.hasPassword));
    } else if (key == "role") {
      KVX_TRY(text(out.role, &out.hasRole));
    } else if (key == "databases") {
      // An empty list still engages the optional, so [] clears the account's list rather than
      // leaving it.
      if (!v.is_array()) return fail(Error("field databases is not a list"));
      std::vector<std::string> list;
      for (const auto& item : v.as_array()) {
        if (!item.is_string()) return fail(Error("field databases holds a non-string"));
        list.emplace_back(item.get_string().data(), item.get_string().size());
      }
      out.databases = std::move(list);
    }
  }
  return out;
}

Result<AccountFields> readAccountFields(http::Request& r) {
  KVX_ASSIGN(std::string body, r.readAll());
  return decodeAccountFields(body);
}

std::string rbacJsonText(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

std::string rbacJsonList(const std::vector<std::string>& items) {
  std::string out;
  JsonWriter w(out);
  w.beginArray();
  for (const std::string& item : items) w.string(item);
  w.endArray();
  return out;
}

// With status 200 the headers are left for jsonErr to write. Any other status is sent first with a
// JSON content type, so the error body follows that status.
void rbacRefuse(Api& api, http::Response& w, http::Request& r, int status, std::string_view message) {
  if (status != 200) {
    w.header().set("Content-Type", "application/json");
    w.writeHeader(status);
  }
  api.jsonErr(w, r, message);
}

// Writes {"ok":true}, preceded by "bootstrapped":true when the first account has just been
// created.
void rbacWriteOk(http::Response& w, bool bootstrapped) {
  writeJSON(w, [bootstrapped](JsonWriter& jw) {
    jw.beginObject();
    if (bootstrapped) {
      jw.key("bootstrapped");
      jw.boolean(true);
    }
    jw.key("ok");
    jw.boolean(true);
    jw.endObject();
  });
}

void listUsers(Api& api, http::Response& w) {
  // In single-password mode there are no accounts: the answer flags bootstrap and carries an empty
  // list.
  if (!api.access.multiUser()) {
    writeJSON(w, [](JsonWriter& jw) {
      jw.beginObject();
      jw.key("bootstrap");
      jw.boolean(true);
      jw.key("users");
      jw.beginArray();
      jw.endArray();
      jw.endObject();
    });
    return;
  }
  std::vector<User> users = api.access.users.list();
  // Sorted by lower-cased name, so "bob" comes before "Carol" although 'C' sorts before 'b'
  // byte-wise.
  std::sort(users.begin(), users.end(),
            [](const User& a, const User& b) { return toAsciiLower(a.Username) < toAsciiLower(b.Username); });
  writeJSON(w, [&users](JsonWriter& jw) {
    jw.beginObject();
    jw.key("users");
    jw.beginArray();
    for (const User& u : users) {
      jw.beginObject();
      jw.key("username");
      jw.string(u.Username);
      jw.key("role");
      jw.string(u.Role);
      jw.key("databases");
      // An empty database list is written as null, not as [].
      if (u.Databases.empty()) {
        jw.null();
      } else {
        jw.beginArray();
        for (const std::string& db : u.Databases) jw.string(db);
        jw.endArray();
      }
      jw.endObject();
    }
    jw.endArray();
    jw.endObject();
  });
}

// Validates the fields, hashes the password, then either adds the account in multi-user mode or
// bootstraps the first admin.
void createUser(Api& api, http::Request& r, http::Response& w) {
  Result<AccountFields> fields = readAccountFields(r);
  if (!fields) {
    rbacRefuse(api, w, r, 200, "bad json");
    return;
  }
  if (fields->username.empty() || fields->password.empty()) {
    rbacRefuse(api, w, r, 200, "username and password required");
    return;
  }
  if (!isValidRole(fields->role)) {
    rbacRefuse(api, w, r, 200, "role must be admin, write, or read");
    return;
  }
  std::vector<std::string> databases = fields->databases.value_or(std::vector<std::string>{});
  // An absent or empty list becomes the single entry "*".
  if (databases.empty()) databases = {"*"};
  // Derived before any lock is taken: a login or a listing never waits for it.
  Result<std::string> hash = HashPassword(fields->password);
  if (!hash) {
    rbacRefuse(api, w, r, 200, "hash error: " + hash.error().message());
    return;
  }
  User account;
  account.Username = fields->username;
  account.Role = fields->role;
  account.Databases = databases;
  account.PasswordHash = std::move(*hash);
  account.MySQLNative = mysqlNativeHashHex(fields->password);
  // Built before either branch because both audit records use the same details, and from fields,
  // which the move of account leaves intact.
  const std::map<std::string, std::string> details = {{"role", rbacJsonText(fields->role)},
                                                      {"databases", rbacJsonList(databases)}};

  if (api.access.multiUser()) {
    // Added first, then saved; a refused add never reaches Save.
    if (Status added = api.access.users.add(std::move(account)); !added) {
      rbacRefuse(api, w, r, 200, added.error().message());
      return;
    }
    if (Status saved = api.access.users.Save(); !saved) {
      rbacRefuse(api, w, r, 200, "save: " + saved.error().message());
      return;
    }
    auditRBAC(api.access, r, "created", fields->username, details);
    rbacWriteOk(w, false);
    return;
  }

  // The bootstrap path only takes an admin as the first account.
  if (fields->role != "admin") {
    rbacRefuse(api, w, r, 200, "the first user must have the admin role (otherwise RBAC would lock you out)");
    return;
  }
  Status booted = api.access.users.Bootstrap(std::move(account));
  // Only the "already initialized" refusal returns before sessions are dropped; any other
  // bootstrap error falls through, drops every session, then refuses.
  if (!booted && booted.error().message() == "RBAC already initialized") {
    rbacRefuse(api, w, r, 200, "bootstrap: " + booted.error().message());
    return;
  }
  // Multi-user mode is on now (in memory even when the file could not be written): everyone,
  // the caller included, logs in again with an account.
  api.access.removeAllSessions();
  if (!booted) {
    rbacRefuse(api, w, r, 200, "bootstrap: " + booted.error().message());
    return;
  }
  auditRBAC(api.access, r, "bootstrapped", fields->username, details);
  rbacWriteOk(w, true);
}

void handleRBACUsers(Api& api, http::Request& r, http::Response& w) {
  // Outside multi-user mode no admin check runs here, and createUser then accepts only an
  // admin-role first account.
  if (api.access.multiUser() && !requireRBACAdmin(api.access, api.services.errorLog, w, r)) return;
  if (r.method == "GET") {
    listUsers(api, w);
  } else if (r.method == "POST") {
    createUser(api, r, w);
  } else {
    rbacRefuse(api, w, r, 405, "method not allowed");
  }
}

// Builds a change set from the fields present: a password yields both hashes, a role is passed on,
// and databases are passed as given.
void changeUser(Api& api, http::Request& r, http::Response& w, const std::string& name, bool self) {
  Result<AccountFields> fields = readAccountFields(r);
  if (!fields) {
    rbacRefuse(api, w, r, 200, "bad json");
    return;
  }
  UserStore::Changes changes;
  if (fields->hasPassword) {
    Result<std::string> hash = HashPassword(fields->password);
    if (!hash) {
      rbacRefuse(api, w, r, 200, "hash error: " + hash.error().message());
      return;
    }
    changes.passwordHash = std::move(*hash);
    changes.mysqlNative = mysqlNativeHashHex(fields->password);
  }
  if (fields->hasRole) changes.role = fields->role;
  // Absent databases stay disengaged and leave the list; a given list, even an empty one, replaces
  // it.
  changes.databases = fields->databases;

  std::shared_ptr<User> changed;
  // Any result other than the three refusals falls to default and counts as done.
  switch (api.access.users.modify(name, self, changes, &changed)) {
    case AccountChange::NotFound: rbacRefuse(api, w, r, 404, "user not found"); return;
    case AccountChange::LastAdminDemotion: rbacRefuse(api, w, r, 400, "cannot demote the only admin"); return;
    // An invalid role is refused with status 200, unlike the 404 and 400 above.
    case AccountChange::InvalidRole: rbacRefuse(api, w, r, 200, "invalid role"); return;
    default: break;
  }
  // A new password ends the account's other sessions: whoever held the old one is out. The
  // caller's own session survives a change of its own password.
  if (fields->hasPassword) {
    // The caller's own token is spared when the request carries a session; without one an empty
    // token is passed.
    std::optional<Session> own = api.access.requestSession(r);
    api.access.removeSessionsFor(changed.get(), own ? std::string_view(own->token) : std::string_view());
  }
  // Sessions are already removed when Save is reached, so a failed save still leaves them ended.
  if (Status saved = api.access.users.Save(); !saved) {
    rbacRefuse(api, w, r, 200, "save: " + saved.error().message());
    return;
  }
  // The audit records only what changed, and a password only as a flag, never its text.
  std::map<std::string, std::string> details;
  if (fields->hasPassword) details["password_changed"] = "true";
  if (fields->hasRole) details["role"] = rbacJsonText(fields->role);
  if (fields->databases) details["databases"] = rbacJsonList(*fields->databases);
  auditRBAC(api.access, r, "modified", name, details);
  rbacWriteOk(w, false);
}

void deleteUser(Api& api, http::Request& r, http::Response& w, const std::string& name, bool self) {
  // Self-deletion is refused before the store is asked, whether or not the name exists.
  if (self) {
    rbacRefuse(api, w, r, 400, "cannot delete your own account");
    return;
  }
  std::shared_ptr<User> removed;
  switch (api.access.users.remove(name, &removed)) {
    case AccountChange::NotFound: rbacRefuse(api, w, r, 404, "user not found"); return;
    case AccountChange::LastAdminDeletion: rbacRefuse(api, w, r, 400, "cannot delete the only admin"); return;
    default: break;
  }
  // Sessions go before the save, so they are ended even when Save fails.
  api.access.removeSessionsFor(removed.get());
  if (Status saved = api.access.users.Save(); !saved) {
    rbacRefuse(api, w, r, 200, "save: " + saved.error().message());
    return;
  }
  auditRBAC(api.access, r, "deleted", name, {});
  rbacWriteOk(w, false);
}

void handleRBACUserByName(Api& api, http::Request& r, http::Response& w) {
  // Unlike the list handler, this one requires an admin in either mode.
  if (!requireRBACAdmin(api.access, api.services.errorLog, w, r)) return;
  std::string_view rest = r.path;
  if (rest.starts_with(kUserPathPrefix)) rest.remove_prefix(kUserPathPrefix.size());
  // Trimmed but not split, so any text after the prefix, slashes included, is taken as the name.
  const std::string name(trimWhiteSpace(rest));
  if (name.empty()) {
    rbacRefuse(api, w, r, 200, "username required in URL");
    return;
  }
  std::shared_ptr<const User> caller = api.access.currentUser(r);
  // Compared without case: a caller "Admin" acting on "admin" counts as self.
  const bool self = caller && equalFoldAscii(caller->Username, name);
  if (r.method == "PUT") {
    changeUser(api, r, w, name, self);
  } else if (r.method == "DELETE") {
    deleteUser(api, r, w, name, self);
  } else {
    rbacRefuse(api, w, r, 405, "method not allowed");
  }
}

}  // namespace

void registerUserRoutes(Router& mux, Api& api) {
  mux.handle("/api/rbac/users", api.auth(api.bind(handleRBACUsers)));
  // The exact path serves the collection, and the prefix with its trailing slash serves single
  // accounts.
  mux.handle(std::string(kUserPathPrefix), api.auth(api.bind(handleRBACUserByName)));
}

}  // namespace korvex
