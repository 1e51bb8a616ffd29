// Databases linked by path: files outside the data directory registered under a local name
// (external_dbs.json in the data directory). The pool opens a linked name from its path.
//
// The file is {"databases": {"<local name>": "<absolute path>", ...}} (service/registry_json.h),
// kept by a JsonFileStore: rewritten whole on every change, and a change is made in memory only
// once the file holds it, so the two never disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "service/json_store.h"
#include "service/link_roots.h"
#include "service/store_load.h"

namespace korvex {

class LinkedDatabases final : public DataStore {
 public:
  // `path`: the registry's file; `roots`: the folders files may be linked from.
  LinkedDatabases(std::string path, std::vector<std::string> roots)
      : file_(std::move(path)), roots_(std::move(roots)) {}
  LinkedDatabases(const LinkedDatabases&) = delete;
  LinkedDatabases& operator=(const LinkedDatabases&) = delete;

  const std::string& path() const override { return file_.path(); }
  // A missing file is an empty registry. Errors: "read external_dbs.json: <cause>", "parse
  // external_dbs.json: <cause>"; the registry is then left as it was.
  Status load() override { return file_.load(); }
  void resetEmpty(bool markLoaded) override { file_.resetEmpty(markLoaded); }

  // The linked file of a pool key (exact match), or none.
  std::optional<std::string> Get(std::string_view name) const;
  // Links `name` to `path`; linking it again to the same path is no error. A name linked to
  // another path is refused with "имя \"x\" уже связано с другим путём: <path>" and kept.
  Status Set(std::string_view name, std::string_view path);
  // Unlinks a name; an absent name is no error and writes nothing.
  Status Delete(std::string_view name);
  std::unordered_map<std::string, std::string> All() const;

  // The file the pool opens for a pool key: nullopt when the name is not linked (the data
  // directory's file), the linked path while it still lies inside the link roots, else an error —
  // a link that an operator's later change of the roots (or a swapped folder) left outside them
  // must not open.
  Result<std::optional<std::string>> fileOf(const std::string& key) const;

  const LinkRoots& roots() const { return roots_; }

 private:
  using Links = std::unordered_map<std::string, std::string>;  // local name -> linked path
  struct Codec {
    Result<Links> decode(const boost::json::value& doc) const;
    Status encode(JsonWriter& w, const Links& links) const;
  };

  JsonFileStore<Links, Codec> file_;
  const LinkRoots roots_;
};

}  // namespace korvex
