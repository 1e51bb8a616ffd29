#include "storage/btree_seek.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>

#include "storage/btree.h"
#include "storage/pager.h"
#include "support/fault_vfs.h"

namespace korvex {
namespace {

using testing::FaultVfs;

class BTreeSeekerTest : public ::testing::Test {
 protected:
  void SetUp() override { pager_ = Pager::Open("db.kvx", vfs_).value(); }

  // What a lone lookup answers for the key: its value, or none when absent.
  std::optional<std::string> lone(BTree& tree, std::string_view key) {
    auto got = tree.GetLarge(key);
    if (!got) {
      EXPECT_TRUE(got.error().is(Code::KeyNotFound)) << got.error().message();
      return std::nullopt;
    }
    return *got;
  }

  FaultVfs vfs_;
  std::unique_ptr<Pager> pager_;
};

// Enough keys for two levels of internal pages, so that a seek can leave the kept path at the
// leaf, at the middle level or at the root. Every seventh key is absent; some values live in
// overflow chains.
TEST_F(BTreeSeekerTest, AgreesWithLoneLookupsInEveryOrder) {
  auto tree = NewBTree(*pager_).value();
  std::vector<std::string> probes;
  for (int i = 0; i < 40000; ++i) {
    std::string key = fmt::format("row{:06}", i * 3);
    probes.push_back(key);
    probes.push_back(key + "x");  // between two stored keys
    if (i % 7 == 3) continue;
    size_t len = i % 997 == 0 ? 9000 : size_t(60 + i % 90);
    ASSERT_TRUE(tree->InsertLarge(key, std::string(len, char('a' + i % 26))));
  }
  probes.push_back("");      // below every key
  probes.push_back("zzz");   // above every key
  PageRef root = pager_->ReadPage(tree->RootID()).value();
  ASSERT_EQ((*root)[0], uint8_t(PageKind::BTreeInternal));
  PageRef middle = pager_->ReadPage(getU32(root->data() + 5)).value();
  ASSERT_EQ((*middle)[0], uint8_t(PageKind::BTreeInternal)) << "the tree needs three levels";

  std::vector<std::string> ascending = probes;
  std::sort(ascending.begin(), ascending.end());
  std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
  std::vector<std::string> shuffled = probes;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
  shuffled.resize(5000);
  // The same key twice, and a run that turns back to the start.
  std::vector<std::string> repeats{ascending[500], ascending[500], ascending[70000], ascending[3], ascending[3]};

  for (const auto* order : {&ascending, &descending, &shuffled, &repeats}) {
    BTreeSeeker seeker(*tree);
    size_t found = 0;
    for (const std::string& key : *order) {
      auto got = seeker.findLarge(key);
      ASSERT_TRUE(got) << got.error().message();
      std::optional<std::string> want = lone(*tree, key);
      ASSERT_EQ(got->has_value(), want.has_value()) << key;
      if (want) {
        ASSERT_EQ(**got, *want) << key;
        ++found;
      }
    }
    EXPECT_GT(found, 0u);
  }
}

// Leaves read ahead, some cached and some not (the page file was reopened and a third of the
// keys looked up alone), serve the lookups of the keys they were read for; a lookup of a key
// that was not read ahead, or of one whose read-ahead leaf was passed over, reads its leaf as usual.
TEST_F(BTreeSeekerTest, LeavesReadAheadServeTheirKeysCachedOrNot) {
  uint32_t root = 0;
  std::vector<std::string> probes;
  {
    auto tree = NewBTree(*pager_).value();
    for (int i = 0; i < 30000; ++i) {
      std::string key = fmt::format("k{:06}", i * 2);
      probes.push_back(key);
      probes.push_back(key + "~");  // absent, between two stored keys
      ASSERT_TRUE(tree->InsertLarge(key, i % 977 == 0 ? std::string(7000, 'o') : fmt::format("v{}", i)));
    }
    root = tree->RootID();
    ASSERT_TRUE(pager_->Flush());
  }
  std::sort(probes.begin(), probes.end());
  pager_.reset();
  pager_ = Pager::Open("db.kvx", vfs_).value();
  auto tree = LoadBTree(*pager_, root);
  for (size_t i = 0; i < probes.size(); i += 3) lone(*tree, probes[i]);

  for (size_t skipEvery : {size_t(0), size_t(5)}) {
    BTreeSeeker seeker(*tree);
    size_t aheadEnd = 0, readAhead = 0, found = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
      if (i == aheadEnd) {
        const size_t covered = seeker.readAhead(std::span(probes).subspan(i, std::min<size_t>(16, probes.size() - i)));
        readAhead += covered;
        aheadEnd = i + std::max<size_t>(1, covered);
      }
      if (skipEvery != 0 && i % skipEvery == 0) continue;
      auto got = seeker.findLarge(probes[i]);
      ASSERT_TRUE(got) << got.error().message();
      std::optional<std::string> want = lone(*tree, probes[i]);
      ASSERT_EQ(got->has_value(), want.has_value()) << probes[i];
      if (want) {
        ASSERT_EQ(**got, *want) << probes[i];
        ++found;
      }
    }
    EXPECT_GT(readAhead, probes.size() / 2) << "most keys are read ahead";
    EXPECT_GT(found, 20000u);
  }
}

// A leaf whose entry count claims more than the page holds: the zeroed rest of the page reads
// as empty entries until one would run past the end; lookups in key order find the entries
// there and none reads beyond the page.
TEST_F(BTreeSeekerTest, OverstatedLeafCountStaysInsideThePage) {
  auto tree = NewBTree(*pager_).value();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tree->Insert("k" + std::to_string(i), std::string(100, char('a' + i))));
  PageBuf leaf = copyPage(*pager_->ReadPage(tree->RootID()).value());
  ASSERT_EQ((*leaf)[0], uint8_t(PageKind::BTreeLeaf));
  putU32(leaf->data() + 1, 900);
  ASSERT_TRUE(pager_->WritePage(tree->RootID(), std::move(leaf)));

  BTreeSeeker seeker(*tree);
  for (auto [key, want] : std::vector<std::pair<std::string, std::optional<char>>>{
           {"k0", 'a'}, {"k1", 'b'}, {"k4", 'e'}, {"k9", std::nullopt}, {"zz", std::nullopt}}) {
    auto got = seeker.findLarge(key);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->has_value(), want.has_value()) << key;
    if (want) EXPECT_EQ(**got, std::string(100, *want)) << key;
  }
}

TEST_F(BTreeSeekerTest, DamagedTreeIsCorruption) {
  auto tree = NewBTree(*pager_).value();
  tree->SetName("users");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tree->Insert("k" + std::to_string(i), std::string(1000, 'v')));
  const uint32_t root = tree->RootID();
  ASSERT_EQ(root, 3u);
  ASSERT_TRUE(pager_->WritePage(2, newPageBuf()));  // the right leaf becomes a free-looking page

  BTreeSeeker seeker(*tree);
  EXPECT_TRUE(seeker.findLarge("k1").has_value());
  auto damaged = seeker.findLarge("k4");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message(), tree->GetLarge("k4").error().message());
  // The seeker goes on serving keys on the sound leaf after the failure.
  auto after = seeker.findLarge("k0");
  ASSERT_TRUE(after && after->has_value());

  // A child pointer that loops back to the root ends in an error rather than a hang.
  PageBuf looped = copyPage(*pager_->ReadPage(root).value());
  putU32(looped->data() + 5, root);
  ASSERT_TRUE(pager_->WritePage(root, std::move(looped)));
  BTreeSeeker again(*tree);
  auto loop = again.findLarge("k9");
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().is(Code::Corrupted)) << loop.error().message();
}

}  // namespace
}  // namespace korvex
