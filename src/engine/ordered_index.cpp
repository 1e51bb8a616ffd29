// Reads in the order of a secondary index: a single-column index between optional bounds, and
// the entries of a composite index whose first column equals one value, in the order of its
// second. Both stop as soon as the page is full.
//
// Neither read can show pre-images (the index lists stored rows only), so both refuse while any
// transaction change applies to the table and the caller reads another way.
#include <algorithm>

#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/index.h"
#include "engine/index_key.h"
#include "engine/reads.h"
#include "engine/row_codec.h"
#include "storage/btree_seek.h"

namespace korvex {
namespace {

// The length of the index field that starts at `p`, by the rules the key encoding implies: an
// empty rest is an empty field, 00 is a null, INT and FLOAT take 9 bytes and BOOL 2, any other
// type is text up to and including its 00 00 terminator (00 followed by another byte is an
// escaped pair), or up to the end when the terminator is missing. Never reaches past the entry.
size_t orderedFieldLength(std::string_view entry, size_t p, std::string_view type) {
  if (p >= entry.size()) return 0;
  const size_t rest = entry.size() - p;
  if (entry[p] == '\0') return 1;
  if (type == kTypeInt || type == kTypeFloat) return std::min<size_t>(9, rest);
  if (type == kTypeBool) return std::min<size_t>(2, rest);
  size_t i = p + 1;
  while (i + 1 < entry.size()) {
    if (entry[i] != '\0') {
      ++i;
    } else if (entry[i + 1] != '\0') {
      i += 2;
    } else {
      return i + 2 - p;
    }
  }
  return rest;
}

// The declared type of the schema column named exactly `name`; empty (the text form) when none.
std::string orderedColumnType(const TableSchema& schema, std::string_view name) {
  for (const Column& c : schema.Columns) {
    if (c.Name == name) return c.Type;
  }
  return {};
}

// A bound text as an index field of the column's type, comparable bytewise with stored fields.
std::string orderedBoundField(std::string_view text, std::string_view type) {
  return encodeIndexField(coerceToType(text, type), type);
}

// A key strictly below every entry that is not below `key`, and above every shorter-than-limit
// entry that is, to start an ascending walk at `key` with a walk over the keys strictly after a
// bound. Merely dropping the last byte would be below `key` too, but a nine-byte number without
// its last byte is below up to 255 other values, whose entries the walk would then pass over.
std::string orderedSeekBelow(std::string_view key) {
  if (key.empty()) return {};
  std::string below(key.substr(0, key.size() - 1));
  const auto last = static_cast<unsigned char>(key.back());
  // Nothing lies between a text and that text followed by a 00 byte.
  if (last == 0) return below;
  below.push_back(static_cast<char>(last - 1));
  below.append(kMaxKeyLen, '\xff');
  return below;
}

// Whether the row still holds the values its index entry lists it under: an entry can outlive
// its row's values (see lookupLiveIndexPKs), and would then put the row out of order or range.
bool orderedEntryIsLive(const Table& table, std::span<const std::string> columns, std::string_view indexKeyPart,
                        const Row& row) {
  return indexKey(table, columns, row) == indexKeyPart;
}

}  // namespace

Result<Database::ServedRows> Database::SelectByIndexOrdered(std::string_view tableName, std::string_view column,
                                                            const Row& filter, const std::optional<IndexBound>& lower,
                                                            const std::optional<IndexBound>& upper, bool descending,
                                                            int64_t limit, int64_t offset) {
  ServedRows out;
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;
  // No view: an open transaction that changed this table refuses even its owner.
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, nullptr));
  if (overlay) return out;

  IndexHandle* index = nullptr;
  for (const auto& [regKey, handle] : table.indexes) {
    std::vector<std::string> columns = indexEffectiveColumns(handle->Meta);
    if (columns.size() == 1 && columns[0] == column) {
      index = handle.get();
      break;
    }
  }
  if (index == nullptr) return out;

  const std::vector<std::string> indexColumns{std::string(column)};
  const std::string type = orderedColumnType(table.Schema, column);
  std::optional<std::string> lowerField;
  std::optional<std::string> upperField;
  if (lower) lowerField = orderedBoundField(lower->Value, type);
  if (upper) upperField = orderedBoundField(upper->Value, type);

  const RowFilter matcher(filter);
  // The rows an index walk lists lie anywhere in the table: one seeker shares what their
  // descents have in common.
  BTreeSeeker rows(*table.btree);
  int64_t skipped = 0;
  std::optional<Error> failed;  // a row that could not be read ends the walk with its error
  auto visit = [&](std::string_view entry, std::string_view) {
    size_t length = orderedFieldLength(entry, 0, type);
    std::string_view field = entry.substr(0, length);
    if (lowerField) {
      int c = field.compare(*lowerField);
      if (c < 0 || (c == 0 && !lower->Inclusive)) return !descending;
    }
    if (upperField) {
      int c = field.compare(*upperField);
      if (c > 0 || (c == 0 && !upper->Inclusive)) return descending;
    }
    auto image = rows.findLarge(entry.substr(length));
    if (!image) {
      failed = image.error();
      return false;
    }
    if (!*image || !matcher.mayMatchImage(**image)) return true;
    auto row = decodeRow(**image, table.Schema);
    if (!row || !matcher.matches(*row) || !orderedEntryIsLive(table, indexColumns, field, *row)) return true;
    if (skipped < offset) {
      ++skipped;
      return true;
    }
    out.Rows.push_back(std::move(*row));
    return !(limit > 0 && out.Rows.size() >= static_cast<uint64_t>(limit));
  };

  // Start at the near end of the range rather than at the first entry: the entries passed over
  // would all fail the bound test anyway.
  BTree& tree = *index->Tree;
  if (!descending) {
    if (lowerField) {
      KVX_TRY(tree.scanNodeAfter(tree.RootID(), orderedSeekBelow(*lowerField), visit));
    } else {
      KVX_TRY(tree.scanNode(tree.RootID(), visit));
    }
  } else {
    std::optional<std::string> above = upperField ? prefixSuccessor(*upperField) : std::nullopt;
    if (above) {
      KVX_TRY(tree.scanNodeDescBelow(tree.RootID(), *above, visit));
    } else {
      KVX_TRY(tree.scanNodeDesc(tree.RootID(), visit));
    }
  }
  if (failed) return fail(*failed);
  out.Ok = true;
  return out;
}

Result<Database::ServedRows> Database::SelectByPrefixOrdered(std::string_view tableName, std::string_view firstColumn,
                                                             std::string_view value, std::string_view secondColumn,
                                                             bool descending, int64_t limit, int64_t offset) {
  ServedRows out;
  KVX_ASSIGN(ReadableTable held, catalog_.lockTableForRead(tableName));
  Table& table = *held.table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, transactions_.overlayFor(table.Schema.Name, nullptr));
  if (overlay) return out;

  IndexHandle* index = nullptr;
  std::vector<std::string> columns;
  for (const auto& [regKey, handle] : table.indexes) {
    columns = indexEffectiveColumns(handle->Meta);
    if (columns.size() >= 2 && columns[0] == firstColumn && columns[1] == secondColumn) {
      index = handle.get();
      break;
    }
  }
  if (index == nullptr) return out;

  std::vector<std::string> types;
  for (const std::string& c : columns) types.push_back(orderedColumnType(table.Schema, c));
  // Fields delimit themselves, so the entries whose first field equals the value are exactly
  // those in [prefix, successor of prefix).
  const std::string prefix = orderedBoundField(value, types[0]);
  const std::optional<std::string> limitKey = prefixSuccessor(prefix);

  BTreeSeeker rows(*table.btree);
  int64_t skipped = 0;
  std::optional<Error> failed;  // a row that could not be read ends the walk with its error
  auto visit = [&](std::string_view entry, std::string_view) {
    if (entry < std::string_view(prefix)) return !descending;
    if (limitKey && entry >= std::string_view(*limitKey)) return descending;
    size_t p = 0;
    for (const std::string& type : types) {
      if (p >= entry.size()) break;
      p += orderedFieldLength(entry, p, type);
    }
    auto image = rows.findLarge(entry.substr(p));
    if (!image) {
      failed = image.error();
      return false;
    }
    if (!*image) return true;
    auto row = decodeRow(**image, table.Schema);
    if (!row || !orderedEntryIsLive(table, columns, entry.substr(0, p), *row)) return true;
    if (skipped < offset) {
      ++skipped;
      return true;
    }
    out.Rows.push_back(std::move(*row));
    return !(limit > 0 && out.Rows.size() >= static_cast<uint64_t>(limit));
  };

  BTree& tree = *index->Tree;
  if (!descending) {
    KVX_TRY(tree.scanNodeAfter(tree.RootID(), orderedSeekBelow(prefix), visit));
  } else if (limitKey) {
    KVX_TRY(tree.scanNodeDescBelow(tree.RootID(), *limitKey, visit));
  } else {
    KVX_TRY(tree.scanNodeDesc(tree.RootID(), visit));
  }
  if (failed) return fail(*failed);
  out.Ok = true;
  return out;
}

}  // namespace korvex
