#include "storage/btree_seek.h"

#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/overflow.h"
#include "storage/pager.h"

namespace korvex {

using btree_page::InternalSlots;
using btree_page::LeafPrefix;

BTreeSeeker::BTreeSeeker(BTree& tree) : tree_(tree), leafSlots_(std::make_unique<LeafPrefix>()) {}

BTreeSeeker::~BTreeSeeker() = default;

Result<std::optional<std::string_view>> BTreeSeeker::findLarge(std::string_view key) {
  if ((!leaf_ || !leafRange_.holds(key)) && !enterAhead(key)) {
    // Ranges nest and the root's holds every key: the kept pages that hold the key are a prefix
    // of the path, and its descent goes on below the last of them.
    size_t keep = depth_;
    while (keep > 0 && !path_[keep - 1].range.holds(key)) --keep;
    KVX_TRY(descendBelow(keep, key));
  }
  LeafPrefix& slots = *leafSlots_;
  uint32_t i = slots.lowerBound(key);
  if (i == slots.n || slots.key(i) != key) return std::optional<std::string_view>();
  KVX_ASSIGN(std::string_view value, viewLeafValue(tree_.pager_, slots.value(i), scratch_));
  return std::optional<std::string_view>(value);
}

size_t BTreeSeeker::readAhead(std::span<const std::string> keys) {
  dropAhead();
  if (!leaf_ || depth_ == 0) return 0;
  // The last kept page is the current leaf's parent: its children are leaves.
  const Inner& parent = path_[depth_ - 1];
  size_t covered = 0;
  for (; covered < keys.size(); ++covered) {
    const std::string& key = keys[covered];
    if (leafRange_.holds(key) || (!aheadRanges_.empty() && aheadRanges_.back().holds(key))) continue;
    if (!parent.range.holds(key)) break;
    childFor(parent, key, aheadIds_.emplace_back(), aheadRanges_.emplace_back());
  }
  if (!aheadIds_.empty()) {
    aheadImages_.resize(aheadIds_.size());
    const Pager::ReadHold hold(tree_.pager_);
    tree_.pager_.ReadCachedPagesHeld(hold, aheadIds_, aheadImages_);
  }
  return covered;
}

void BTreeSeeker::dropAhead() {
  aheadIds_.clear();
  aheadRanges_.clear();
  aheadImages_.clear();
  aheadNext_ = 0;
}

bool BTreeSeeker::enterAhead(std::string_view key) {
  // The leaves read ahead ascend, as the keys do: those below the key were passed over.
  for (; aheadNext_ < aheadRanges_.size(); ++aheadNext_) {
    const Range& range = aheadRanges_[aheadNext_];
    if (range.low && key < *range.low) return false;
    if (!range.holds(key)) continue;
    PageRef page = std::move(aheadImages_[aheadNext_++]);
    // A leaf not cached, or a page that is not a leaf, is read by the descent, which reports
    // a damaged tree.
    if (!page || (*page)[0] != uint8_t(PageKind::BTreeLeaf)) return false;
    leafSlots_->reset(page->data());
    leaf_ = std::move(page);
    leafRange_ = range;
    return true;
  }
  return false;
}

void BTreeSeeker::childFor(const Inner& parent, std::string_view key, uint32_t& id, Range& range) {
  const InternalSlots& s = *parent.slots;
  const uint32_t pos = s.childPos(key);
  id = s.childAt(pos);
  // Child pos holds the keys from separator pos-1 up to separator pos.
  range.low = pos > 0 ? std::optional<std::string_view>(s.key(pos - 1)) : parent.range.low;
  range.high = pos < s.n ? std::optional<std::string_view>(s.key(pos)) : parent.range.high;
}

Status BTreeSeeker::descendBelow(size_t keep, std::string_view key) {
  // The ranges of leaves read ahead view the parent's image, which a descent from above it
  // replaces.
  if (keep < depth_) dropAhead();
  depth_ = keep;
  leaf_.reset();
  uint32_t id = tree_.rootID_;
  Range range;
  if (keep > 0) childFor(path_[keep - 1], key, id, range);
  const Pager::ReadHold hold(tree_.pager_);
  for (;;) {
    KVX_ASSIGN(PageRef page, tree_.pager_.ReadPageHeld(hold, id));
    const uint8_t type = (*page)[0];
    if (type == uint8_t(PageKind::BTreeLeaf)) {
      leafSlots_->reset(page->data());
      leaf_ = std::move(page);
      leafRange_ = range;
      return {};
    }
    if (type != uint8_t(PageKind::BTreeInternal)) return fail(tree_.corruptionError("search", id, page.get()));
    if (depth_ + 1 >= size_t(kMaxTreeDepth)) {
      return fail(tree_.structureError("search", id, fmt::format("deeper than {} levels", kMaxTreeDepth)));
    }
    if (path_.size() == depth_) path_.push_back(Inner{nullptr, {}, std::make_unique<InternalSlots>()});
    Inner& at = path_[depth_++];
    // A copy of the thread's parsed offsets: the seeker keeps them past the thread's next parse.
    *at.slots = btree_page::parsedInternal(tree_.pager_, id, page);
    at.page = std::move(page);
    at.range = range;
    childFor(at, key, id, range);
  }
}

}  // namespace korvex
