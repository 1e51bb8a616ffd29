// Databases on other instances: installs the registry and the forwarding (api.remoteDBs) and the
// endpoint that links one, /api/remotedb/add.
#include <filesystem>

#include "api/remote_databases.h"
#include "api/routes.h"
#include "auth/audit_events.h"
#include "base/text/trim.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {

// Declared ahead so registerRemoteRoutes can name it in its handler.
void handleRemoteDBAdd(Api& api, RemoteDatabaseLinks& links, http::Request& r, http::Response& w);

void registerRemoteRoutes(Router& mux, Api& api) {
  auto links = std::make_shared<RemoteDatabaseLinks>(api, api.services.config().DataDir);
  // A registry that fails to load does not stop the server; it starts empty instead.
  loadStoreOrStartEmpty(links->store(), "remote db registry load failed; starting with an empty registry");
  api.remoteDBs = links;
  // The handler holds a shared_ptr copy, so the registry lives as long as the route does. api is
  // captured by reference and must outlive the router.
  mux.handle("/api/remotedb/add", api.auth([&api, links](http::Request& r, http::Response& w) {
    handleRemoteDBAdd(api, *links, r, w);
  }));
}

void handleRemoteDBAdd(Api& api, RemoteDatabaseLinks& links, http::Request& r, http::Response& w) {
  // Adding switches the current database to another server for every client: never on a GET,
  // which any page the user visits can send with the browser's credentials.
  if (r.method != "POST") {
    w.header().set("Allow", "POST");
    writeErr(w, 405, "POST only");
    return;
  }
  // The method is checked before the role, so a GET is refused with 405 whatever the caller's
  // role.
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  FormValues form = parseFormValues(r);
  const std::string baseURL(trimWhiteSpace(form.get("base_url")));
  if (baseURL.empty()) {
    api.jsonErr(w, r, "укажите адрес удалённого сервера");
    return;
  }
  if (!baseURL.starts_with("http://") && !baseURL.starts_with("https://")) {
    api.jsonErr(w, r, "адрес должен начинаться с http:// или https://");
    return;
  }
  if (Status safe = checkPeerAddress(baseURL); !safe) {
    api.jsonErr(w, r, safe.error().message());
    return;
  }
  const std::string name(trimWhiteSpace(form.get("name")));
  std::string remoteName(trimWhiteSpace(form.get("remote_name")));
  // The two names default to each other. With name "" and remote_name "sales", both the remote key
  // and the local key become "sales".
  if (remoteName.empty()) remoteName = name;
  if (remoteName.empty()) {
    api.jsonErr(w, r, "укажите имя базы на удалённом сервере");
    return;
  }
  Result<std::string> remoteKey = validateDBName(remoteName);
  if (!remoteKey) {
    api.jsonErr(w, r, "некорректное имя базы на удалённом сервере: " + remoteKey.error().message());
    return;
  }
  Result<std::string> localKey = validateDBName(name.empty() ? *remoteKey : name);
  if (!localKey) {
    api.jsonErr(w, r, "некорректное имя базы: " + localKey.error().message());
    return;
  }
  // The database gate is applied to the local name, the one clients will use.
  if (!api.access.passesDBGate(w, r, *localKey)) return;
  std::error_code ec;
  // The error_code overload returns false on a filesystem error, so a failed check is treated as
  // no local database.
  if (std::filesystem::exists(std::filesystem::path(api.services.config().DataDir) / *localKey, ec)) {
    api.jsonErr(w, r, "база с таким именем уже существует локально — укажите другое имя");
    return;
  }
  if (api.services.linked.Get(*localKey)) {
    api.jsonErr(w, r, "это имя уже занято базой, связанной по пути — укажите другое имя");
    return;
  }
  const RemoteDB link{*localKey, baseURL, *remoteKey, form.get("password")};
  // The peer is contacted before anything is stored, so a link that cannot connect is never
  // written to the registry. stats is the reply text.
  Result<std::string> stats = links.activate(link);
  if (!stats) {
    api.jsonErr(w, r, "не удалось подключиться: " + stats.error().message());
    return;
  }
  if (Status saved = links.set(link); !saved) {
    api.jsonErr(w, r, saved.error().message());
    return;
  }
  // The audit entry is written only after the link has been saved.
  auditDB(api.access, r, "linked_remote", *localKey);
  // The peer's stats text goes out unchanged as the reply's data.
  jsonResp(w, true, [&stats](JsonWriter& jw) { jw.raw(*stats); }, "", "");
}

}  // namespace korvex
