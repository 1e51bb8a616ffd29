// The registry of remote databases: remote_dbs.json in the data directory, a map from local name
// to link {"name", "base_url", "remote_name", "password"}, rewritten whole on every change. A change
// is made in memory only once the file holds it.
//
// Passwords are kept sealed in the file (service/secret_box.h; the key file "secrets.key" lies
// beside it) and plain in memory, where only the login to the peer reads them. A plain password
// in an older file still loads and is sealed by the next save.
//
// Locks: `mu_` guards the map; the file is written under it.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/api.h"
#include "service/secret_box.h"
#include "service/store_load.h"

namespace korvex {

class RemoteStore final : public DataStore {
 public:
  // The registry file and the key file of its passwords.
  RemoteStore(std::string path, std::string keyPath) : path_(std::move(path)), box_(std::move(keyPath)) {}

  const std::string& path() const override { return path_; }
  // A missing file is an empty registry. Errors: "read remote_dbs.json: <cause>", "parse
  // remote_dbs.json: <cause>" (a sealed password that does not open is one); the registry is then
  // left as it was.
  Status load() override;
  void resetEmpty(bool markLoaded) override;

  std::optional<RemoteDB> Get(std::string_view name) const;
  // Inserts or replaces the link under its name.
  Status Set(RemoteDB link);
  // An absent name is no error and writes nothing.
  Status Delete(std::string_view name);
  std::vector<RemoteDB> All() const;

 private:
  Status saveLocked(std::unordered_map<std::string, RemoteDB> next);

  const std::string path_;
  SecretBox box_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, RemoteDB> byName_;  // guarded by mu_
  bool loaded_ = false;                               // guarded by mu_
};

}  // namespace korvex
