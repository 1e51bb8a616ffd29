#include "storage/btree_split.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "storage/btree.h"
#include "storage/page.h"
#include "storage/pager.h"

namespace korvex::btree_split {

// Enough for an insert that splits a leaf and its parent (the pages it writes beyond the ones it
// replaces); every idle tree keeps up to this many images, so more would only hold memory.
constexpr size_t kMaxSpareImages = 4;

PageBuf ImagePool::take() {
  if (spare_.empty()) return newPageBuf();
  PageBuf buf = std::move(spare_.back());
  spare_.pop_back();
  buf->fill(0);
  return buf;
}

void ImagePool::giveBack(PageRef replaced) {
  // Only this reference left: the pager has let go of the image and no reader holds it, so
  // nobody can see it change. (Nothing takes weak references to page images.) The fence orders
  // our later writes after the last reader's release of its reference.
  if (!replaced || replaced.use_count() != 1 || spare_.size() >= kMaxSpareImages) return;
  std::atomic_thread_fence(std::memory_order_acquire);
  spare_.push_back(std::const_pointer_cast<PageImage>(std::move(replaced)));
}

namespace {

// Where a node that does not fit is cut. For leaves each cut is the first entry of a new page;
// for internal pages it is the entry promoted to the parent between two pages.
//
// Two pages suffice almost always, and the cut depends on where the entries this write added
// sit:
// - at the end of the last page of its level (ascending loads): the left page keeps the largest
//   prefix that fits, so pages filled in key order end up full;
// - at the start of the first page of its level (descending loads): the mirror image, the right
//   page keeps the largest suffix;
// - elsewhere: the cut that balances the bytes of the two pages. Keeping the left page full
//   here would leave it with no room at all, so that every later insert into its key range
//   split it again into a nearly empty page: random inserts would then use dozens of times the
//   pages they need, and descending ones a page per key and a tree height growing with the key
//   count. An end of a page inside the level is no sign of a load in key order either: the next
//   key may well belong to a neighbouring page (keys whose text order is not the order they come
//   in, such as numbers held as text), and the page cut there would keep its one entry.
// When no two-way cut fits (leaf entries of roughly 2 KiB meeting), the entries are packed
// greedily from the left, which needs at most three pages for one inserted entry.
// `prefix` holds the byte offsets of the n entries and their end (n + 1 values); the cuts go
// to `cuts`.
Status splitPlanCuts(const std::vector<uint32_t>& prefix, const Block& block, bool promote,
                     std::vector<uint32_t>& cuts) {
  const uint32_t n = uint32_t(prefix.size() - 1);
  const uint32_t cap = kBTreePageCapacity;
  for (uint32_t i = 0; i < n; ++i) {
    if (uint32_t size = prefix[i + 1] - prefix[i]; size > cap) {
      return fail(errorf("b-tree entry of {} bytes does not fit in a page of {} bytes", size, cap));
    }
  }
  const uint32_t total = prefix[n];
  auto rightOf = [&](uint32_t k) { return promote ? total - prefix[k + 1] : total - prefix[k]; };

  const bool append = block.end >= n && block.lastOfLevel;
  const bool prepend = !append && block.begin == 0 && block.firstOfLevel;
  int64_t best = -1;
  int64_t bestDiff = 0;
  for (uint32_t k = 1; k < n; ++k) {
    if (prefix[k] > cap) break;
    uint32_t right = rightOf(k);
    if (right > cap) continue;
    if (append) {
      best = k;
    } else if (prepend) {
      best = k;
      break;
    } else {
      int64_t diff = std::llabs(int64_t(prefix[k]) - int64_t(right));
      if (best < 0 || diff < bestDiff) {
        best = k;
        bestDiff = diff;
      }
    }
  }
  cuts.clear();
  if (best >= 0) {
    cuts.push_back(uint32_t(best));
    return {};
  }

  uint32_t start = 0;
  while (total - prefix[start] > cap) {
    uint32_t end = start + 1;  // entries [start, end) fit: every entry fits on its own
    while (end < n && prefix[end + 1] - prefix[start] <= cap) ++end;
    cuts.push_back(end);
    start = promote ? end + 1 : end;
  }
  return {};
}

// The byte offsets of the entries within their run, and the total at the end.
template <class Entry, class SizeOf>
uint32_t entryOffsets(const Entry* entries, uint32_t n, SizeOf sizeOf, std::vector<uint32_t>& prefix) {
  prefix.resize(n + 1);
  prefix[0] = 0;
  for (uint32_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + sizeOf(entries[i]);
  return prefix[n];
}

void fillLeaf(uint8_t* p, const LeafRef* entries, uint32_t count, uint32_t link) {
  p[0] = uint8_t(PageKind::BTreeLeaf);
  putU32(p + 1, count);
  putU32(p + 5, link);
  uint32_t at = kBTreeHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(p + at, entries[i].p, entries[i].size);
    at += entries[i].size;
  }
}

void fillInternal(uint8_t* p, const InnerRef* entries, uint32_t count, uint32_t rightmost) {
  p[0] = uint8_t(PageKind::BTreeInternal);
  putU32(p + 1, count);
  putU32(p + 5, rightmost);
  uint32_t at = kBTreeHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    putU32(p + at, entries[i].child);
    putU16(p + at + 4, uint16_t(entries[i].keyLen));
    std::memcpy(p + at + 6, entries[i].key, entries[i].keyLen);
    at += entries[i].size();
  }
}

}  // namespace

Status writeLeaf(Pager& pager, uint32_t id, const LeafRef* entries, uint32_t n, uint32_t link, const Block& block,
                 std::vector<Split>& splits, Scratch& scratch) {
  uint32_t total = entryOffsets(entries, n, [](const LeafRef& e) { return e.size; }, scratch.prefix);
  if (total <= kBTreePageCapacity) {
    PageBuf buf = scratch.images.take();
    fillLeaf(buf->data(), entries, n, link);
    return pager.WritePage(id, std::move(buf));
  }
  std::vector<uint32_t>& cuts = scratch.cuts;
  KVX_TRY(splitPlanCuts(scratch.prefix, block, false, cuts));
  std::vector<std::pair<uint32_t, PageBuf>>& pages = scratch.pages;
  pages.clear();
  for (size_t j = 0; j < cuts.size(); ++j) {
    KVX_ASSIGN(auto page, pager.AllocPage(scratch.images.take()));
    pages.push_back(std::move(page));
  }
  // New pages first, the page being split last; each page links to the next, the last one
  // inherits the old link.
  for (size_t j = 0; j < cuts.size(); ++j) {
    uint32_t begin = cuts[j];
    uint32_t end = j + 1 < cuts.size() ? cuts[j + 1] : n;
    uint32_t next = j + 1 < pages.size() ? pages[j + 1].first : link;
    fillLeaf(pages[j].second->data(), entries + begin, end - begin, next);
    KVX_TRY(pager.WritePage(pages[j].first, std::move(pages[j].second)));
    const uint8_t* first = entries[begin].p;
    splits.push_back(Split{std::string(reinterpret_cast<const char*>(first + 2), getU16(first)),
                           pages[j].first});
  }
  PageBuf buf = scratch.images.take();
  fillLeaf(buf->data(), entries, cuts[0], pages[0].first);
  return pager.WritePage(id, std::move(buf));
}

Status writeInternal(Pager& pager, uint32_t id, const InnerRef* entries, uint32_t n, uint32_t rightmost,
                     const Block& block, std::vector<Split>& splits, Scratch& scratch) {
  uint32_t total = entryOffsets(entries, n, [](const InnerRef& e) { return e.size(); }, scratch.prefix);
  if (total <= kBTreePageCapacity) {
    PageBuf buf = scratch.images.take();
    fillInternal(buf->data(), entries, n, rightmost);
    return pager.WritePage(id, std::move(buf));
  }
  std::vector<uint32_t>& cuts = scratch.cuts;
  KVX_TRY(splitPlanCuts(scratch.prefix, block, true, cuts));
  std::vector<std::pair<uint32_t, PageBuf>>& pages = scratch.pages;
  pages.clear();
  for (size_t j = 0; j < cuts.size(); ++j) {
    KVX_ASSIGN(auto page, pager.AllocPage(scratch.images.take()));
    pages.push_back(std::move(page));
  }
  // Page j (after the first) holds the entries between promoted entries j and j + 1; the left
  // page of each promoted entry takes its child as rightmost child.
  for (size_t j = 0; j < cuts.size(); ++j) {
    uint32_t begin = cuts[j] + 1;
    uint32_t end = j + 1 < cuts.size() ? cuts[j + 1] : n;
    uint32_t right = j + 1 < cuts.size() ? entries[cuts[j + 1]].child : rightmost;
    fillInternal(pages[j].second->data(), entries + begin, end - begin, right);
    KVX_TRY(pager.WritePage(pages[j].first, std::move(pages[j].second)));
    const InnerRef& promoted = entries[cuts[j]];
    splits.push_back(Split{std::string(reinterpret_cast<const char*>(promoted.key), promoted.keyLen),
                           pages[j].first});
  }
  PageBuf buf = scratch.images.take();
  fillInternal(buf->data(), entries, cuts[0], entries[cuts[0]].child);
  return pager.WritePage(id, std::move(buf));
}

}  // namespace korvex::btree_split
