#include "storage/btree.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "base/gofmt.h"
#include "storage/btree_page.h"
#include "storage/btree_split.h"
#include "storage/overflow.h"
#include "storage/pager.h"

namespace korvex {

using btree_page::InternalSlots;
using btree_page::LeafSlots;
using btree_split::InnerRef;
using btree_split::LeafRef;

// One internal page on the way from the root to a leaf, and the position of the child taken
// (n for the rightmost child). The image is kept so that the page can be rewritten from it.
struct BTree::PathStep {
  uint32_t id = 0;
  PageRef page;
  uint32_t pos = 0;
  uint32_t n = 0;  // entries of the page: pos == n is its rightmost child
};

// The leaf the last insert wrote and the range of keys that descend to it. Inserts in key order
// land on the same leaf dozens of times in a row, and the checks before each insert probe the
// same place: they start here instead of at the root.
//
// The hint holds the image it was taken from and is used only while that image is still the
// page's current one: any other change of the leaf (a delete, a split, a transaction taken back,
// a write through another tree object) replaces the image, and a leaf's range changes only when
// the leaf itself is rewritten: when it splits, or when entries move between it and a neighbour.
struct BTree::LeafHint {
  uint32_t leafID = 0;
  PageRef image;  // none: no hint
  LeafSlots slots;
  std::string lo, hi;  // keys not below lo (when hasLo) and below hi (when hasHi)
  bool hasLo = false;
  bool hasHi = false;
};

// Where a write that the hinted leaf cannot take goes: the internal pages on the way from the
// root, the leaf with its id and its slots.
struct BTree::WriteDescent {
  PathStep path[kMaxTreeDepth];
  int depth = 0;
  PageRef leaf;
  LeafSlots slots;
  uint32_t leafID = 0;
};

// The entry lists of the pages an insert rewrites when it splits, and the separators each level
// hands up. Writers of a tree are serialised, so one set per tree serves every insert.
struct BTree::InsertScratch {
  std::vector<LeafRef> leafRefs;
  std::vector<LeafRef> shiftRefs;
  std::vector<InnerRef> innerRefs;
  std::vector<btree_split::Split> splits;
  std::vector<btree_split::Split> up;
  btree_split::Scratch plan;
  LeafHint hint;
};

BTree::BTree(Pager& pager, uint32_t root)
    : pager_(pager), rootID_(root), scratch_(std::make_unique<InsertScratch>()) {}

BTree::~BTree() = default;

Result<std::unique_ptr<BTree>> NewBTree(Pager& pager) {
  KVX_ASSIGN(auto page, pager.AllocPage());
  auto& [id, buf] = page;
  (*buf)[0] = uint8_t(PageKind::BTreeLeaf);  // count 0, link 0: the rest is already zero
  KVX_TRY(pager.WritePage(id, std::move(buf)));
  auto tree = std::make_unique<BTree>(pager, id);
  tree->cntValid_ = true;
  return tree;
}

std::unique_ptr<BTree> LoadBTree(Pager& pager, uint32_t root) {
  return std::make_unique<BTree>(pager, root);
}

Error BTree::corruptionError(std::string_view op, uint32_t pageID, const PageImage* image) const {
  Error base = engineError(Code::Corrupted);
  int type = image != nullptr ? int((*image)[0]) : -1;
  return base.wrappedAs(fmt::format(
      "{}: tree={} op={} page={} root={} page_type={} (expected leaf={} or internal={})",
      base.message(), formatQ(name_.empty() ? "<unknown>" : name_), op, pageID, rootID_, type,
      int(PageKind::BTreeLeaf), int(PageKind::BTreeInternal)));
}

Error BTree::structureError(std::string_view op, uint32_t pageID, std::string_view what) const {
  Error base = engineError(Code::Corrupted);
  return base.wrappedAs(fmt::format("{}: tree={} op={} page={} root={}: {}", base.message(),
                                    formatQ(name_.empty() ? "<unknown>" : name_), op, pageID, rootID_,
                                    what));
}

namespace btree_page {
namespace {

// The offsets of the internal pages this thread parsed last, by page. Every descent reads the
// upper levels of its tree, and parsing a page of a few hundred separators was a good part of a
// point read; lookups of scattered keys read many pages of the level above the leaves. An image
// never changes, and the entry holds it, so its address cannot be reused while the offsets are
// kept: an entry whose image is still the page's cached one (the same address) is that page as
// it stands.
struct ParsedInternal {
  const Pager* pager = nullptr;
  uint32_t id = 0;
  PageRef image;
  InternalSlots slots;
};
// Two pages per set, the one used less lately giving way: the pages of the level above the
// leaves of a table of a few hundred thousand rows, and its indexes' upper pages, stay parsed.
struct KeptSet {
  ParsedInternal way[2];
  uint8_t older = 0;  // the way a new page replaces
};
thread_local std::array<KeptSet, 64> tlsParsedInternal;

KeptSet& setFor(const Pager& pager, uint32_t id) {
  const uint64_t mix = ((reinterpret_cast<uintptr_t>(&pager) >> 6) ^ uint64_t(id)) * 0x9E3779B97F4A7C15ull;
  return tlsParsedInternal[(mix >> 32) % tlsParsedInternal.size()];
}

// The entry of the thread that holds page `id` of `pager`, or null; marked as used.
ParsedInternal* keptFor(KeptSet& set, const Pager& pager, uint32_t id) {
  for (uint8_t w = 0; w < 2; ++w) {
    if (set.way[w].pager == &pager && set.way[w].id == id) {
      set.older = uint8_t(1 - w);
      return &set.way[w];
    }
  }
  return nullptr;
}

}  // namespace

const PageImage* keptInternalImage(const Pager& pager, uint32_t id) {
  const ParsedInternal* kept = keptFor(setFor(pager, id), pager, id);
  return kept != nullptr ? kept->image.get() : nullptr;
}

const PageRef& keptInternalRef(const Pager& pager, uint32_t id) {
  const ParsedInternal* kept = keptFor(setFor(pager, id), pager, id);
  KORVEX_ASSERT(kept != nullptr, "a kept internal page asked for after it was dropped");
  return kept->image;
}

const InternalSlots& parsedInternal(const Pager& pager, uint32_t id, const PageRef& image) {
  KeptSet& set = setFor(pager, id);
  ParsedInternal* kept = keptFor(set, pager, id);
  if (kept == nullptr) {
    kept = &set.way[set.older];
    set.older = uint8_t(1 - set.older);
  }
  if (kept->pager != &pager || kept->id != id || kept->image != image) {
    kept->slots.parse(image->data());
    kept->pager = &pager;
    kept->id = id;
    kept->image = image;
  }
  return kept->slots;
}

}  // namespace btree_page

using btree_page::keptInternalImage;
using btree_page::keptInternalRef;
using btree_page::parsedInternal;

// Follows the child pointers that hold `key` down to its leaf, recording the internal pages in
// `path` when given. Returns the leaf's id; `leaf` receives its image.
Result<uint32_t> BTree::descend(std::string_view key, std::string_view op, PathStep* path, int& depth,
                                PageRef& leaf) {
  uint32_t id = rootID_;
  const Pager::ReadHold hold(pager_);
  for (int level = 0;; ++level) {
    // An internal page this thread keeps parsed and that is still the cached one is read through
    // the thread's own reference.
    const PageImage* known = keptInternalImage(pager_, id);
    KVX_ASSIGN(PageRef loaded, pager_.ReadPageHeld(hold, id, known));
    const PageRef& page = loaded ? loaded : keptInternalRef(pager_, id);
    uint8_t type = (*page)[0];
    if (type == uint8_t(PageKind::BTreeLeaf)) {
      depth = level;
      if (loaded) leaf = std::move(loaded);
      else leaf = page;
      return id;
    }
    if (type != uint8_t(PageKind::BTreeInternal)) return fail(corruptionError(op, id, page.get()));
    if (level + 1 >= kMaxTreeDepth) {
      return fail(structureError(op, id, fmt::format("deeper than {} levels", kMaxTreeDepth)));
    }
    const InternalSlots& slots = parsedInternal(pager_, id, page);
    uint32_t pos = slots.childPos(key);
    uint32_t child = slots.childAt(pos);
    if (path != nullptr) path[level] = PathStep{id, loaded ? std::move(loaded) : page, pos, slots.n};
    id = child;
  }
}

Status BTree::descendToWrite(std::string_view key, std::string_view op, WriteDescent& descent) {
  // The hint goes now: its image must not keep the replaced leaf from being reused.
  scratch_->hint.image.reset();
  KVX_ASSIGN(descent.leafID, descend(key, op, descent.path, descent.depth, descent.leaf));
  descent.slots.parse(descent.leaf->data());
  return {};
}

// The block [begin, end) of the page at `level` of the path, with whether that page is the first
// or the last of its level: it is when the descent to it took the first or the last child at
// every level above.
btree_split::Block BTree::atEdges(const PathStep* path, int level, uint32_t begin, uint32_t end) {
  btree_split::Block block{begin, end, true, true};
  for (int above = 0; above < level; ++above) {
    block.firstOfLevel = block.firstOfLevel && path[above].pos == 0;
    block.lastOfLevel = block.lastOfLevel && path[above].pos == path[above].n;
  }
  return block;
}

Status BTree::Insert(std::string_view key, std::string_view value) { return insertAt(key, value, false); }
Status BTree::InsertLarge(std::string_view key, std::string_view value) { return insertAt(key, value, true); }

Status BTree::insertAt(std::string_view key, std::string_view value, bool large) {
  if (key.size() > kMaxKeyLen) return fail(engineError(Code::KeyTooLong));
  if (!large && 4 + key.size() + value.size() > kBTreePageCapacity) {
    return fail(errorf("b-tree entry of {} bytes does not fit in a page of {} bytes",
                       4 + key.size() + value.size(), kBTreePageCapacity));
  }
  if (!large || value.size() < kInlineValueLimit) {
    KVX_ASSIGN(bool done, insertIntoHintedLeaf(key, value, large));
    if (done) return {};
  }
  InsertScratch& scratch = *scratch_;
  WriteDescent descent;
  KVX_TRY(descendToWrite(key, "insert", descent));
  auto& [path, depth, leafPage, slots, leafID] = descent;
  const uint32_t i = slots.lowerBound(key);
  const bool exists = i < slots.n && slots.key(i) == key;

  // The new entry, its value in stored form. An inline leaf value is tagged in place rather
  // than built apart, sparing a copy and an allocation on every insert.
  std::array<uint8_t, kPageSize> entry;
  uint8_t* const valueAt = entry.data() + 4 + key.size();
  size_t storedSize = value.size();
  if (large) {
    // The old chain goes first, so that the new one can reuse its pages.
    if (exists) KVX_TRY(freeLeafValue(pager_, slots.value(i)));
    if (value.size() < kInlineValueLimit) {
      valueAt[0] = kLeafValueInline;
      std::memcpy(valueAt + 1, value.data(), value.size());
      storedSize = 1 + value.size();
    } else {
      KVX_ASSIGN(std::string stored, encodeLeafValueAndStore(pager_, value));
      std::memcpy(valueAt, stored.data(), stored.size());
      storedSize = stored.size();
    }
  } else {
    std::memcpy(valueAt, value.data(), value.size());
  }
  const uint32_t entrySize = uint32_t(4 + key.size() + storedSize);
  putU16(entry.data(), uint16_t(key.size()));
  std::memcpy(entry.data() + 2, key.data(), key.size());
  putU16(entry.data() + 2 + key.size(), uint16_t(storedSize));

  const uint8_t* old = leafPage->data();
  const uint32_t restFrom = exists ? slots.off[i + 1] : slots.off[i];
  const uint32_t used = slots.off[slots.n] - kBTreeHeaderSize;
  const uint32_t newUsed = used - (exists ? slots.size(i) : 0) + entrySize;
  std::vector<btree_split::Split>& splits = scratch.splits;
  splits.clear();
  int firstSplitLevel = depth - 1;  // the level of the page that takes the splits reported
  if (newUsed <= kBTreePageCapacity) {
    // The common case: the entries before, the new entry, the entries after.
    PageBuf buf = takeImage();
    uint8_t* p = buf->data();
    p[0] = uint8_t(PageKind::BTreeLeaf);
    putU32(p + 1, slots.n + (exists ? 0 : 1));
    putU32(p + 5, slots.link);
    uint32_t at = kBTreeHeaderSize;
    std::memcpy(p + at, old + at, slots.off[i] - at);
    at = slots.off[i];
    std::memcpy(p + at, entry.data(), entrySize);
    at += entrySize;
    std::memcpy(p + at, old + restFrom, slots.off[slots.n] - restFrom);
    PageRef written = buf;
    KVX_TRY(pager_.WritePage(leafID, std::move(buf)));
    setHint(leafID, std::move(written), path, depth);
  } else {
    std::vector<LeafRef>& refs = scratch.leafRefs;
    refs.clear();
    for (uint32_t j = 0; j < i; ++j) refs.push_back(LeafRef{old + slots.off[j], slots.size(j)});
    refs.push_back(LeafRef{entry.data(), entrySize});
    for (uint32_t j = exists ? i + 1 : i; j < slots.n; ++j) {
      refs.push_back(LeafRef{old + slots.off[j], slots.size(j)});
    }
    bool shifted = false;
    if (depth > 0 && i > 0) {
      KVX_ASSIGN(shifted, shiftIntoLeftSibling(path, depth, leafID, slots.link, refs, i, splits));
    }
    if (shifted) {
      firstSplitLevel = depth - 2;
    } else {
      KVX_TRY(btree_split::writeLeaf(pager_, leafID, refs.data(), uint32_t(refs.size()), slots.link,
                                     atEdges(path, depth, i, i + 1), splits, scratch.plan));
    }
  }

  // Each split hands its separators to the parent, which may split in turn.
  std::vector<InnerRef>& refs = scratch.innerRefs;
  std::vector<btree_split::Split>& up = scratch.up;
  for (int level = firstSplitLevel; level >= 0 && !splits.empty(); --level) {
    const PathStep& step = path[level];
    const InternalSlots& inner = parsedInternal(pager_, step.id, step.page);
    const uint32_t pos = step.pos;
    refs.clear();
    for (uint32_t j = 0; j < pos; ++j) {
      std::string_view k = inner.key(j);
      refs.push_back(InnerRef{inner.child(j), reinterpret_cast<const uint8_t*>(k.data()), uint32_t(k.size())});
    }
    // The child keeps the lowest keys; each new page follows it under the separator it reported.
    uint32_t prev = inner.childAt(pos);
    for (const auto& split : splits) {
      refs.push_back(InnerRef{prev, reinterpret_cast<const uint8_t*>(split.key.data()), uint32_t(split.key.size())});
      prev = split.page;
    }
    const uint32_t blockEnd = uint32_t(refs.size());
    uint32_t rightmost = inner.rightmost;
    if (pos < inner.n) {
      for (uint32_t j = pos; j < inner.n; ++j) {
        std::string_view k = inner.key(j);
        refs.push_back(InnerRef{j == pos ? prev : inner.child(j), reinterpret_cast<const uint8_t*>(k.data()),
                                uint32_t(k.size())});
      }
    } else {
      rightmost = prev;
    }
    up.clear();
    KVX_TRY(btree_split::writeInternal(pager_, step.id, refs.data(), uint32_t(refs.size()), rightmost,
                                       atEdges(path, level, pos, blockEnd), up, scratch.plan));
    splits.swap(up);
  }

  // The root split: a new root above it, the old root staying in place as the leftmost child.
  while (!splits.empty()) {
    KVX_ASSIGN(auto newRoot, pager_.AllocPage());
    refs.clear();
    uint32_t prev = rootID_;
    for (const auto& split : splits) {
      refs.push_back(InnerRef{prev, reinterpret_cast<const uint8_t*>(split.key.data()), uint32_t(split.key.size())});
      prev = split.page;
    }
    up.clear();
    KVX_TRY(btree_split::writeInternal(pager_, newRoot.first, refs.data(), uint32_t(refs.size()), prev,
                                       btree_split::Block{0, uint32_t(refs.size()), true, true}, up, scratch.plan));
    rootID_ = newRoot.first;
    splits.swap(up);
  }

  if (!exists) noteInsert();
  recycleImage(std::move(leafPage));
  for (int level = 0; level < depth; ++level) recycleImage(std::move(path[level].page));
  return {};
}

// A leaf that overflows gives its leading entries to its left neighbour under the same parent
// when that has room, instead of splitting: entries ahead of the insert position have already
// been passed by a run of ascending inserts, and a split would leave them behind in a page that
// no later key fills. (Numbers held as text come in this way: each new key lands just before
// older, shorter ones, and split leaves ended up half empty.) As many entries move as the
// neighbour takes, never the new one; the separator between the two pages becomes the first key
// left on this leaf. The parent may split over the new separator, reporting to `splits`.
// False, with nothing written, when no entry fits there or the rest would still overflow.
Result<bool> BTree::shiftIntoLeftSibling(const PathStep* path, int depth, uint32_t leafID, uint32_t link,
                                         std::span<const LeafRef> entries, uint32_t newAt,
                                         std::vector<btree_split::Split>& splits) {
  const PathStep& parent = path[depth - 1];
  if (parent.pos == 0) return false;
  InsertScratch& scratch = *scratch_;
  const InternalSlots& inner = parsedInternal(pager_, parent.id, parent.page);
  const uint32_t leftID = inner.child(parent.pos - 1);
  KVX_ASSIGN(PageRef left, pager_.ReadPage(leftID));
  if ((*left)[0] != uint8_t(PageKind::BTreeLeaf)) return fail(corruptionError("insert", leftID, left.get()));
  LeafSlots leftSlots;
  leftSlots.parse(left->data());
  const uint32_t room = uint32_t(kBTreePageCapacity) - (leftSlots.off[leftSlots.n] - uint32_t(kBTreeHeaderSize));
  uint32_t total = 0;
  for (const LeafRef& e : entries) total += e.size;
  uint32_t moved = 0, m = 0;
  while (m < newAt && moved + entries[m].size <= room) moved += entries[m++].size;
  if (m == 0 || total - moved > kBTreePageCapacity) return false;

  std::vector<LeafRef>& joined = scratch.shiftRefs;
  joined.clear();
  for (uint32_t j = 0; j < leftSlots.n; ++j) joined.push_back(LeafRef{left->data() + leftSlots.off[j], leftSlots.size(j)});
  joined.insert(joined.end(), entries.begin(), entries.begin() + m);
  std::vector<btree_split::Split> none;  // both pages fit: neither splits
  KVX_TRY(btree_split::writeLeaf(pager_, leftID, joined.data(), uint32_t(joined.size()), leftSlots.link,
                                 btree_split::Block{}, none, scratch.plan));
  KVX_TRY(btree_split::writeLeaf(pager_, leafID, entries.data() + m, uint32_t(entries.size() - m), link,
                                 btree_split::Block{}, none, scratch.plan));
  KORVEX_ASSERT(none.empty(), "a leaf split while entries moved to its neighbour");

  // Separator pos - 1 is the lower bound of this leaf's keys.
  const uint8_t* first = entries[m].p;
  std::vector<InnerRef>& seps = scratch.innerRefs;
  seps.clear();
  for (uint32_t j = 0; j < inner.n; ++j) {
    std::string_view k = inner.key(j);
    if (j == parent.pos - 1) {
      seps.push_back(InnerRef{inner.child(j), first + 2, getU16(first)});
    } else {
      seps.push_back(InnerRef{inner.child(j), reinterpret_cast<const uint8_t*>(k.data()), uint32_t(k.size())});
    }
  }
  KVX_TRY(btree_split::writeInternal(pager_, parent.id, seps.data(), uint32_t(seps.size()), inner.rightmost,
                                     atEdges(path, depth - 1, parent.pos - 1, parent.pos), splits, scratch.plan));
  recycleImage(std::move(left));
  return true;
}

void BTree::setHint(uint32_t leafID, PageRef image, const PathStep* path, int depth) {
  LeafHint& hint = scratch_->hint;
  hint.leafID = leafID;
  hint.hasLo = hint.hasHi = false;
  // Child `pos` of an internal page holds the keys from separator pos - 1 up to separator pos;
  // the deepest page that has a separator on a side gives the tightest bound on that side.
  for (int level = 0; level < depth; ++level) {
    const InternalSlots& inner = parsedInternal(pager_, path[level].id, path[level].page);
    const uint32_t pos = path[level].pos;
    if (pos > 0) {
      hint.lo.assign(inner.key(pos - 1));
      hint.hasLo = true;
    }
    if (pos < inner.n) {
      hint.hi.assign(inner.key(pos));
      hint.hasHi = true;
    }
  }
  hint.slots.parse(image->data());
  hint.image = std::move(image);
}

const BTree::LeafHint* BTree::hintFor(std::string_view key) {
  const LeafHint& hint = scratch_->hint;
  if (!hint.image) return nullptr;
  if ((hint.hasLo && key < hint.lo) || (hint.hasHi && key >= hint.hi)) return nullptr;
  auto current = pager_.ReadPage(hint.leafID);
  if (!current || *current != hint.image) return nullptr;
  return &hint;
}

Result<bool> BTree::insertIntoHintedLeaf(std::string_view key, std::string_view value, bool large) {
  const LeafHint* found = hintFor(key);
  if (found == nullptr) return false;
  LeafHint& hint = scratch_->hint;
  const LeafSlots& slots = hint.slots;
  const uint32_t i = slots.lowerBound(key);
  // A key the leaf holds is replaced here unless its value owns an overflow chain, whose pages
  // the full path frees.
  const bool exists = i < slots.n && slots.key(i) == key;
  if (exists && large && isOverflowRef(slots.value(i))) return false;
  const uint32_t storedSize = uint32_t(value.size() + (large ? 1 : 0));
  const uint32_t entrySize = uint32_t(4 + key.size() + storedSize);
  const uint32_t used = slots.off[slots.n] - kBTreeHeaderSize - (exists ? slots.size(i) : 0);
  if (used + entrySize > kBTreePageCapacity) return false;

  // The entries before, the new entry (an inline leaf value is tagged in place), the entries after.
  const uint8_t* old = hint.image->data();
  PageBuf buf = takeImage();
  uint8_t* p = buf->data();
  p[0] = uint8_t(PageKind::BTreeLeaf);
  putU32(p + 1, slots.n + (exists ? 0 : 1));
  putU32(p + 5, slots.link);
  uint32_t at = slots.off[i];
  std::memcpy(p + kBTreeHeaderSize, old + kBTreeHeaderSize, at - kBTreeHeaderSize);
  putU16(p + at, uint16_t(key.size()));
  std::memcpy(p + at + 2, key.data(), key.size());
  at += 2 + uint32_t(key.size());
  putU16(p + at, uint16_t(storedSize));
  at += 2;
  if (large) p[at++] = kLeafValueInline;
  std::memcpy(p + at, value.data(), value.size());
  at += uint32_t(value.size());
  const uint32_t restFrom = exists ? slots.off[i + 1] : slots.off[i];
  std::memcpy(p + at, old + restFrom, slots.off[slots.n] - restFrom);

  KVX_ASSIGN(const uint8_t* written, rewriteHintedLeaf(std::move(buf)));
  if (exists) {
    hint.slots.replaced(written, i, entrySize);
  } else {
    hint.slots.inserted(written, i, entrySize);
    noteInsert();
  }
  return true;
}

Result<const uint8_t*> BTree::rewriteHintedLeaf(PageBuf buf) {
  LeafHint& hint = scratch_->hint;
  // A failed write leaves no hint: the leaf's image is no longer known.
  PageRef replaced = std::move(hint.image);
  PageRef written = buf;
  KVX_TRY(pager_.WritePage(hint.leafID, std::move(buf)));
  hint.image = std::move(written);
  recycleImage(std::move(replaced));
  return hint.image->data();
}

Result<bool> BTree::ProbeKey(std::string_view key) {
  if (const LeafHint* hint = hintFor(key)) {
    const uint32_t i = hint->slots.lowerBound(key);
    return i < hint->slots.n && hint->slots.key(i) == key;
  }
  int depth = 0;
  PageRef leaf;
  KVX_TRY(descend(key, "search", nullptr, depth, leaf));
  LeafSlots slots;
  slots.parse(leaf->data());
  const uint32_t i = slots.lowerBound(key);
  return i < slots.n && slots.key(i) == key;
}

Result<bool> BTree::ProbePrefix(std::string_view prefix) {
  if (const LeafHint* hint = hintFor(prefix)) {
    // Every key from the prefix up to the leaf's upper bound is on this leaf: the first one not
    // below the prefix, when there is one, is the first of all. Past the leaf's last key the
    // answer lies on a later leaf.
    const uint32_t i = hint->slots.lowerBound(prefix);
    if (i < hint->slots.n) return hint->slots.key(i).starts_with(prefix);
  }
  return HasKeyWithPrefix(prefix);
}

PageBuf BTree::takeImage() { return scratch_->plan.images.take(); }

void BTree::recycleImage(PageRef replaced) { scratch_->plan.images.giveBack(std::move(replaced)); }

Result<std::string> BTree::Get(std::string_view key) {
  int depth = 0;
  PageRef leaf;
  KVX_TRY(descend(key, "search", nullptr, depth, leaf));
  LeafSlots slots;
  slots.parse(leaf->data());
  uint32_t i = slots.lowerBound(key);
  if (i == slots.n || slots.key(i) != key) return fail(engineError(Code::KeyNotFound));
  return std::string(slots.value(i));
}

Result<bool> BTree::HasKeyWithPrefix(std::string_view prefix) {
  int depth = 0;
  PageRef leaf;
  KVX_TRY(descend(prefix, "search", nullptr, depth, leaf));
  LeafSlots slots;
  slots.parse(leaf->data());
  // The descent reaches the leaf where the prefix itself would be, and every key on earlier
  // leaves is below it: the first key not below it, when on this leaf, is the first of all.
  uint32_t i = slots.lowerBound(prefix);
  if (i < slots.n) return slots.key(i).starts_with(prefix);
  bool found = false;
  KVX_TRY(scanNodeAfter(rootID_, prefix, [&](std::string_view k, std::string_view) {
    found = k.starts_with(prefix);
    return false;  // only the first key above matters
  }));
  return found;
}

Result<std::string> BTree::GetLarge(std::string_view key) {
  int depth = 0;
  PageRef leaf;
  KVX_TRY(descend(key, "search", nullptr, depth, leaf));
  LeafSlots slots;
  slots.parse(leaf->data());
  uint32_t i = slots.lowerBound(key);
  if (i == slots.n || slots.key(i) != key) return fail(engineError(Code::KeyNotFound));
  return decodeLeafValue(pager_, slots.value(i));
}

Result<std::optional<std::string>> BTree::FindLarge(std::string_view key) {
  Result<std::string> value = GetLarge(key);
  if (value) return std::optional<std::string>(std::move(*value));
  if (value.error().is(Code::KeyNotFound)) return std::optional<std::string>();
  return fail(value.error());
}

Status BTree::Delete(std::string_view key) { return deleteAt(key, false); }
Status BTree::DeleteLarge(std::string_view key) { return deleteAt(key, true); }

// The image of the leaf `old` (its slots `slots`) without entry i. No merging: the leaf keeps its
// place (and its link) even when it becomes empty.
PageBuf BTree::leafWithout(const uint8_t* old, const LeafSlots& slots, uint32_t i) {
  PageBuf buf = takeImage();
  uint8_t* p = buf->data();
  p[0] = uint8_t(PageKind::BTreeLeaf);
  putU32(p + 1, slots.n - 1);
  putU32(p + 5, slots.link);
  uint32_t at = kBTreeHeaderSize;
  std::memcpy(p + at, old + at, slots.off[i] - at);
  at = slots.off[i];
  std::memcpy(p + at, old + slots.off[i + 1], slots.off[slots.n] - slots.off[i + 1]);
  return buf;
}

Status BTree::deleteAt(std::string_view key, bool large) {
  // Deletes in key order mostly stay on the leaf the last write left: an entry there goes without
  // a descent, unless its value owns an overflow chain, whose pages the full path frees.
  if (hintFor(key) != nullptr) {
    LeafHint& hint = scratch_->hint;
    const uint32_t i = hint.slots.lowerBound(key);
    if (i == hint.slots.n || hint.slots.key(i) != key) return fail(engineError(Code::KeyNotFound));
    if (!large || !isOverflowRef(hint.slots.value(i))) {
      KVX_ASSIGN(const uint8_t* written, rewriteHintedLeaf(leafWithout(hint.image->data(), hint.slots, i)));
      hint.slots.removed(written, i);
      noteDelete();
      return {};
    }
  }
  WriteDescent descent;
  KVX_TRY(descendToWrite(key, "delete", descent));
  auto& [path, depth, leaf, slots, leafID] = descent;
  const uint32_t i = slots.lowerBound(key);
  if (i == slots.n || slots.key(i) != key) return fail(engineError(Code::KeyNotFound));
  if (large) KVX_TRY(freeLeafValue(pager_, slots.value(i)));

  PageBuf buf = leafWithout(leaf->data(), slots, i);
  PageRef written = buf;
  KVX_TRY(pager_.WritePage(leafID, std::move(buf)));
  setHint(leafID, std::move(written), path, depth);
  noteDelete();
  recycleImage(std::move(leaf));
  for (int level = 0; level < depth; ++level) recycleImage(std::move(path[level].page));
  return {};
}

void BTree::noteInsert() {
  std::lock_guard lock(cntMu_);
  if (cntValid_) ++cnt_;
}

void BTree::noteDelete() {
  std::lock_guard lock(cntMu_);
  if (cntValid_ && cnt_ > 0) --cnt_;
}

void BTree::InvalidateCount() {
  std::lock_guard lock(cntMu_);
  cnt_ = 0;
  cntValid_ = false;
}

std::optional<int64_t> BTree::KnownCount() {
  std::lock_guard lock(cntMu_);
  return cntValid_ ? std::optional<int64_t>(cnt_) : std::nullopt;
}

Result<int64_t> BTree::Count() {
  {
    std::lock_guard lock(cntMu_);
    if (cntValid_) return cnt_;
  }
  // Counted without the lock: callers hold the table lock, so no writer runs meanwhile.
  int64_t n = 0;
  KVX_TRY(scanNode(rootID_, [&n](std::string_view, std::string_view) {
    ++n;
    return true;
  }));
  std::lock_guard lock(cntMu_);
  cnt_ = n;
  cntValid_ = true;
  return n;
}

}  // namespace korvex
