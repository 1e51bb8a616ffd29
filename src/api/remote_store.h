// The registry of remote databases: remote_dbs.json in the data directory, a map from local name
// to link {"name", "base_url", "remote_name", "password"} (service/registry_json.h), kept by a
// JsonFileStore: rewritten whole on every change, and a change is made in memory only once the
// file holds it.
//
// Passwords are kept sealed in the file (service/secret_box.h; the key file "secrets.key" lies
// beside it) and plain in memory, where only the login to the peer reads them. A plain password
// in an older file still loads and is sealed by the next save.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/api.h"
#include "service/json_store.h"
#include "service/secret_box.h"
#include "service/store_load.h"

namespace korvex {

class RemoteStore final : public DataStore {
 public:
  // The registry file and the key file of its passwords.
  RemoteStore(std::string path, std::string keyPath) : box_(std::move(keyPath)), file_(std::move(path), Codec{&box_}) {}

  const std::string& path() const override { return file_.path(); }
  // A missing file is an empty registry. Errors: "read remote_dbs.json: <cause>", "parse
  // remote_dbs.json: <cause>" (a sealed password that does not open is one); the registry is then
  // left as it was.
  Status load() override;
  void resetEmpty(bool markLoaded) override;

  // Whether no link is registered: asked on every request, so read without the store's lock.
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }
  std::optional<RemoteDB> Get(std::string_view name) const;
  // Inserts or replaces the link under its name.
  Status Set(RemoteDB link);
  // An absent name is no error and writes nothing.
  Status Delete(std::string_view name);
  std::vector<RemoteDB> All() const;

 private:
  using Links = std::unordered_map<std::string, RemoteDB>;  // by local name
  // Passwords are opened when the file is read and sealed when it is written.
  struct Codec {
    SecretBox* box;
    Result<Links> decode(const boost::json::value& doc) const;
    Status encode(JsonWriter& w, const Links& links) const;
  };

  // Stores the number of links, under changeMu_: changes and their counts so come in one order,
  // and a count stored late never hides a link.
  void recountLocked();

  SecretBox box_;
  JsonFileStore<Links, Codec> file_;
  std::mutex changeMu_;  // serialises the changes of file_ with their counts
  std::atomic<size_t> count_{0};
};

}  // namespace korvex
