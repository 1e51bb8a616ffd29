// Secondary index entries: how a row's index key is formed, and the entry-level operations that
// row writes and reads call on an index tree.
//
// Entry layout (key version 2): the tree key is the index key (the self-delimiting fields of the
// index columns, see index_key.h) followed directly by the row's key text; the value is empty.
// All entries of one index value are therefore contiguous and ordered by key text, and an equality
// lookup is one prefix walk. Older files kept one entry per distinct index key whose value listed
// the key texts separated by line feeds; removal still understands that layout, and the catalog
// load converts such indexes (Catalog::rebuildIndex).
//
// An entry, index key and key text together, must fit the tree's key limit (256 bytes). An entry
// that does not fit is refused with an error rather than left out: a row missing from its index
// would make lookups and unique checks silently wrong.
//
// Callers hold the owning table's lock: for reading around lookups, for writing around changes.
// Nothing here takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/btree.h"
#include "engine/row.h"
#include "engine/schema.h"
#include "engine/table.h"
#include "engine/value.h"

namespace korvex {

// The columns an index covers: its Columns when not empty, else its Column alone when not empty,
// else none (such an index is neither maintained nor used).
std::vector<std::string> indexEffectiveColumns(const IndexMeta& meta);

// The index key of a row over the given columns. Each column takes the type word of the first
// schema column of exactly that name (no such column: the text form); a column the row lacks
// encodes as null. Row writes and index builds alike index a row by this key, so a row lacking a
// column is listed under null, as a row holding null there is.
std::string indexKey(const Table& table, std::span<const std::string> columns, const Row& row);

// The index key when the row carries every given column (a present null counts), else none.
std::optional<std::string> indexKeyForRow(const Table& table, std::span<const std::string> columns,
                                          const Row& row);

// Whether the row holds null, or nothing, in one of the columns. Such a row never clashes in a
// unique index: a null is not equal to another null, so unique checks skip it.
bool rowHasNullIn(std::span<const std::string> columns, const Row& row);

// The key texts of the stored rows that the index lists under `key` and whose stored values still
// give that key, in ascending byte order. An entry can outlive its row's values: files written by
// older versions kept an index over a dropped column, whose entries a column of the same name
// added later would otherwise inherit. Unique checks and constraint look-ups ask this rather
// than trust the entries. The walk stops once `limit` key texts are found.
Result<std::vector<std::string>> lookupLiveIndexPKs(const Table& table, const IndexHandle& index,
                                                    std::string_view key, size_t limit = SIZE_MAX);

// Fails with the key-too-long error naming the index when the entry of `key` and `keyText` would
// not fit the tree's key limit.
Status checkIndexEntryLength(const BTree& tree, std::string_view key, std::string_view keyText);

// Fills an empty tree with the entry of every decodable row of the table (rows whose image does
// not decode cannot be read through any index either). The entries are sorted before the first
// is written, so the tree grows by appends only: its pages end up full instead of about half
// full, and each insert lands on the leaf the one before it wrote. A unique index is refused,
// with nothing written, over rows that share a key; rows with a null in one of the columns share
// nothing.
Status buildIndex(Table& table, std::span<const std::string> columns, bool unique, BTree& tree);

// Adds the entry (index key + key text, empty value). An entry over the key limit fails with the
// key-too-long error naming the index, and nothing is written.
Status appendToIndex(BTree& tree, std::string_view key, std::string_view keyText);

// Removes the row's entry; when there is none, takes the key text out of an older-layout entry
// under the bare index key (deleting that entry once no key text remains). Removing an entry that
// is not there changes nothing. Only page read/write failures are reported.
Status removeFromIndex(BTree& tree, std::string_view key, std::string_view keyText);

// The key texts of every row whose index key equals `key`, in ascending byte order.
Result<std::vector<std::string>> lookupIndexPKs(BTree& tree, std::string_view key);
// The same handed to `visit` one by one until it returns false, for a reader that may need only
// the first few.
Status forEachIndexPK(BTree& tree, std::string_view key, const std::function<bool(std::string_view keyText)>& visit);

// Whether some entry begins with `key`. Null fields are not special: a key whose fields are null
// matches other rows' entries with nulls there.
Result<bool> indexHasValue(BTree& tree, std::string_view key);

// The least byte string above every string that begins with `key`: the key cut after its last
// byte that is not FF, with that byte raised by one. None for an empty key or one made only of FF
// bytes (no string bounds those).
std::optional<std::string> prefixSuccessor(std::string_view key);

// A value of the column's kind read from a text (ordered index reads turn text bounds into keys
// with it): "INT" a trimmed decimal integer, else a float truncated toward zero, else 0; "FLOAT"
// a trimmed float, else 0; "BOOL" true for "true", "1" or "t" (trimmed, any case), else false;
// any other word the text itself, untrimmed.
Value coerceToType(std::string_view text, std::string_view typeWord);

}  // namespace korvex
