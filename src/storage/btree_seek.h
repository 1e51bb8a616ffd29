// Point lookups of many keys in one tree that share their descents. A seeker keeps the pages on
// the way to the leaf it read last, with their entry offsets parsed, and the range of keys each
// of them holds: a key inside the last leaf's range is found on that leaf, and one outside it
// descends only from the lowest kept page whose range holds it. Keys in ascending order (the
// rows an index lists) make neighbouring lookups share most of the path, where one descent per
// key would read and parse every page above the leaf again.
//
// The kept images are the tree's pages only while no writer changes the tree: use a seeker
// under the table's read lock and drop it before the lock goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/page.h"

namespace korvex {

class BTree;
namespace btree_page {
struct InternalSlots;
struct LeafPrefix;
}  // namespace btree_page

class BTreeSeeker {
 public:
  explicit BTreeSeeker(BTree& tree);
  ~BTreeSeeker();
  BTreeSeeker(const BTreeSeeker&) = delete;
  BTreeSeeker& operator=(const BTreeSeeker&) = delete;

  // The value stored under `key`, decoded from leaf-value form as GetLarge decodes it; none when
  // the key is absent. The view stays valid until the next call.
  Result<std::optional<std::string_view>> findLarge(std::string_view key);

  // Takes from the cache at once the leaves that hold the first of `keys`, as far as the current
  // leaf's parent holds them: their lookups then wait for memory together rather than one by
  // one, and look at the cache once. The keys ascend from the last key looked up. Returns how
  // many keys it went through (0 before the first lookup), so that the caller asks again for the
  // keys after them once it reaches them: by then the lookups have gone on to the next parent.
  // Leaves not taken here are read by their lookups as usual.
  size_t readAhead(std::span<const std::string> keys);

 private:
  // The keys a page holds: not below `low` (when it has one) and below `high` (when it has one).
  // Both view the parent's image, which the seeker keeps.
  struct Range {
    std::optional<std::string_view> low, high;
    bool holds(std::string_view key) const { return (!low || key >= *low) && (!high || key < *high); }
  };
  struct Inner {
    PageRef page;
    Range range;
    std::unique_ptr<btree_page::InternalSlots> slots;
  };

  // The child of a kept internal page that holds `key`, and that child's range.
  static void childFor(const Inner& parent, std::string_view key, uint32_t& id, Range& range);
  // Keeps the first `keep` internal pages of the path and reads on from below them to the leaf
  // that holds `key`.
  Status descendBelow(size_t keep, std::string_view key);
  // Makes the leaf read ahead for `key` the current leaf, when there is one and it was cached.
  bool enterAhead(std::string_view key);
  void dropAhead();

  BTree& tree_;
  std::vector<Inner> path_;  // path_[0] is the root when anything is kept
  size_t depth_ = 0;         // the kept internal pages: path_[0, depth_)
  PageRef leaf_;             // null until the first descent
  Range leafRange_;
  std::unique_ptr<btree_page::LeafPrefix> leafSlots_;
  std::string scratch_;  // the last value read from an overflow chain
  // The leaves read ahead, in key order: their ids, their ranges (which view the images of the
  // kept path) and their images (null once taken, or when the page was not cached).
  std::vector<uint32_t> aheadIds_;
  std::vector<Range> aheadRanges_;
  std::vector<PageRef> aheadImages_;
  size_t aheadNext_ = 0;  // the leaves [0, aheadNext_) are taken or passed over
};

}  // namespace korvex
