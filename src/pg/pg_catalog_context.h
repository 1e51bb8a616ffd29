// What the catalog shows beyond the one database a statement runs in: the server's roles and the
// databases the connected user may reach. The catalog lives below the service layer, so the
// connection that runs a statement (the wire server, the query endpoint) fills this plain record
// and makes it current for the statement's thread while the statement runs.
#pragma once

#include <string>
#include <vector>

namespace korvex {

struct PgRoleInfo {
  std::string name;
  bool superuser = false;  // an administrator
  bool canLogin = true;    // false for a locked or disabled account
};

struct PgCatalogContext {
  std::vector<PgRoleInfo> roles;       // every account of the server, in any order
  std::vector<std::string> databases;  // the databases the connected user may reach, in any order
};

// Makes a context current on this thread for its lifetime; the previous one (if any) comes back
// when it ends. The record must outlive the scope.
class ScopedPgCatalogContext {
 public:
  explicit ScopedPgCatalogContext(const PgCatalogContext& context);
  ~ScopedPgCatalogContext();
  ScopedPgCatalogContext(const ScopedPgCatalogContext&) = delete;
  ScopedPgCatalogContext& operator=(const ScopedPgCatalogContext&) = delete;

 private:
  const PgCatalogContext* previous_;
};

// The context current on this thread, or null outside a connection's statement.
const PgCatalogContext* currentPgCatalogContext();

}  // namespace korvex
