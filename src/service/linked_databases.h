// Databases linked by path: files outside the data directory registered under a local name
// (external_dbs.json in the data directory). The pool opens a linked name from its path.
//
// Locks: `mu_` guards the map; the file is written under it.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace korvex {

class LinkedDatabases {
 public:
  explicit LinkedDatabases(std::string path) : path_(std::move(path)) {}
  LinkedDatabases(const LinkedDatabases&) = delete;
  LinkedDatabases& operator=(const LinkedDatabases&) = delete;

  Status load();
  // The linked file of a pool key (exact match), or none.
  std::optional<std::string> Get(std::string_view name) const;
  Status Set(std::string_view name, std::string_view path);
  Status Delete(std::string_view name);
  std::unordered_map<std::string, std::string> All() const;

 private:
  const std::string path_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::string> byName_;  // guarded by mu_
};

}  // namespace korvex
