// Building a whole index tree from the rows of a table.
//
// Entries arrive in the order of the table's keys, which is not the order of the index keys:
// inserted as they come, each would land in the middle of some leaf, and leaves split in the
// middle end up about half full. Collected and sorted first, they are written as a run of
// appends that leave every leaf full.
#include <algorithm>
#include <vector>

#include <fmt/ranges.h>

#include "engine/index.h"
#include "engine/row_codec.h"

namespace korvex {

namespace {

// The entries of the index being built: their bytes (index key, then row key text) one after
// another in one buffer, and where each lies, so that a million entries cost a million small
// records rather than a million strings.
class IndexEntryRun {
 public:
  void add(std::string_view key, std::string_view keyText, bool checksUnique) {
    places_.push_back(Place{bytes_.size(), uint32_t(key.size()), uint32_t(key.size() + keyText.size()), checksUnique});
    bytes_.append(key);
    bytes_.append(keyText);
  }

  void sort() {
    std::sort(places_.begin(), places_.end(), [&](const Place& a, const Place& b) { return entry(a) < entry(b); });
  }

  // Whether two entries that both take part in unique checks share an index key. Index keys
  // delimit themselves, so entries of one key lie next to each other once sorted.
  bool hasSharedKey() const {
    for (size_t i = 1; i < places_.size(); ++i) {
      const Place& a = places_[i - 1];
      const Place& b = places_[i];
      if (a.checksUnique && b.checksUnique && key(a) == key(b)) return true;
    }
    return false;
  }

  Status insertInto(BTree& tree) const {
    for (const Place& place : places_) KVX_TRY(tree.Insert(entry(place), ""));
    return {};
  }

 private:
  struct Place {
    size_t at;
    uint32_t keyLen;
    uint32_t len;
    bool checksUnique;
  };

  std::string_view entry(const Place& p) const { return std::string_view(bytes_).substr(p.at, p.len); }
  std::string_view key(const Place& p) const { return std::string_view(bytes_).substr(p.at, p.keyLen); }

  std::string bytes_;
  std::vector<Place> places_;
};

}  // namespace

Status buildIndex(Table& table, std::span<const std::string> columns, bool unique, BTree& tree) {
  IndexEntryRun run;
  Status failed;
  Row row;
  auto walked = table.btree->ScanLarge([&](std::string_view keyText, std::string_view image) {
    if (!decodeRowInto(image, table.Schema.Columns, row)) return true;
    std::string key = indexKey(table, columns, row);
    if (auto fits = checkIndexEntryLength(tree, key, keyText); !fits) {
      failed = fits;
      return false;
    }
    run.add(key, keyText, unique && !rowHasNullIn(columns, row));
    return true;
  });
  if (!walked) return fail(walked.error());
  KVX_TRY(failed);
  run.sort();
  if (unique && run.hasSharedKey()) {
    Error base = engineError(Code::UniqueViolation);
    return fail(base.wrappedAs(fmt::format("{} on ({})", base.message(), fmt::join(columns, ", "))));
  }
  return run.insertInto(tree);
}

}  // namespace korvex
