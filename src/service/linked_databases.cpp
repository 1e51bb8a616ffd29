#include "service/linked_databases.h"

#include <mutex>

#include <boost/json.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/state_file.h"
#include "base/text/ascii.h"
#include "base/text/quote.h"

namespace korvex {
namespace {

// The "databases" object of the file, its key matched without regard to case; null when absent.
Result<std::unordered_map<std::string, std::string>> decodeLinkedFile(std::string_view text) {
  KVX_ASSIGN(boost::json::value doc, parseJson(text));
  std::unordered_map<std::string, std::string> out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the registry", jsonKindName(doc)));
  const boost::json::value* databases = findMemberFold(doc.as_object(), "databases");
  if (databases == nullptr || databases->is_null()) return out;
  if (!databases->is_object()) {
    return fail(errorf("json: cannot unmarshal {} into field databases", jsonKindName(*databases)));
  }
  for (const auto& member : databases->as_object()) {
    if (member.value().is_null()) continue;
    if (!member.value().is_string()) {
      return fail(errorf("json: cannot unmarshal {} into a linked path", jsonKindName(member.value())));
    }
    const auto& path = member.value().get_string();
    out.emplace(std::string(member.key().data(), member.key().size()), std::string(path.data(), path.size()));
  }
  return out;
}

}  // namespace

Status LinkedDatabases::load() {
  Result<std::optional<std::string>> text = readFileIfExists(path_);
  if (!text) return fail(wrap("read external_dbs.json", text.error()));
  std::unordered_map<std::string, std::string> next;
  if (*text) {
    auto decoded = decodeLinkedFile(**text);
    if (!decoded) return fail(wrap("parse external_dbs.json", decoded.error()));
    next = std::move(*decoded);
  }
  std::unique_lock lock(mu_);
  byName_ = std::move(next);
  loaded_ = true;
  return {};
}

void LinkedDatabases::resetEmpty(bool markLoaded) {
  std::unique_lock lock(mu_);
  byName_.clear();
  loaded_ = markLoaded;
}

std::optional<std::string> LinkedDatabases::Get(std::string_view name) const {
  std::shared_lock lock(mu_);
  auto it = byName_.find(std::string(name));
  if (it == byName_.end()) return std::nullopt;
  return it->second;
}

Status LinkedDatabases::Set(std::string_view name, std::string_view path) {
  std::unique_lock lock(mu_);
  if (auto it = byName_.find(std::string(name)); it != byName_.end() && it->second != path) {
    return fail(Error("имя " + formatQ(name) + " уже связано с другим путём: " + it->second));
  }
  auto next = byName_;
  next[std::string(name)] = std::string(path);
  return saveLocked(std::move(next));
}

Status LinkedDatabases::Delete(std::string_view name) {
  std::unique_lock lock(mu_);
  if (!byName_.contains(std::string(name))) return {};
  auto next = byName_;
  next.erase(std::string(name));
  return saveLocked(std::move(next));
}

std::unordered_map<std::string, std::string> LinkedDatabases::All() const {
  std::shared_lock lock(mu_);
  return byName_;
}

Result<std::optional<std::string>> LinkedDatabases::fileOf(const std::string& key) const {
  std::optional<std::string> path = Get(key);
  if (!path) return std::nullopt;
  Result<std::string> real = LinkRoots::resolve(*path);
  if (!real) return fail(real.error());
  if (!roots_.contains(*real)) {
    return fail(Error("база " + formatQ(key) + " связана с файлом " + *path + ": " + std::string(kOutsideLinkRoots)));
  }
  return std::optional<std::string>(*real);
}

Status LinkedDatabases::saveLocked(std::unordered_map<std::string, std::string> next) {
  if (!loaded_) return fail(Error("store " + path_ + " was not loaded; refusing to overwrite it"));
  std::string text;
  JsonWriter w(text, JsonStyle{.indent = true});
  w.beginObject();
  w.key("databases");
  w.beginObject();
  for (const auto* entry : entriesByKey(next)) {
    w.key(entry->first);
    w.string(entry->second);
  }
  w.endObject();
  w.endObject();
  if (Status written = writeStateFile(path_, text); !written) return written;
  byName_ = std::move(next);
  return {};
}

}  // namespace korvex
