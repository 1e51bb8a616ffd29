// Secondary index entries: the entry-level operations of engine/index.h.
#include "engine/index.h"

#include <algorithm>

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/unicode_case.h"
#include "engine/database.h"
#include "engine/index_key.h"
#include "engine/row_codec.h"

namespace korvex {
namespace {

// The entry has no separator between its parts, so a reader gets the row's key text back by
// cutting off the index key's length, as forEachIndexPK does.
std::string indexEntryKey(std::string_view key, std::string_view keyText) {
  std::string entry;
  entry.reserve(key.size() + keyText.size());
  entry.append(key);
  entry.append(keyText);
  return entry;
}

bool indexIsTrueWord(std::string_view t) {
  t = trimWhiteSpace(t);
  // A single character counts as true only for 1, t or T; any other single character, such as 0 or
  // f, is false.
  if (t.size() == 1) return t[0] == '1' || t[0] == 't' || t[0] == 'T';
  return equalFoldAscii(t, "true");
}

}  // namespace

// A multi-column list wins over the single Column, and an index with neither gives no columns.
std::vector<std::string> indexEffectiveColumns(const IndexMeta& meta) {
  if (!meta.Columns.empty()) return meta.Columns;
  if (!meta.Column.empty()) return {meta.Column};
  return {};
}

std::string indexKey(const Table& table, std::span<const std::string> columns, const Row& row) {
  std::string key;
  const std::vector<Column>& schema = table.Schema.Columns;
  for (const std::string& name : columns) {
    auto it = std::find_if(schema.begin(), schema.end(), [&](const Column& c) { return c.Name == name; });
    // A column missing from the schema is looked up with position hint 0 and encoded with an empty
    // type.
    size_t pos = it == schema.end() ? 0 : static_cast<size_t>(it - schema.begin());
    appendIndexField(key, row.get(name, pos), it == schema.end() ? std::string_view() : std::string_view(it->Type));
  }
  return key;
}

std::optional<std::string> indexKeyForRow(const Table& table, std::span<const std::string> columns,
                                          const Row& row) {
  for (const std::string& name : columns) {
    // A row that lacks any indexed column, such as a partial set of changed columns, gets no key
    // at all instead of a key built from absent values.
    if (!row.has(name)) return std::nullopt;
  }
  return indexKey(table, columns, row);
}

bool rowHasNullIn(std::span<const std::string> columns, const Row& row) {
  return std::any_of(columns.begin(), columns.end(), [&](const std::string& name) {
    const Value* v = row.get(name);
    return v == nullptr || v->isNull();
  });
}

Result<std::vector<std::string>> lookupLiveIndexPKs(const Table& table, const IndexHandle& index,
                                                    std::string_view key, size_t limit) {
  KVX_ASSIGN(std::vector<std::string> listed, lookupIndexPKs(*index.Tree, key));
  const std::vector<std::string> columns = indexEffectiveColumns(index.Meta);
  std::vector<std::string> live;
  for (std::string& keyText : listed) {
    KVX_ASSIGN(std::optional<std::string> image, table.btree->FindLarge(keyText));
    if (!image) continue;
    auto row = decodeRow(*image, table.Schema);
    // Entries can outlive their row or its values, so each listed row is read again and kept only
    // if it still exists and its current key equals the searched one.
    if (!row || indexKey(table, columns, *row) != key) continue;
    live.push_back(std::move(keyText));
    // A limit of 0 never equals the size after a push, so it means no limit.
    if (live.size() == limit) break;
  }
  return live;
}

Status checkIndexEntryLength(const BTree& tree, std::string_view key, std::string_view keyText) {
  // The length counts the whole stored entry, which is the index key plus the key text.
  size_t length = key.size() + keyText.size();
  if (length <= kMaxKeyLen) return {};
  Error base = engineError(Code::KeyTooLong);
  return fail(base.wrappedAs(fmt::format(
      "{}: the entry of index {} takes {} bytes (indexed values {}, row key {}), over the limit of {}",
      base.message(), formatQ(tree.Name()), length, key.size(), keyText.size(), kMaxKeyLen)));
}

Status appendToIndex(BTree& tree, std::string_view key, std::string_view keyText) {
  KVX_TRY(checkIndexEntryLength(tree, key, keyText));
  return tree.Insert(indexEntryKey(key, keyText), "");
}

Status removeFromIndex(BTree& tree, std::string_view key, std::string_view keyText) {
  auto removed = tree.Delete(indexEntryKey(key, keyText));
  if (removed) return {};
  // KeyNotFound is not a failure here; the entry may be in the older layout instead.
  if (!removed.error().is(Code::KeyNotFound)) return removed;

  // The older layout: one entry per index key listing its rows' key texts.
  auto old = tree.Get(key);
  if (!old) return old.error().is(Code::KeyNotFound) ? Status() : Status(fail(old.error()));
  std::string kept;
  std::string_view rest = *old;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view part = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // Empty parts and every copy of the removed key text are dropped.
    if (part.empty() || part == keyText) continue;
    if (!kept.empty()) kept += '\n';
    kept.append(part);
  }
  // When no key texts are left, the whole entry goes.
  if (kept.empty()) return tree.Delete(key);
  return tree.Insert(key, kept);
}

// The last byte that is not 0xFF is raised by one and the rest is cut off, so "ab\xFF" becomes
// "ac". An empty key or a key of only 0xFF bytes has no successor.
std::optional<std::string> prefixSuccessor(std::string_view key) {
  size_t i = key.find_last_not_of('\xFF');
  if (i == std::string_view::npos) return std::nullopt;
  std::string next(key.substr(0, i + 1));
  next[i] = static_cast<char>(static_cast<unsigned char>(next[i]) + 1);
  return next;
}

Result<std::vector<std::string>> lookupIndexPKs(BTree& tree, std::string_view key) {
  std::vector<std::string> keyTexts;
  KVX_TRY(forEachIndexPK(tree, key, [&keyTexts](std::string_view keyText) {
    keyTexts.emplace_back(keyText);
    return true;
  }));
  return keyTexts;
}

Status forEachIndexPK(BTree& tree, std::string_view key, const std::function<bool(std::string_view keyText)>& visit) {
  // An entry equal to the bare key is the row whose key text is empty.
  if (auto exact = tree.Get(key); exact) {
    // If the visitor returns false, the scan stops before the tree is scanned.
    if (!visit(std::string_view())) return {};
  } else if (!exact.error().is(Code::KeyNotFound)) {
    return fail(exact.error());
  }
  // Without a successor the scan has no upper bound and runs to the end of the tree.
  std::optional<std::string> upper = prefixSuccessor(key);
  KVX_TRY(tree.scanNodeAfter(tree.RootID(), key, [&](std::string_view k, std::string_view) {
    // Every key at or past the successor no longer starts with the searched key.
    if (upper && k >= *upper) return false;
    // What follows the index key is the row's key text.
    return visit(k.substr(key.size()));
  }));
  return {};
}

// Entries are the index key followed by the row's key text, and the bare index key for a row
// whose key text is empty: any entry that starts with the key holds the value.
Result<bool> indexHasValue(BTree& tree, std::string_view key) { return tree.HasKeyWithPrefix(key); }

Value coerceToType(std::string_view text, std::string_view typeWord) {
  if (typeWord == kTypeInt) return Value(toInt64(Value(text)));
  // An unreadable float text becomes 0.0.
  if (typeWord == kTypeFloat) return Value(parseFloat64Text(trimWhiteSpace(text)).value_or(0.0));
  if (typeWord == kTypeBool) return Value(indexIsTrueWord(text));
  // Any other type word leaves the text unchanged.
  return Value(text);
}

}  // namespace korvex
