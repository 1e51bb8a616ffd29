// The catalog text: the JSON that describes every table (schema, root page of its row tree,
// auto-increment counter, indexes) and every sequence of a database. This file turns records
// into that text and back; storing the text in pages is the database's business.
//
// Current form: {"tables":[entry...],"sequences":[...]}, each entry
// {"schema":{...},"root_id":N,"auto_inc":N,"rowid_inc":N,"indexes":[...]}; "sequences" is left
// out when there is none, "indexes" when a table has none, and "rowid_inc" when the entry has no
// counter of the hidden key column. Older files hold only a JSON array of entries, and files
// written before the hidden key had a counter of its own have no "rowid_inc".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/schema.h"

namespace korvex {

struct CatalogEntryData {
  TableSchema schema;
  uint32_t rootId = 0;   // root page of the row tree
  uint64_t autoInc = 0;  // the auto-increment counter of the table's own columns
  std::vector<IndexMeta> indexes;
  // The counter of the hidden key column, for tables that have one; none in older files, whose
  // hidden key drew from `autoInc`.
  std::optional<uint64_t> rowIdInc;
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
