#include "api/remote_store.h"

#include <mutex>

#include <boost/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/state_file.h"
#include "base/text/ascii.h"

namespace korvex {
namespace {

Result<std::string> remoteStoreText(const boost::json::object& obj, std::string_view name) {
  const boost::json::value* v = findMemberFold(obj, name);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return fail(errorf("json: cannot unmarshal {} into field {} of type string", jsonKindName(*v), name));
  return std::string(v->get_string().data(), v->get_string().size());
}

}  // namespace

Status RemoteStore::load() {
  Result<std::optional<std::string>> text = readFileIfExists(path_);
  if (!text) return fail(wrap("read remote_dbs.json", text.error()));
  std::unordered_map<std::string, RemoteDB> next;
  if (*text) {
    auto decode = [&]() -> Status {
      KVX_ASSIGN(boost::json::value doc, parseJson(**text));
      if (doc.is_null()) return {};
      if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the registry", jsonKindName(doc)));
      const boost::json::value* databases = findMemberFold(doc.as_object(), "databases");
      if (databases == nullptr || databases->is_null()) return {};
      if (!databases->is_object()) {
        return fail(errorf("json: cannot unmarshal {} into field databases", jsonKindName(*databases)));
      }
      for (const auto& member : databases->as_object()) {
        if (member.value().is_null()) continue;
        if (!member.value().is_object()) {
          return fail(errorf("json: cannot unmarshal {} into a remote database", jsonKindName(member.value())));
        }
        const boost::json::object& obj = member.value().as_object();
        RemoteDB link;
        KVX_ASSIGN(link.Name, remoteStoreText(obj, "name"));
        KVX_ASSIGN(link.BaseURL, remoteStoreText(obj, "base_url"));
        KVX_ASSIGN(link.RemoteName, remoteStoreText(obj, "remote_name"));
        KVX_ASSIGN(std::string stored, remoteStoreText(obj, "password"));
        std::string key(member.key().data(), member.key().size());
        Result<std::string> password = box_.open(stored, key);
        if (!password) return fail(wrap("password of " + key, password.error()));
        link.Password = std::move(*password);
        next.insert_or_assign(std::move(key), std::move(link));
      }
      return {};
    };
    if (Status decoded = decode(); !decoded) return fail(wrap("parse remote_dbs.json", decoded.error()));
  }
  std::unique_lock lock(mu_);
  byName_ = std::move(next);
  loaded_ = true;
  return {};
}

void RemoteStore::resetEmpty(bool markLoaded) {
  std::unique_lock lock(mu_);
  byName_.clear();
  loaded_ = markLoaded;
}

std::optional<RemoteDB> RemoteStore::Get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

Status RemoteStore::Set(RemoteDB link) {
  std::unique_lock lock(mu_);
  auto next = byName_;
  std::string key = link.Name;
  next.insert_or_assign(std::move(key), std::move(link));
  return saveLocked(std::move(next));
}

Status RemoteStore::Delete(std::string_view name) {
  std::unique_lock lock(mu_);
  if (!byName_.contains(std::string(name))) return {};
  auto next = byName_;
  next.erase(std::string(name));
  return saveLocked(std::move(next));
}

std::vector<RemoteDB> RemoteStore::All() const {
  std::shared_lock lock(mu_);
  std::vector<RemoteDB> out;
  out.reserve(byName_.size());
  for (const auto& [name, link] : byName_) out.push_back(link);
  return out;
}

Status RemoteStore::saveLocked(std::unordered_map<std::string, RemoteDB> next) {
  if (!loaded_) return fail(Error("store " + path_ + " was not loaded; refusing to overwrite it"));
  std::string text;
  JsonWriter w(text, JsonStyle{.indent = true});
  w.beginObject();
  w.key("databases");
  w.beginObject();
  for (const auto* entry : entriesByKey(next)) {
    const RemoteDB& link = entry->second;
    w.key(entry->first);
    w.beginObject();
    w.key("name");
    w.string(link.Name);
    w.key("base_url");
    w.string(link.BaseURL);
    w.key("remote_name");
    w.string(link.RemoteName);
    if (!link.Password.empty()) {
      KVX_ASSIGN(std::string sealed, box_.seal(link.Password, entry->first));
      w.key("password");
      w.string(sealed);
    }
    w.endObject();
  }
  w.endObject();
  w.endObject();
  KVX_TRY(w.status());
  if (Status written = writeStateFile(path_, text); !written) return written;
  byName_ = std::move(next);
  return {};
}

}  // namespace korvex
