// Reading B-tree pages in place: the entry offsets of a leaf or internal page image, found in one
// pass over the length fields, so that lookups binary-search the keys on the page bytes without
// copying them. Private to the B-tree's source files.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/assert.h"
#include "storage/btree.h"
#include "storage/page.h"

namespace korvex::btree_page {

// More than a page can hold: the smallest leaf entry takes 4 bytes, (4096 - 9) / 4 = 1021.
inline constexpr uint32_t kMaxSlots = 1024;

inline std::string_view bytesAt(const uint8_t* p, size_t n) {
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Asks for every cache line of a page image at once. Each length field gives the place of the
// next, so a parse that meets the lines one by one waits for memory once per line; a page just
// taken from the page cache is often in none of the processor's caches.
inline void prefetchPage(const uint8_t* p) {
  for (size_t at = 0; at < kPageSize; at += 64) __builtin_prefetch(p + at);
}

// The end of the leaf entry at `at` (key length, key, value length, value), or 0 when the entry
// would run past the end of the page.
inline uint32_t leafEntryEnd(const uint8_t* p, uint32_t at) {
  if (at + 2 > kPageSize) return 0;
  const uint32_t keyEnd = at + 2 + getU16(p + at);
  if (keyEnd + 2 > kPageSize) return 0;
  const uint32_t end = keyEnd + 2 + getU16(p + keyEnd);
  return end > kPageSize ? 0 : end;
}

// The key and the value of the leaf entry at offset `at` of a page image.
inline std::string_view leafKeyAt(const uint8_t* p, uint32_t at) { return bytesAt(p + at + 2, getU16(p + at)); }
inline std::string_view leafValueAt(const uint8_t* p, uint32_t at) {
  at += 2 + getU16(p + at);
  return bytesAt(p + at + 2, getU16(p + at));
}

// A key that a search compares with the keys of pages. Most keys a search meets differ from its
// own within their first eight bytes, which compare as one big-endian number: the bytes are
// compared in place, without a call per key.
class KeyProbe {
 public:
  explicit KeyProbe(std::string_view key) : key_(key), head_(headOf(key)) {}
  // The order of the `size` bytes at `at` on the page image `p` against this key: below zero
  // when they come first.
  int compareAt(const uint8_t* p, uint32_t at, uint32_t size) const {
    const uint64_t head = at + 8 <= kPageSize ? maskedHead(p + at, size) : headOf(bytesAt(p + at, size));
    if (head != head_) return head < head_ ? -1 : 1;
    return bytesAt(p + at, size).compare(key_);
  }

 private:
  // Heads are zero after a key's end. Two keys whose heads differ compare as their heads: the
  // first differing byte is either a byte of both keys or a zero against a byte of the longer
  // key, which the shorter one is then a prefix of. Equal heads decide nothing.
  static uint64_t fromBigEndian(uint64_t raw) {
    if constexpr (std::endian::native == std::endian::little) return std::byteswap(raw);
    return raw;
  }
  static uint64_t headOf(std::string_view k) {
    uint64_t raw = 0;
    if (!k.empty()) std::memcpy(&raw, k.data(), std::min<size_t>(k.size(), 8));
    return fromBigEndian(raw);
  }
  // Eight bytes may be read at `bytes`; the key holds `size` of them.
  static uint64_t maskedHead(const uint8_t* bytes, uint32_t size) {
    uint64_t raw;
    std::memcpy(&raw, bytes, 8);
    const uint64_t head = fromBigEndian(raw);
    if (size >= 8) return head;
    return size == 0 ? 0 : head & (~uint64_t(0) << (8 * (8 - size)));
  }

  std::string_view key_;
  uint64_t head_;
};

// Whether the key of the leaf entry at `at` comes before the probe's.
inline bool leafKeyBelow(const uint8_t* p, uint32_t at, const KeyProbe& probe) {
  return probe.compareAt(p, at + 2, getU16(p + at)) < 0;
}

// The first of the entries [0, n), whose keys ascend, with a key not below `k`; n when none.
template <class Entries>
uint32_t leafLowerBound(const Entries& entries, uint32_t n, const KeyProbe& k) {
  uint32_t lo = 0, hi = n;
  while (lo < hi) {
    uint32_t mid = (lo + hi) / 2;
    if (leafKeyBelow(entries.page, entries.off[mid], k)) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Calls fn(key, value) for the entries of a leaf image in order, in one pass over the page;
// stops early when fn returns false, and returns whether it went to the end. An in-order walk
// needs no offsets table. The walk ends, without error, at an entry that would run past the end
// of the page, whatever the count field claims.
template <class Fn>
bool forEachLeafEntry(const uint8_t* p, Fn&& fn) {
  KORVEX_ASSERT(p[0] == uint8_t(PageKind::BTreeLeaf), "leaf entries read from a page that is not a leaf");
  const uint32_t count = getU32(p + 1);
  uint32_t at = kBTreeHeaderSize;
  for (uint32_t i = 0; i < count && i < kMaxSlots; ++i) {
    const uint32_t end = leafEntryEnd(p, at);
    if (end == 0) break;
    if (!fn(leafKeyAt(p, at), leafValueAt(p, at))) return false;
    at = end;
  }
  return true;
}

// Entry offsets of a leaf image: the entries forEachLeafEntry reads.
struct LeafSlots {
  const uint8_t* page = nullptr;
  uint32_t n = 0;
  uint32_t link = 0;
  uint16_t off[kMaxSlots + 1];  // off[n] is the end of the last entry

  // The caller has checked the page's kind: a page of another kind read from the file is a
  // corruption error, reported before any parse.
  void parse(const uint8_t* p) {
    prefetchPage(p);
    page = p;
    link = getU32(p + 5);
    n = 0;
    uint32_t end = kBTreeHeaderSize;
    forEachLeafEntry(p, [&](std::string_view key, std::string_view value) {
      off[n++] = uint16_t(reinterpret_cast<const uint8_t*>(key.data()) - 2 - p);
      end = uint32_t(reinterpret_cast<const uint8_t*>(value.data()) + value.size() - p);
      return true;
    });
    off[n] = uint16_t(end);
  }
  // The slots of `written`, this page with an entry of `size` bytes put in at position i: the
  // offsets from i on move up by its size, without parsing the page again.
  void inserted(const uint8_t* written, uint32_t i, uint32_t size) {
    KORVEX_ASSERT(n < kMaxSlots && i <= n, "leaf slot inserted beyond the slots");
    page = written;
    for (uint32_t j = n + 1; j > i; --j) off[j] = uint16_t(off[j - 1] + size);
    ++n;
  }
  // The slots of `written`, this page without entry i: the offsets after it move down by its size.
  void removed(const uint8_t* written, uint32_t i) {
    KORVEX_ASSERT(i < n, "leaf slot removed beyond the slots");
    page = written;
    const uint16_t by = uint16_t(size(i));
    for (uint32_t j = i; j < n; ++j) off[j] = uint16_t(off[j + 1] - by);
    --n;
  }
  // The slots of `written`, this page with entry i replaced by one of `size` bytes: the offsets
  // after i move by the difference.
  void replaced(const uint8_t* written, uint32_t i, uint32_t size) {
    KORVEX_ASSERT(i < n, "leaf slot replaced beyond the slots");
    page = written;
    const int32_t by = int32_t(size) - int32_t(off[i + 1] - off[i]);
    for (uint32_t j = i + 1; j <= n; ++j) off[j] = uint16_t(int32_t(off[j]) + by);
  }
  std::string_view key(uint32_t i) const { return leafKeyAt(page, off[i]); }
  std::string_view value(uint32_t i) const { return leafValueAt(page, off[i]); }
  uint32_t size(uint32_t i) const { return uint32_t(off[i + 1] - off[i]); }
  // First entry whose key is not less than `k`.
  uint32_t lowerBound(std::string_view k) const { return leafLowerBound(*this, n, KeyProbe(k)); }
};

// The entry offsets of a leaf image read only as far as lookups needed. A lookup goes on from
// the last entry read until it meets a key not below its own: a leaf visited for one key reads
// half of its entries on average instead of all of them, and lookups in ascending key order read
// each entry once. The keys of a page that is not in the processor's caches are what a lookup
// waits for, so fewer of them is what counts.
struct LeafPrefix {
  const uint8_t* page = nullptr;
  uint32_t n = 0;      // entries read so far: off[0, n)
  uint32_t count = 0;  // entries the page holds, as far as they fit in it
  uint32_t next = 0;   // where entry n begins
  uint32_t asked = 0;  // the bytes of the page asked for from memory so far: [0, asked)
  uint16_t off[kMaxSlots];

  void reset(const uint8_t* p) {
    KORVEX_ASSERT(p[0] == uint8_t(PageKind::BTreeLeaf), "leaf entries read from a page that is not a leaf");
    page = p;
    n = 0;
    count = std::min<uint32_t>(getU32(p + 1), kMaxSlots);
    next = kBTreeHeaderSize;
    asked = 0;
    askAhead();
  }
  // Keeps the lines a few entries ahead of the walk on their way from memory: each entry's length
  // gives the place of the next, so a walk that met them one by one would wait once per line,
  // while asking for the whole page would fetch twice the lines an average lookup reads.
  static constexpr uint32_t kAskAhead = 512;
  void askAhead() {
    const uint32_t until = std::min<uint32_t>(next + kAskAhead, kPageSize);
    for (; asked < until; asked += 64) __builtin_prefetch(page + asked);
  }
  std::string_view key(uint32_t i) const { return leafKeyAt(page, off[i]); }
  std::string_view value(uint32_t i) const { return leafValueAt(page, off[i]); }
  // The first entry whose key is not below `k`, reading on as far as it; n when there is none.
  uint32_t lowerBound(std::string_view sought) {
    const KeyProbe k(sought);
    if (n > 0 && !leafKeyBelow(page, off[n - 1], k)) return leafLowerBound(*this, n - 1, k);
    while (n < count) {
      const uint32_t end = leafEntryEnd(page, next);
      if (end == 0) {
        count = n;  // a damaged count: the entries end where the page does
        break;
      }
      off[n] = uint16_t(next);
      next = end;
      askAhead();
      if (!leafKeyBelow(page, off[n++], k)) return n - 1;
    }
    return n;
  }
};

// Entry offsets of an internal image, parsed like a leaf's. They take as much room as the page
// has entries: descents keep many of them parsed (see parsedInternal).
struct InternalSlots {
  const uint8_t* page = nullptr;
  uint32_t n = 0;
  uint32_t rightmost = 0;
  std::vector<uint16_t> off;  // off[n] is the end of the last entry

  void parse(const uint8_t* p) {
    KORVEX_ASSERT(p[0] == uint8_t(PageKind::BTreeInternal), "internal slots parsed from a page that is not internal");
    page = p;
    rightmost = getU32(p + 5);
    const uint32_t count = std::min<uint32_t>(getU32(p + 1), kMaxSlots);
    off.resize(count + 1);
    uint32_t at = kBTreeHeaderSize;
    uint32_t i = 0;
    for (; i < count; ++i) {
      if (at + 6 > kPageSize) break;
      uint32_t end = at + 6 + getU16(p + at + 4);
      if (end > kPageSize) break;
      off[i] = uint16_t(at);
      at = end;
    }
    n = i;
    off[n] = uint16_t(at);
  }
  uint32_t child(uint32_t i) const { return getU32(page + off[i]); }
  std::string_view key(uint32_t i) const { return bytesAt(page + off[i] + 6, getU16(page + off[i] + 4)); }
  uint32_t size(uint32_t i) const { return uint32_t(off[i + 1] - off[i]); }
  // Position of the child that holds `k`: the first entry whose key is greater, n for the
  // rightmost child.
  uint32_t childPos(std::string_view sought) const {
    const KeyProbe k(sought);
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (k.compareAt(page, off[mid] + 6, getU16(page + off[mid] + 4)) > 0) hi = mid; else lo = mid + 1;
    }
    return lo;
  }
  uint32_t childAt(uint32_t pos) const { return pos < n ? child(pos) : rightmost; }
};

inline uint8_t pageType(const PageImage& image) { return image[0]; }

// The offsets of internal page `id` of `pager` whose image is `image`, parsed once and kept by
// the calling thread among the pages it read last. The reference holds until the thread's next
// call.
const InternalSlots& parsedInternal(const Pager& pager, uint32_t id, const PageRef& image);
// The image the thread keeps parsed for page `id` of `pager`, or null.
const PageImage* keptInternalImage(const Pager& pager, uint32_t id);
// The thread's kept image of page `id`, which keptInternalImage named.
const PageRef& keptInternalRef(const Pager& pager, uint32_t id);

}  // namespace korvex::btree_page
