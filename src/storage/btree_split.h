// Writing B-tree nodes, splitting them over new pages when their entries do not fit in one.
// Private to the B-tree's source files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "storage/page.h"

namespace korvex {
class Pager;
}

namespace korvex::btree_split {

// One encoded leaf entry (u16 key length, key, u16 value length, value), wherever it lives.
struct LeafRef {
  const uint8_t* p;
  uint32_t size;
};

// One internal entry: a child and its separator key.
struct InnerRef {
  uint32_t child;
  const uint8_t* key;
  uint32_t keyLen;
  uint32_t size() const { return 6 + keyLen; }
};

// What a node reports to its parent after a split: keys not less than `key` went to `page`.
// A node may split into more than two pages, reporting one of these per new page, in order.
struct Split {
  std::string key;
  uint32_t page;
};

// Page images a tree's writes reuse. Every insert rewrites a whole page and every split writes
// three, so a bulk load would otherwise allocate (and free) a 4 KiB block per page written; in a
// process holding many small blocks those large requests are among the allocator's slowest.
class ImagePool {
 public:
  // A zeroed image: a recycled one when there is one, else a new one.
  PageBuf take();
  // Keeps an image the pager has let go of, when nobody else holds it (writers of the tree are
  // serialised, so only readers could, and one that still does keeps it as it is).
  void giveBack(PageRef replaced);

 private:
  std::vector<PageBuf> spare_;
};

// Working memory of the writes, kept by the tree between them: a bulk load splits a page every
// few dozen inserts, and fresh vectors each time made the allocator a leading cost.
struct Scratch {
  std::vector<uint32_t> prefix;  // prefix[i]: bytes of the entries before entry i
  std::vector<uint32_t> cuts;
  std::vector<std::pair<uint32_t, PageBuf>> pages;
  ImagePool images;
};

// Where a write lands: the entries it added or changed, [begin, end), and whether the page is
// the first or the last of its level in key order. The choice of split point depends on both.
struct Block {
  uint32_t begin = 0;
  uint32_t end = 0;
  bool firstOfLevel = false;
  bool lastOfLevel = false;
};

// Writes `n` entries to leaf page `id` with next-leaf link `link`. When they do not fit, the
// entries are spread over `id` and new pages, and one Split per new page is appended to
// `splits`.
Status writeLeaf(Pager& pager, uint32_t id, const LeafRef* entries, uint32_t n, uint32_t link, const Block& block,
                 std::vector<Split>& splits, Scratch& scratch);

// The same for an internal page with rightmost child `rightmost`; at a split the entry between
// two pages moves up to the parent as the Split's key.
Status writeInternal(Pager& pager, uint32_t id, const InnerRef* entries, uint32_t n, uint32_t rightmost,
                     const Block& block, std::vector<Split>& splits, Scratch& scratch);

}  // namespace korvex::btree_split
