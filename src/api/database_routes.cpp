// The database endpoints: the listing of every database the server knows, creation, statistics
// and deletion (the upload is in database_upload.cpp, opening and the pool in pool_routes.cpp,
// the probes in health.cpp).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include <boost/json.hpp>

#include "api/data_api_support.h"
#include "api/database_handlers.h"
#include "api/routes.h"
#include "auth/audit_events.h"
#include "base/text/trim.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// One database of the listing.
struct DbEntry {
  std::string name;
  std::string size;
  bool active = false;
  bool pooled = false;
  std::string tenant;
  bool external = false;
  std::string path;
  bool remote = false;

  // Optional keys appear only when set: tenant and path when they are non-empty, and external and
  // remote only as true.
  void writeJson(JsonWriter& jw) const {
    jw.beginObject();
    jw.key("name");
    jw.string(name);
    jw.key("size");
    jw.string(size);
    jw.key("active");
    jw.boolean(active);
    jw.key("pooled");
    jw.boolean(pooled);
    if (!tenant.empty()) {
      jw.key("tenant");
      jw.string(tenant);
    }
    if (external) {
      jw.key("external");
      jw.boolean(true);
    }
    if (!path.empty()) {
      jw.key("path");
      jw.string(path);
    }
    if (remote) {
      jw.key("remote");
      jw.boolean(true);
    }
    jw.endObject();
  }
};

// Gives an empty ID when no tenant owns the database.
std::string tenantOf(Api& api, const std::string& name) {
  std::optional<Tenant> owner = api.access.tenants.TenantForDB(name);
  return owner ? owner->ID : std::string();
}

// Gives `unreadable` in place of the size when the size cannot be read, for example when the file
// is missing.
std::string listedFileSize(const std::string& path, std::string_view unreadable) {
  std::error_code ec;
  const uintmax_t bytes = fs::file_size(path, ec);
  return ec ? std::string(unreadable) : listingSizeText(static_cast<int64_t>(bytes));
}

void handleListDatabases(Api& api, http::Request& r, http::Response& w) {
  const std::string& dataDir = api.services.config().DataDir;
  std::error_code ec;
  std::vector<fs::directory_entry> files;
  // Iteration stops at the first error. Any error, at opening or partway through the walk, is
  // answered as an error instead of a partial list.
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) files.push_back(*it);
  if (ec) {
    api.jsonErr(w, r, "open " + dataDir + ": " + ec.message());
    return;
  }
  // Local files are sorted by file name. Linked and remote entries follow, in the order their
  // registries give.
  std::sort(files.begin(), files.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });

  const std::string currentName = api.services.pool.current().name;
  auto describe = [&](std::string name) {
    DbEntry e;
    e.active = name == currentName;
    e.pooled = api.services.pool.find(name) != nullptr;
    e.tenant = tenantOf(api, name);
    e.name = std::move(name);
    return e;
  };

  std::vector<DbEntry> entries;
  std::set<std::string> seen;
  for (const fs::directory_entry& file : files) {
    std::string name = file.path().filename().string();
    std::error_code typeEc;
    // symlink_status is used so that a link to a directory is not treated as a directory. Only
    // names ending in kPoolExtension are listed.
    if (file.symlink_status(typeEc).type() == fs::file_type::directory || !name.ends_with(kPoolExtension)) continue;
    DbEntry e = describe(name);
    e.size = listedFileSize(file.path().string(), "");
    entries.push_back(std::move(e));
    // Recording the name lets a local file take precedence over a linked or remote database of the
    // same name.
    seen.insert(std::move(name));
  }
  for (const auto& [name, path] : api.services.linked.All()) {
    if (seen.contains(name)) continue;
    DbEntry e = describe(name);
    e.size = listedFileSize(path, "недоступен");
    e.external = true;
    e.path = path;
    entries.push_back(std::move(e));
  }
  if (api.remoteDBs) {
    for (const RemoteDB& remote : api.remoteDBs->All()) {
      if (seen.contains(remote.Name)) continue;
      DbEntry e = describe(remote.Name);
      // A remote database is always shown as not pooled, whatever the pool holds under that name.
      e.pooled = false;
      e.size = "по сети";
      e.remote = true;
      e.path = remote.BaseURL + " → " + remote.RemoteName;
      entries.push_back(std::move(e));
      seen.insert(remote.Name);
    }
  }

  // With tenants, an account that is not an administrator sees only what its tenants grant.
  std::shared_ptr<const User> user = api.access.currentUser(r);
  // The list is filtered only when tenants are enabled and a signed-in user is not an admin.
  // Otherwise the whole list is kept.
  if (api.access.tenants.Enabled() && user && user->Role != "admin") {
    std::vector<std::string> names;
    for (const DbEntry& e : entries) names.push_back(e.name);
    const std::vector<std::string> granted = api.access.tenants.DatabasesForUser(*user, names);
    const std::set<std::string> keep(granted.begin(), granted.end());
    std::erase_if(entries, [&](const DbEntry& e) { return !keep.contains(e.name); });
  }

  jsonResp(
      w, true,
      [&entries](JsonWriter& jw) {
        jw.beginArray();
        for (const DbEntry& e : entries) e.writeJson(jw);
        jw.endArray();
      },
      "", "");
}

// The name is validated first, then the ddl role and the database gate are checked. Creation is
// refused when anything of that name is already in the data directory. The database is then
// opened, audited and answered with its statistics.
void handleCreateDB(Api& api, http::Request& r, http::Response& w) {
  if (refuseChangeByGet(w, r)) return;
  FormValues form = parseFormValues(r);
  Result<std::string> key = validateDBName(form.get("name"));
  if (!key) {
    api.jsonErr(w, r, key.error().message());
    return;
  }
  if (!api.access.passesRoleGate(w, r, "ddl") || !api.access.passesDBGate(w, r, *key)) return;
  std::error_code ec;
  // With the error_code overload, a failed check counts as "does not exist", and creation goes on.
  if (fs::exists(fs::path(api.services.config().DataDir) / *key, ec)) {
    api.jsonErr(w, r, "база уже существует");
    return;
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    api.jsonErr(w, r, db.error().message());
    return;
  }
  auditDB(api.access, r, "created", *key);
  answerDBStats(w, **db);
}

void handleDBInfo(Api& api, http::Request& r, http::Response& w) {
  if (std::shared_ptr<Database> db = currentDBOrAnswer(api, w, r)) answerDBStats(w, *db);
}

// The `name` of a JSON body {"name": …}; "" when the body is no such object.
std::string nameFromJsonBody(http::Request& r) {
  Result<std::string> body = r.readAll();
  if (!body) return "";
  // Keys are folded, so {"Name": "x"} is read as well. A body that cannot be read or parsed gives
  // "".
  Result<boost::json::value> doc = parseJsonFoldedKeys(*body);
  if (!doc || !doc->is_object()) return "";
  const boost::json::value* name = doc->get_object().if_contains("name");
  return name && name->is_string() ? std::string(name->get_string()) : std::string();
}

// Removes a database file of the data directory and its write-ahead log. A file that is not there
// is an error: the caller asked to delete something that does not exist.
Status removeDatabaseFiles(const fs::path& file) {
  std::error_code ec;
  // fs::remove returns false without an error when no file is there, which becomes "database not
  // found".
  if (!fs::remove(file, ec)) {
    if (ec) return fail(Error("remove " + file.string() + ": " + ec.message()));
    return fail(Error("database not found"));
  }
  // An error while removing the log is ignored; `ec` is reused only to keep the call from
  // throwing.
  fs::remove(file.string() + ".wal", ec);  // a log without its file is of no use to anyone
  return {};
}

void handleDeleteDB(Api& api, http::Request& r, http::Response& w) {
  if (refuseChangeByGet(w, r)) return;
  FormValues form = parseFormValues(r);
  // The form's name is trimmed. Only when it is empty is the JSON body consulted.
  std::string name(trimWhiteSpace(form.get("name")));
  if (name.empty()) name = nameFromJsonBody(r);
  Result<std::string> key = validateDBName(name);
  if (!key) {
    api.jsonErr(w, r, key.error().message());
    return;
  }
  if (!api.access.passesRoleGate(w, r, "ddl") || !api.access.passesDBGate(w, r, *key)) return;
  Services& svc = api.services;

  // A linked database keeps its file: only the registration goes.
  if (svc.linked.Get(*key)) {
    // Each removal runs through closeForFileChange. When it fails, its error is answered and no
    // audit event is written.
    if (Status done = svc.pool.closeForFileChange(*key, [&] { return svc.linked.Delete(*key); }); !done) {
      api.jsonErr(w, r, done.error().message());
      return;
    }
    auditDB(api.access, r, "unlinked", *key);
    jsonResp(w, true, [&](JsonWriter& jw) { jw.string("database unlinked: " + *key); }, "", "");
    return;
  }
  if (api.remoteDBs && api.remoteDBs->Get(*key)) {
    Status done = svc.pool.closeForFileChange(*key, [&] { return api.remoteDBs->remove(*key); });
    if (!done) {
      api.jsonErr(w, r, done.error().message());
      return;
    }
    auditDB(api.access, r, "unlinked_remote", *key);
    jsonResp(w, true, [&](JsonWriter& jw) { jw.string("remote database unlinked: " + *key); }, "", "");
    return;
  }
  // The name is checked against the linked and remote registries first, so only a name in neither
  // removes a file from the data directory.
  const fs::path file = fs::path(svc.config().DataDir) / *key;
  if (Status done = svc.pool.closeForFileChange(*key, [&] { return removeDatabaseFiles(file); }); !done) {
    api.jsonErr(w, r, done.error().message());
    return;
  }
  auditDB(api.access, r, "deleted", *key);
  jsonResp(w, true, [&](JsonWriter& jw) { jw.string("database deleted: " + *key); }, "", "");
}

}  // namespace

// The МБ check comes first: 1048576 gives "1.0 МБ", 1023 gives "1023 Б" and 1536 gives "1.5 КБ".
std::string listingSizeText(int64_t bytes) {
  if (bytes >= 1048576) return fmt::format("{:.1f} МБ", double(bytes) / 1048576);
  if (bytes < 1024) return fmt::format("{} Б", bytes);
  return fmt::format("{:.1f} КБ", double(bytes) / 1024);
}

void registerDatabaseRoutes(Router& mux, Api& api) {
  mux.handle("/api/databases", api.auth(api.bind(handleListDatabases)));
  mux.handle("/api/createdb", api.auth(api.bind(handleCreateDB)));
  mux.handle("/api/dbinfo", api.auth(api.remoteAware(api.bind(handleDBInfo))));
  mux.handle("/api/deletedb", api.auth(api.bind(handleDeleteDB)));
  // The upload's body may be far larger than the general cap: its own cap replaces that one. The
  // authentication wrapper caps whatever body it finds, so it is shown an empty one, and the
  // upload gets its own body back once the request has passed.
  mux.handle("/api/upload", [&api](http::Request& r, http::Response& w) {
    // The upload's own cap is applied to the real body before that body is set aside.
    http::limitBody(r, w, kUploadBodyCap);
    // A shared_ptr holds the body so that the wrapped handler can carry it. If auth refuses the
    // request, the inner handler never runs and the stored body is released with its last owner.
    auto body = std::make_shared<std::unique_ptr<http::BodyReader>>(std::move(r.body));
    r.body = std::make_unique<http::StringBody>();
    api.auth([&api, body](http::Request& passed, http::Response& pw) {
      passed.body = std::move(*body);
      handleUploadDB(api, passed, pw);
    })(r, w);
  });
}

}  // namespace korvex
