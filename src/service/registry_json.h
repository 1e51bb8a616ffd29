// The registry files of databases reached by name (linked files, remote peers):
// {"databases": {"<local name>": <entry>, ...}}, names written in byte order. The file's keys match
// without regard to case when read; a null document, a missing or null "databases" and null
// entries are empty.
#pragma once

#include <string>
#include <unordered_map>

#include <boost/json.hpp>

#include "base/error.h"
#include "base/json_read.h"
#include "base/json_writer.h"

namespace korvex {

// `decodeEntry(const boost::json::value&, const std::string& name) -> Result<Entry>`.
template <class Entry, class DecodeEntry>
Result<std::unordered_map<std::string, Entry>> decodeRegistry(const boost::json::value& doc, DecodeEntry&& decodeEntry) {
  std::unordered_map<std::string, Entry> out;
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(errorf("json: cannot unmarshal {} into the registry", jsonKindName(doc)));
  const boost::json::value* databases = findMemberFold(doc.as_object(), "databases");
  if (databases == nullptr || databases->is_null()) return out;
  if (!databases->is_object()) {
    return fail(errorf("json: cannot unmarshal {} into field databases", jsonKindName(*databases)));
  }
  for (const auto& member : databases->as_object()) {
    if (member.value().is_null()) continue;
    std::string name(member.key().data(), member.key().size());
    KVX_ASSIGN(Entry entry, decodeEntry(member.value(), name));
    out.insert_or_assign(std::move(name), std::move(entry));
  }
  return out;
}

// `encodeEntry(JsonWriter&, const std::string& name, const Entry&) -> Status`.
template <class Entry, class EncodeEntry>
Status encodeRegistry(JsonWriter& w, const std::unordered_map<std::string, Entry>& byName, EncodeEntry&& encodeEntry) {
  w.beginObject();
  w.key("databases");
  w.beginObject();
  for (const auto* entry : entriesByKey(byName)) {
    w.key(entry->first);
    KVX_TRY(encodeEntry(w, entry->first, entry->second));
  }
  w.endObject();
  w.endObject();
  return {};
}

}  // namespace korvex
