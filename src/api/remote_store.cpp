/*
 * Keeps the registry of remote links in a JsonFileStore. Each password is opened while entries are
 * decoded and sealed again while they are encoded. Each change takes changeMu_, goes through
 * file_.update and then refreshes the atomic count that empty() reads without a lock. Get and All
 * read through file_.read and return copies.
 */
#include "api/remote_store.h"

#include "base/json_read.h"
#include "service/registry_json.h"

namespace korvex {
namespace {

// An absent or null member reads as empty text. Any other non-string kind fails the entry, and
// with it the whole decode.
Result<std::string> remoteStoreText(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* v = findMemberFold(obj, name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return fail(errorf("json: cannot unmarshal {} into field {} of type string", jsonKindName(*v), name));
  return std::string(v->get_string().data(), v->get_string().size());
}

}  // namespace

Result<RemoteStore::Links> RemoteStore::Codec::decode(const boost::json::value& doc) const {
  return decodeRegistry<RemoteDB>(doc, [&](const boost::json::value& entry, const std::string& name) -> Result<RemoteDB> {
    if (!entry.is_object()) return fail(errorf("json: cannot unmarshal {} into a remote database", jsonKindName(entry)));
    const boost::json::object& obj = entry.as_object();
    RemoteDB link;
    KVX_ASSIGN(link.Name, remoteStoreText(obj, "name"));
    KVX_ASSIGN(link.BaseURL, remoteStoreText(obj, "base_url"));
    KVX_ASSIGN(link.RemoteName, remoteStoreText(obj, "remote_name"));
    KVX_ASSIGN(std::string stored, remoteStoreText(obj, "password"));
    // The registry key, not link.Name, is passed to open. A password that does not open fails the
    // whole registry, not just this entry.
    Result<std::string> password = box->open(stored, name);
    if (!password) return fail(wrap("password of " + name, password.error()));
    link.Password = std::move(*password);
    return link;
  });
}

Status RemoteStore::Codec::encode(JsonWriter& w, const Links& links) const {
  return encodeRegistry(w, links, [&](JsonWriter& out, const std::string& name, const RemoteDB& link) -> Status {
    out.beginObject();
    out.key("name");
    out.string(link.Name);
    out.key("base_url");
    out.string(link.BaseURL);
    out.key("remote_name");
    out.string(link.RemoteName);
    // An empty password writes no "password" member; on reading, the absent member gives empty
    // text back.
    if (!link.Password.empty()) {
      // A seal failure aborts the encode, so the update that called it fails.
      KVX_ASSIGN(std::string sealed, box->seal(link.Password, name));
      out.key("password");
      out.string(sealed);
    }
    out.endObject();
    return {};
  });
}

void RemoteStore::recountLocked() {
  // The release store pairs with the acquire load in empty(), so a reader that sees the new count
  // also sees the change behind it.
  count_.store(file_.read([](const Links& links) { return links.size(); }), std::memory_order_release);
}

Status RemoteStore::load() {
  std::lock_guard lock(changeMu_);
  Status loaded = file_.load();
  // The count is refreshed even when load fails, so it matches whatever file_ still holds.
  recountLocked();
  return loaded;
}

void RemoteStore::resetEmpty(bool markLoaded) {
  std::lock_guard lock(changeMu_);
  file_.resetEmpty(markLoaded);
  recountLocked();
}

std::optional<RemoteDB> RemoteStore::Get(std::string_view name) const {
  return file_.read([&](const Links& links) -> std::optional<RemoteDB> {
    auto it = links.find(std::string(name));
    if (it == links.end()) return std::nullopt;
    return it->second;
  });
}

Status RemoteStore::Set(RemoteDB link) {
  std::lock_guard lock(changeMu_);
  Status changed = file_.update([&](Links& links) -> Status {
    std::string key = link.Name;
    // The key is copied from link.Name before link is moved into the map. A link with a name
    // already present replaces the old one.
    links.insert_or_assign(std::move(key), std::move(link));
    return {};
  });
  recountLocked();
  return changed;
}

Status RemoteStore::Delete(std::string_view name) {
  if (!Get(name)) return {};  // nothing to remove: the file is not rewritten
  std::lock_guard lock(changeMu_);
  Status changed = file_.update([&](Links& links) -> Status {
    links.erase(std::string(name));
    return {};
  });
  // The count is refreshed whatever update returned.
  recountLocked();
  return changed;
}

std::vector<RemoteDB> RemoteStore::All() const {
  return file_.read([](const Links& links) {
    std::vector<RemoteDB> out;
    out.reserve(links.size());
    // Order follows the unordered_map, so callers get no fixed order.
    for (const auto& [name, link] : links) out.push_back(link);
    return out;
  });
}

}  // namespace korvex
