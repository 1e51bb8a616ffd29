/*
 * Keeps the name-to-path registry in a JsonFileStore whose codec turns each registry entry into a
 * plain string. Get, Set, Delete and All go through the store's read and update. fileOf turns a
 * stored path into a real path and checks it against the link roots each time it is asked.
 */
#include "service/linked_databases.h"

#include "base/text/quote.h"
#include "service/registry_json.h"

namespace korvex {

Result<LinkedDatabases::Links> LinkedDatabases::Codec::decode(const boost::json::value& doc) const {
  return decodeRegistry<std::string>(doc, [](const boost::json::value& entry, const std::string&) -> Result<std::string> {
    // Each entry must be a JSON string; a number or an object fails the whole load, and the error
    // names its kind.
    if (!entry.is_string()) return fail(errorf("json: cannot unmarshal {} into a linked path", jsonKindName(entry)));
    return std::string(entry.get_string().data(), entry.get_string().size());
  });
}

Status LinkedDatabases::Codec::encode(JsonWriter& w, const Links& links) const {
  return encodeRegistry(w, links, [](JsonWriter& out, const std::string&, const std::string& path) -> Status {
    out.string(path);
    return {};
  });
}

std::optional<std::string> LinkedDatabases::Get(std::string_view name) const {
  return file_.read([&](const Links& links) -> std::optional<std::string> {
    auto it = links.find(std::string(name));
    if (it == links.end()) return std::nullopt;
    return it->second;
  });
}

Status LinkedDatabases::Set(std::string_view name, std::string_view path) {
  return file_.update([&](Links& links) -> Status {
    // try_emplace never overwrites, so an existing name keeps its path; the failure returned below
    // makes update drop the copy without writing the file.
    auto [it, added] = links.try_emplace(std::string(name), path);
    if (!added && it->second != path) {
      return fail(Error("имя " + formatQ(name) + " уже связано с другим путём: " + it->second));
    }
    return {};
  });
}

Status LinkedDatabases::Delete(std::string_view name) {
  if (!Get(name)) return {};  // nothing to unlink: the file is not rewritten
  return file_.update([&](Links& links) -> Status {
    links.erase(std::string(name));
    return {};
  });
}

std::unordered_map<std::string, std::string> LinkedDatabases::All() const {
  return file_.read([](const Links& links) { return links; });
}

Result<std::optional<std::string>> LinkedDatabases::fileOf(const std::string& key) const {
  std::optional<std::string> path = Get(key);
  if (!path) return std::nullopt;
  // A linked file that has since vanished is an error here, not nullopt, because resolve fails on
  // a missing path.
  Result<std::string> real = LinkRoots::resolve(*path);
  if (!real) return fail(real.error());
  if (!roots_.contains(*real)) {
    return fail(Error("база " + formatQ(key) + " связана с файлом " + *path + ": " + std::string(kOutsideLinkRoots)));
  }
  // The resolved real path is returned, not the stored one, so the caller gets the very path that
  // was checked against the roots.
  return std::optional<std::string>(*real);
}

}  // namespace korvex
