// The catalog text: the JSON that describes every table (schema, root page of its row tree,
// auto-increment counter, indexes) and every sequence of a database. This file turns records
// into that text and back; storing the text in pages is the database's business.
//
// Current form: {"tables":[entry...],"sequences":[...]}, each entry
// {"schema":{...},"root_id":N,"auto_inc":N,"indexes":[...]}; "sequences" is left out when there
// is none and "indexes" when a table has none. Older files hold only a JSON array of entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/schema.h"

namespace korvex {

struct CatalogEntryData {
  TableSchema schema;
  uint32_t rootId = 0;   // root page of the row tree
  uint64_t autoInc = 0;  // the auto-increment counter
  std::vector<IndexMeta> indexes;
};

struct CatalogData {
  std::vector<CatalogEntryData> entries;
  std::vector<SequenceMeta> sequences;
};

// The compact catalog text. Tables are written in ascending byte order of their schema names
// (whatever the order of `entries`), indexes and sequences in the order given. Every field is
// an integer, boolean or text, so this cannot fail.
std::string serializeCatalog(const CatalogData& catalog);

// Reads either form (leading white space allowed; a text starting with "[" is the older form,
// which has no sequences). Members the records do not have are ignored; a null entry of
// "sequences" is skipped. Fails with the JSON reader's syntax error or a type error
// ("json: cannot unmarshal string into field tables.root_id of type uint32").
Result<CatalogData> parseCatalog(std::string_view text);

}  // namespace korvex
