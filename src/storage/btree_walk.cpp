// The B-tree's ordered walks, freeing and integrity walk: everything that visits whole subtrees.
#include <algorithm>

#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/overflow.h"
#include "storage/pager.h"

namespace korvex {

using btree_page::forEachLeafEntry;
using btree_page::InternalSlots;
using btree_page::LeafSlots;

namespace {

enum BtreeWalkMode : int { kWalkAsc, kWalkDesc, kWalkAfter, kWalkDescBelow };

}  // namespace

// One walk. Walks are recursive, as deep as the tree is high. Two bounds keep a damaged file from
// trapping a walk: the depth limit (a child pointer looping back) and a budget of page visits no
// larger than the file (subtrees shared between parents).
class BTree::Walker {
 public:
  Walker(BTree& tree, int mode, std::optional<std::string_view> bound, const ScanFn& fn, bool decode)
      : tree_(tree), mode_(mode), bound_(bound), fn_(fn), decode_(decode) {}

  Result<bool> run(uint32_t pageID) {
    budget_ = uint64_t(tree_.pager_.TotalPages()) + 1;
    return node(pageID, 0);
  }

 private:
  Result<bool> node(uint32_t id, int depth) {
    if (depth >= kMaxTreeDepth) {
      return fail(tree_.structureError("scan", id, fmt::format("deeper than {} levels", kMaxTreeDepth)));
    }
    if (++visits_ > budget_) {
      budget_ = uint64_t(tree_.pager_.TotalPages()) + 1;  // the callback may have grown the file
      if (visits_ > budget_) {
        return fail(tree_.structureError("scan", id, "reached more pages than the file holds"));
      }
    }
    KVX_ASSIGN(PageRef page, tree_.pager_.ReadPage(id));
    uint8_t type = (*page)[0];
    if (type == uint8_t(PageKind::BTreeLeaf)) return leaf(page->data());
    if (type != uint8_t(PageKind::BTreeInternal)) return true;  // not a tree page: nothing in it
    return internal(page->data(), depth);
  }

  Result<bool> internal(const uint8_t* p, int depth) {
    InternalSlots s;
    s.parse(p);
    auto visit = [&](uint32_t child) { return node(child, depth + 1); };
    switch (mode_) {
      case kWalkAsc:
      case kWalkAfter:
        for (uint32_t i = 0; i < s.n; ++i) {
          // A child holds only keys below its separator: none is above a bound not below it.
          if (mode_ == kWalkAfter && !(s.key(i) > *bound_)) continue;
          KVX_ASSIGN(bool more, visit(s.child(i)));
          if (!more) return false;
        }
        return visit(s.rightmost);
      case kWalkDesc:
      case kWalkDescBelow: {
        // The rightmost child holds keys not below the last separator.
        if (mode_ == kWalkDesc || s.n == 0 || s.key(s.n - 1) < *bound_) {
          KVX_ASSIGN(bool more, visit(s.rightmost));
          if (!more) return false;
        }
        for (uint32_t i = s.n; i-- > 0;) {
          // Child i holds keys not below separator i-1: none is below a bound not above it.
          if (mode_ == kWalkDescBelow && i > 0 && !(s.key(i - 1) < *bound_)) continue;
          KVX_ASSIGN(bool more, visit(s.child(i)));
          if (!more) return false;
        }
        return true;
      }
    }
    return true;
  }

  Result<bool> leaf(const uint8_t* p) {
    if (mode_ == kWalkAsc || mode_ == kWalkAfter) {
      Result<bool> more = true;
      forEachLeafEntry(p, [&](std::string_view key, std::string_view value) {
        if (mode_ == kWalkAfter && !(key > *bound_)) return true;
        more = emit(key, value);
        return more && *more;
      });
      return more;
    }
    // Descending walks need the offsets to go backwards.
    LeafSlots s;
    s.parse(p);
    for (uint32_t i = s.n; i-- > 0;) {
      if (mode_ == kWalkDescBelow && !(s.key(i) < *bound_)) continue;
      KVX_ASSIGN(bool more, emit(s.key(i), s.value(i)));
      if (!more) return false;
    }
    return true;
  }

  Result<bool> emit(std::string_view key, std::string_view stored) {
    if (!decode_) return fn_(key, stored);
    KVX_ASSIGN(std::string_view value, viewLeafValue(tree_.pager_, stored, scratch_));
    return fn_(key, value);
  }

  BTree& tree_;
  int mode_;
  std::optional<std::string_view> bound_;
  const ScanFn& fn_;
  bool decode_;
  std::string scratch_;  // the last value read from an overflow chain
  uint64_t visits_ = 0;
  uint64_t budget_ = 0;
};

Result<bool> BTree::walk(int mode, uint32_t pageID, std::optional<std::string_view> bound,
                         const ScanFn& fn, bool decode) {
  // No bound is the plain walk in the same direction.
  if (!bound && mode == kWalkAfter) mode = kWalkAsc;
  if (!bound && mode == kWalkDescBelow) mode = kWalkDesc;
  Walker walker(*this, mode, bound, fn, decode);
  return walker.run(pageID);
}

Result<bool> BTree::Scan(const ScanFn& fn) { return walk(kWalkAsc, rootID_, std::nullopt, fn, false); }
Result<bool> BTree::ScanDesc(const ScanFn& fn) { return walk(kWalkDesc, rootID_, std::nullopt, fn, false); }
Result<bool> BTree::scanNode(uint32_t pageID, const ScanFn& fn) {
  return walk(kWalkAsc, pageID, std::nullopt, fn, false);
}
Result<bool> BTree::scanNodeDesc(uint32_t pageID, const ScanFn& fn) {
  return walk(kWalkDesc, pageID, std::nullopt, fn, false);
}
Result<bool> BTree::scanNodeAfter(uint32_t pageID, std::optional<std::string_view> bound, const ScanFn& fn) {
  return walk(kWalkAfter, pageID, bound, fn, false);
}
Result<bool> BTree::scanNodeDescBelow(uint32_t pageID, std::optional<std::string_view> bound,
                                      const ScanFn& fn) {
  return walk(kWalkDescBelow, pageID, bound, fn, false);
}
Result<bool> BTree::ScanLarge(const ScanFn& fn) { return walk(kWalkAsc, rootID_, std::nullopt, fn, true); }
Result<bool> BTree::ScanLargeNode(uint32_t pageID, const ScanFn& fn) {
  return walk(kWalkAsc, pageID, std::nullopt, fn, true);
}

Result<std::vector<uint32_t>> BTree::Subtrees(size_t want) {
  std::vector<uint32_t> level{rootID_};
  // Every page of a level is internal or every one is a leaf; the depth limit keeps a damaged
  // file (a child pointing back up) from expanding forever.
  for (int depth = 0; level.size() < want && depth < kMaxTreeDepth; ++depth) {
    std::vector<uint32_t> below;
    for (uint32_t id : level) {
      KVX_ASSIGN(PageRef page, pager_.ReadPage(id));
      if ((*page)[0] != uint8_t(PageKind::BTreeInternal)) return level;
      InternalSlots s;
      s.parse(page->data());
      for (uint32_t i = 0; i < s.n; ++i) below.push_back(s.child(i));
      below.push_back(s.rightmost);
    }
    level = std::move(below);
  }
  return level;
}

Result<bool> BTree::ScanLargeAfter(std::optional<std::string_view> bound, const ScanFn& fn) {
  return walk(kWalkAfter, rootID_, bound, fn, true);
}
Result<bool> BTree::ScanLargeDescBelow(std::optional<std::string_view> bound, const ScanFn& fn) {
  return walk(kWalkDescBelow, rootID_, bound, fn, true);
}

// Gathers the pages FreeAll returns: children before their parent, a leaf's overflow chains
// before the leaf. Everything is gathered before anything is freed, so a damaged tree (a loop, a
// page reached twice, a child beyond the end of the file) is reported without a page freed:
// freeing a page twice would put it on the free list twice and hand it out to two owners.
Status BTree::collectPages(uint32_t id, int depth, uint32_t totalPages,
                           std::unordered_set<uint32_t>& seen, std::vector<uint32_t>& order) {
  if (id == 0) return {};
  if (depth >= kMaxTreeDepth) {
    return fail(structureError("free", id, fmt::format("deeper than {} levels", kMaxTreeDepth)));
  }
  if (id > totalPages) return fail(structureError("free", id, "page beyond the end of the file"));
  KVX_ASSIGN(PageRef page, pager_.ReadPage(id));
  uint8_t type = (*page)[0];
  // A page of another kind is not the tree's (a free page, or one a damaged link points to):
  // freeing it could free it twice or take it from its owner, so it is left alone.
  if (type != uint8_t(PageKind::BTreeInternal) && type != uint8_t(PageKind::BTreeLeaf)) return {};
  if (!seen.insert(id).second) return fail(structureError("free", id, "page reached twice"));

  if (type == uint8_t(PageKind::BTreeInternal)) {
    InternalSlots s;
    s.parse(page->data());
    for (uint32_t i = 0; i < s.n; ++i) KVX_TRY(collectPages(s.child(i), depth + 1, totalPages, seen, order));
    KVX_TRY(collectPages(s.rightmost, depth + 1, totalPages, seen, order));
  } else {
    LeafSlots s;
    s.parse(page->data());
    std::vector<uint32_t> chain;
    for (uint32_t i = 0; i < s.n; ++i) {
      // The tree cannot tell whether its values are in leaf-value form, so only a chain that is
      // exactly as written, and shares no page with anything gathered, counts as the value's.
      chain.clear();
      KVX_ASSIGN(bool isChain, overflowChainPages(pager_, s.value(i), chain));
      if (!isChain) continue;
      if (std::any_of(chain.begin(), chain.end(), [&](uint32_t c) { return seen.count(c) != 0; })) continue;
      seen.insert(chain.begin(), chain.end());
      order.insert(order.end(), chain.begin(), chain.end());
    }
  }
  order.push_back(id);
  return {};
}

Status BTree::FreeAll() {
  std::unordered_set<uint32_t> seen;
  std::vector<uint32_t> order;
  KVX_TRY(collectPages(rootID_, 0, pager_.TotalPages(), seen, order));
  for (uint32_t id : order) KVX_TRY(pager_.FreePage(id));
  std::lock_guard lock(cntMu_);
  cnt_ = 0;
  cntValid_ = false;
  return {};
}

Status BTree::checkNode(uint32_t id, int depth, uint64_t& visits, uint64_t& budget) {
  if (depth >= kMaxTreeDepth) {
    return fail(structureError("integrity-check", id, fmt::format("deeper than {} levels", kMaxTreeDepth)));
  }
  if (++visits > budget) return fail(structureError("integrity-check", id, "reached more pages than the file holds"));
  KVX_ASSIGN(PageRef page, pager_.ReadPage(id));
  uint8_t type = (*page)[0];
  if (type == uint8_t(PageKind::BTreeLeaf)) return {};
  if (type != uint8_t(PageKind::BTreeInternal)) return fail(corruptionError("integrity-check", id, page.get()));
  InternalSlots s;
  s.parse(page->data());
  for (uint32_t i = 0; i < s.n; ++i) KVX_TRY(checkNode(s.child(i), depth + 1, visits, budget));
  return checkNode(s.rightmost, depth + 1, visits, budget);
}

Status BTree::checkIntegrity() {
  uint64_t visits = 0;
  uint64_t budget = uint64_t(pager_.TotalPages()) + 1;
  return checkNode(rootID_, 0, visits, budget);
}

}  // namespace korvex
