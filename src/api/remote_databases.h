// Databases on other instances of this server: the registry, one connection per local name
// (a session token on the peer and whether the database is opened there), activation as the
// current database, and the forwarding of whole requests to the peer.
//
// A connection is bound to the link it logged in with: when the link under its name is set again
// (another address, remote name or password), the next use logs in afresh with the new one, so a
// token obtained for one peer is never sent to another. Removing a link drops its connection.
//
// Locks: `connMu_` guards the connection map only. Each connection's mutex is held for a whole
// login and open (network calls included), so concurrent first requests wait for one login; the
// forwarded request and the info call run without it. The registry has its own lock. None is
// held while the pool's lock is taken for the activation switch.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "api/api.h"
#include "api/remote_store.h"
#include "service/peer_client.h"

namespace korvex {

class RemoteDatabaseLinks final : public RemoteDatabases {
 public:
  // The registry files live in `dataDir`; the activation switches `pool`'s current database.
  RemoteDatabaseLinks(Api& api, const std::string& dataDir);

  std::optional<RemoteDB> Get(std::string_view name) const override;
  bool empty() const override { return store_.empty(); }
  // Every link without its password (listings only describe them).
  std::vector<RemoteDB> All() const override;
  Status remove(std::string_view name) override;
  Result<std::string> activate(const RemoteDB& db) override;
  void proxyToRemote(http::Response& w, http::Request& r, std::string_view param, const RemoteDB& db) override;

  // Registers (or replaces) a link.
  Status set(const RemoteDB& db);
  // The peer's statistics object of the database, as JSON text.
  Result<std::string> info(const RemoteDB& db);

  RemoteStore& store() { return store_; }

 private:
  struct Conn {
    std::mutex mu;
    PeerClient client;
    std::string token;      // guarded by mu
    bool loggedIn = false;  // guarded by mu
    bool dbOpened = false;  // guarded by mu
    RemoteDB boundTo;       // the link the token was obtained for; guarded by mu
  };

  std::shared_ptr<Conn> connFor(const std::string& name);
  // The token of a ready connection, logging in and opening the database first when needed.
  Result<std::string> ensureLoggedIn(Conn& conn, const RemoteDB& db);
  // Forgets the token, logs in and opens the database again.
  Result<std::string> relogin(Conn& conn, const RemoteDB& db);
  Status loginLocked(Conn& conn, const RemoteDB& db);
  Status openRemoteDBLocked(Conn& conn, const RemoteDB& db);

  Api& api_;
  RemoteStore store_;
  std::mutex connMu_;
  std::unordered_map<std::string, std::shared_ptr<Conn>> conns_;  // guarded by connMu_
};

// The request's query with every value of `param` replaced by `value` when its first value is not
// empty, encoded in the standard form encoding (keys sorted, values in their order, spaces as "+").
std::string remoteForwardQuery(std::string_view rawQuery, std::string_view param, std::string_view value);

}  // namespace korvex
