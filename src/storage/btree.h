// The B-tree: an ordered map from byte-string keys to byte-string values, kept in pages of the
// page file. Every table and every secondary index is one tree.
//
// Keys compare bytewise (unsigned bytes; a prefix sorts first) and are at most 256 bytes.
//
// Leaf page (type 3), little-endian:
//   [0] type  [1..4] u32 entry count  [5..8] u32 next-leaf link  [9..] entries, ascending:
//   u16 key length, key, u16 value length, value. The rest of the page is zero.
// Internal page (type 2):
//   [0] type  [1..4] u32 entry count n  [5..8] u32 rightmost child  [9..] n entries, ascending:
//   u32 child, u16 key length, key. Entry i's child holds the keys below key i and not below
//   key i-1; the rightmost child holds the keys not below the last key.
// The next-leaf link is kept up to date at splits but nothing follows it: every walk descends
// from the root.
//
// Deletes never merge or rebalance: leaves may become empty and the tree never shrinks.
//
// Concurrency: the tree has no lock of its own except for its cached count. Callers serialise
// writers (table lock, one pager transaction at a time); readers hold the table's read lock.
// Page images are immutable once handed to the pager, so a walk never holds a lock across pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "storage/page.h"

namespace korvex {

namespace btree_page {
struct LeafSlots;
}  // namespace btree_page
namespace btree_split {
struct Block;
struct LeafRef;
struct Split;
}  // namespace btree_split

class Pager;

inline constexpr size_t kMaxKeyLen = 256;
inline constexpr size_t kBTreeHeaderSize = 9;
// Bytes of entries a page holds (4096 - 9).
inline constexpr size_t kBTreePageCapacity = kPageSize - kBTreeHeaderSize;
// Far deeper than a real tree grows (a few levels hold millions of keys); a descent that reaches
// it is following a child pointer that loops back.
inline constexpr int kMaxTreeDepth = 64;

// Walk callback: the entry's key and value, viewing page bytes that stay valid only during the
// call (copy what must outlive it). Returns true to go on, false to stop the walk.
using ScanFn = std::function<bool(std::string_view key, std::string_view value)>;

class BTree {
 public:
  // A tree over an existing root whose entry count is not known yet.
  BTree(Pager& pager, uint32_t root);
  ~BTree();
  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  uint32_t RootID() const { return rootID_; }
  // Points the tree back at an earlier root, after the page transaction that moved it was taken
  // back. The cached count must be invalidated by the caller when entries may differ.
  void ResetRoot(uint32_t root) { rootID_ = root; }
  // A label for corruption messages: the table name, or "table.indexkey" for an index tree.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Inserts or replaces; the value is stored byte for byte. A key over 256 bytes fails with the
  // key-length error before anything changes; an entry too large for an empty leaf is refused
  // too (the large-value operations never make one).
  Status Insert(std::string_view key, std::string_view value);
  // The stored value; the not-found error when absent.
  Result<std::string> Get(std::string_view key);
  Result<std::string> getRaw(std::string_view key) { return Get(key); }
  Status Delete(std::string_view key);
  // Whether any key starts with `prefix` (the prefix itself included), found with one descent
  // unless the keys after it begin on a later leaf.
  Result<bool> HasKeyWithPrefix(std::string_view prefix);

  // Existence checks of a writer (it holds the tree's writer lock) before an insert: whether the
  // key is stored, and whether any key starts with the prefix. A key within the range of the
  // leaf the last insert wrote is answered from that leaf without a descent, so a load in key
  // order descends about once per leaf rather than once per check.
  Result<bool> ProbeKey(std::string_view key);
  Result<bool> ProbePrefix(std::string_view prefix);

  // The same with values in leaf-value form: long values live in overflow chains, which these
  // operations write and free.
  Status InsertLarge(std::string_view key, std::string_view value);
  Result<std::string> GetLarge(std::string_view key);
  // GetLarge, with an absent key answered as none instead of KeyNotFound; any other failure (an
  // unreadable page) stays an error, never taken for a missing row.
  Result<std::optional<std::string>> FindLarge(std::string_view key);
  Status DeleteLarge(std::string_view key);

  // Walks over raw stored values. Each returns true when it reached the end, false when the
  // callback stopped it. Pages of a kind other than leaf or internal are passed over.
  Result<bool> Scan(const ScanFn& fn);
  Result<bool> ScanDesc(const ScanFn& fn);
  Result<bool> scanNode(uint32_t pageID, const ScanFn& fn);
  Result<bool> scanNodeDesc(uint32_t pageID, const ScanFn& fn);
  // Ascending over keys strictly greater than the bound (no bound: every key). An empty bound is
  // a real bound: every non-empty key is greater.
  Result<bool> scanNodeAfter(uint32_t pageID, std::optional<std::string_view> bound, const ScanFn& fn);
  // Descending over keys strictly less than the bound (no bound: every key).
  Result<bool> scanNodeDescBelow(uint32_t pageID, std::optional<std::string_view> bound,
                                 const ScanFn& fn);

  // Walks whose callback receives decoded leaf values.
  Result<bool> ScanLarge(const ScanFn& fn);
  Result<bool> ScanLargeNode(uint32_t pageID, const ScanFn& fn);
  Result<bool> ScanLargeAfter(std::optional<std::string_view> bound, const ScanFn& fn);
  Result<bool> ScanLargeDescBelow(std::optional<std::string_view> bound, const ScanFn& fn);

  // Subtrees that together hold every entry, in key order: the pages of the highest level below
  // the root that has at least `want` of them (the leaves when none has). The root alone when it
  // is a leaf. Walking each with ScanLargeNode, in turn, walks the tree.
  Result<std::vector<uint32_t>> Subtrees(size_t want);

  // The number of entries: cached while known, else counted by one walk.
  Result<int64_t> Count();
  // The cached number of entries; none while it is not known (until a walk counts them).
  std::optional<int64_t> KnownCount();
  void InvalidateCount();

  // Returns every page of the tree, and the overflow chains of its values, to the free list.
  // The tree must not be used afterwards.
  Status FreeAll();

  // Checks that every page reached from the root is a leaf or an internal page.
  Status checkIntegrity();

  // The corruption error for a page of the wrong kind; `image` null means no page image.
  Error corruptionError(std::string_view op, uint32_t pageID, const PageImage* image) const;

 private:
  friend Result<std::unique_ptr<BTree>> NewBTree(Pager& pager);
  friend class BTreeSeeker;

  struct PathStep;
  struct LeafHint;
  struct InsertScratch;
  struct WriteDescent;
  class Walker;

  Status insertAt(std::string_view key, std::string_view value, bool large);
  // The insert of a new entry, or the replacement of an entry whose value is inline, in the
  // hinted leaf, when the key falls in its range and the entry fits there; false (nothing
  // written) when the full insert must run. Writes in key order, such as an update of many rows,
  // so go without a descent per entry.
  Result<bool> insertIntoHintedLeaf(std::string_view key, std::string_view value, bool large);
  // Writes `buf` as the hinted leaf's new image and keeps it as the hint's; the caller brings the
  // hint's slots to it. Returns the new image's bytes.
  Result<const uint8_t*> rewriteHintedLeaf(PageBuf buf);
  // The start of a write that the hinted leaf cannot take: the hint dropped, the descent to the
  // leaf for `key` with its path, and the leaf's slots.
  Status descendToWrite(std::string_view key, std::string_view op, WriteDescent& descent);
  // The image of a leaf without its entry i, for a delete.
  PageBuf leafWithout(const uint8_t* old, const btree_page::LeafSlots& slots, uint32_t i);
  // The hinted leaf when it holds the range of `key` and is still the page's current image.
  const LeafHint* hintFor(std::string_view key);
  void setHint(uint32_t leafID, PageRef image, const PathStep* path, int depth);
  Status deleteAt(std::string_view key, bool large);
  Result<uint32_t> descend(std::string_view key, std::string_view op, PathStep* path, int& depth,
                           PageRef& leaf);
  static btree_split::Block atEdges(const PathStep* path, int level, uint32_t begin, uint32_t end);
  Result<bool> shiftIntoLeftSibling(const PathStep* path, int depth, uint32_t leafID, uint32_t link,
                                    std::span<const btree_split::LeafRef> entries, uint32_t newAt,
                                    std::vector<btree_split::Split>& splits);
  // The corruption error for a tree whose shape is damaged (a loop, a page reached twice).
  Error structureError(std::string_view op, uint32_t pageID, std::string_view what) const;
  Result<bool> walk(int mode, uint32_t pageID, std::optional<std::string_view> bound,
                    const ScanFn& fn, bool decode);
  Status collectPages(uint32_t pageID, int depth, uint32_t totalPages,
                      std::unordered_set<uint32_t>& seen, std::vector<uint32_t>& order);
  Status checkNode(uint32_t pageID, int depth, uint64_t& visits, uint64_t& budget);

  void noteInsert();
  void noteDelete();

  // A zeroed image for the next page write, reusing images earlier writes replaced once nobody
  // holds them any more (see btree_split::ImagePool).
  PageBuf takeImage();
  void recycleImage(PageRef replaced);

  Pager& pager_;
  uint32_t rootID_;
  std::string name_;
  // Working memory of the writes (split plans, reusable images), kept from one write to the next.
  std::unique_ptr<InsertScratch> scratch_;

  std::mutex cntMu_;  // guards the two fields below
  int64_t cnt_ = 0;
  bool cntValid_ = false;
};

// A new tree: one page written as an empty leaf, with a known count of 0.
Result<std::unique_ptr<BTree>> NewBTree(Pager& pager);
// A tree over an existing root (the catalog builds every stored tree this way).
std::unique_ptr<BTree> LoadBTree(Pager& pager, uint32_t root);

}  // namespace korvex
