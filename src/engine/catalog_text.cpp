/*
 * Converts catalog records to and from JSON text. serializeCatalog sorts the entries by schema
 * name and writes the current object form, leaving out optional members that are empty.
 * parseCatalog looks at the first non-blank character to choose between the older bare array and
 * the current object. It hands tables to catalogReadEntries, which reads each element through
 * catalogReadEntry, and sequences to catalogReadSequences. The readers fill caller-owned records
 * in place, pass a field path for error messages, and stop at the first type error.
 */
#include "engine/catalog_text.h"

#include <algorithm>

#include <boost/json/value.hpp>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "base/text/ascii.h"

namespace korvex {
namespace {

// A null entry keeps the default record. Members other than the five known keys are ignored, so a
// newer text can carry extra fields.
Status catalogReadEntry(const boost::json::value& v, CatalogEntryData& out, std::string_view path) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(jsonTypeError(v, path, "catalogEntry"));
  for (const auto& member : v.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& m = member.value();
    std::string p = jsonFieldPath(path, key);
    if (key == "schema") {
      KVX_TRY(readJson(m, out.schema, p));
    } else if (key == "root_id") {
      KVX_TRY(readJsonField(m, out.rootId, p));
    } else if (key == "auto_inc") {
      KVX_TRY(readJsonField(m, out.autoInc, p));
    } else if (key == "rowid_inc") {
      // A null counter is read like a missing one: rowIdInc stays empty, and the loader then falls
      // back to autoInc for the hidden key.
      if (!m.is_null()) {
        uint64_t n = 0;
        KVX_TRY(readJsonField(m, n, p));
        out.rowIdInc = n;
      }
    } else if (key == "indexes") {
      if (m.is_null()) {
        out.indexes.clear();
      } else if (!m.is_array()) {
        return fail(jsonTypeError(m, p, "[]IndexMeta"));
      } else {
        // The vector is sized first so each index is decoded in place. Every element is read with
        // the same path p, not an element path.
        out.indexes.assign(m.get_array().size(), IndexMeta{});
        for (size_t i = 0; i < out.indexes.size(); ++i) KVX_TRY(readJson(m.get_array()[i], out.indexes[i], p));
      }
    }
  }
  return {};
}

Status catalogReadEntries(const boost::json::value& v, std::vector<CatalogEntryData>& out,
                          std::string_view path) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(jsonTypeError(v, path, "[]catalogEntry"));
  const auto& arr = v.get_array();
  // Entries are default-constructed before reading, so a null element becomes an empty entry
  // rather than being dropped, unlike null sequences.
  out.assign(arr.size(), CatalogEntryData{});
  for (size_t i = 0; i < arr.size(); ++i) KVX_TRY(catalogReadEntry(arr[i], out[i], path));
  return {};
}

Status catalogReadSequences(const boost::json::value& v, std::vector<SequenceMeta>& out,
                            std::string_view path) {
  // Cleared first, so after a failed read `out` holds only the sequences read before the error.
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return fail(jsonTypeError(v, path, "[]*SequenceMeta"));
  for (const auto& e : v.get_array()) {
    if (e.is_null()) continue;  // a null entry names no sequence
    SequenceMeta s;
    KVX_TRY(readJson(e, s, path));
    out.push_back(std::move(s));
  }
  return {};
}

}  // namespace

std::string serializeCatalog(const CatalogData& catalog) {
  std::vector<const CatalogEntryData*> order;
  order.reserve(catalog.entries.size());
  for (const auto& e : catalog.entries) order.push_back(&e);
  // Pointers are sorted, not copies. The sort is stable, so entries with equal names keep their
  // given order. std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::stable_sort(order.begin(), order.end(), [](const CatalogEntryData* a, const CatalogEntryData* b) {
    return a->schema.Name < b->schema.Name;  // unsigned byte order
  });

  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("tables");
  w.beginArray();
  for (const CatalogEntryData* e : order) {
    w.beginObject();
    w.key("schema");
    writeJson(w, e->schema);
    w.key("root_id");
    w.uint64(e->rootId);
    w.key("auto_inc");
    w.uint64(e->autoInc);
    if (e->rowIdInc) {
      w.key("rowid_inc");
      w.uint64(*e->rowIdInc);
    }
    if (!e->indexes.empty()) {
      w.key("indexes");
      w.beginArray();
      for (const auto& m : e->indexes) writeJson(w, m);
      w.endArray();
    }
    w.endObject();
  }
  w.endArray();
  if (!catalog.sequences.empty()) {
    w.key("sequences");
    w.beginArray();
    for (const auto& s : catalog.sequences) writeJson(w, s);
    w.endArray();
  }
  w.endObject();
  return out;
}

Result<CatalogData> parseCatalog(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlankOrNewline(text[i])) ++i;
  // The form is chosen from the raw text before parsing: "  [{...}]" is the older form, while
  // "{...}" or "null" takes the object path.
  const bool olderForm = i < text.size() && text[i] == '[';

  KVX_ASSIGN(boost::json::value root, parseJson(text));
  CatalogData out;
  if (olderForm) {
    KVX_TRY(catalogReadEntries(root, out.entries, ""));
    return out;
  }
  // A text that is only null gives an empty catalog.
  if (root.is_null()) return out;
  if (!root.is_object()) return fail(jsonTypeError(root, "", "catalogFile"));
  for (const auto& member : root.get_object()) {
    std::string_view key(member.key().data(), member.key().size());
    if (key == "tables") {
      KVX_TRY(catalogReadEntries(member.value(), out.entries, "tables"));
    } else if (key == "sequences") {
      KVX_TRY(catalogReadSequences(member.value(), out.sequences, "sequences"));
    }
  }
  return out;
}

}  // namespace korvex
