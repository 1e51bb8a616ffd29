/*
 * Tests the B-tree both through its public calls and by reading and rewriting raw pages through
 * the pager. Fixed cases pin the leaf and internal page layouts, where splits fall, size limits,
 * bounded walks, subtree lists, overflow chains and the free list; damaged pages check that every
 * operation reports corruption instead of hanging or freeing a page twice. Randomised runs compare
 * each answer with a std::map across reopened files and committed or aborted transactions, then
 * free the tree to show no page leaked. A last test checks the eight-byte key comparison against
 * byte-string order.
 */
#include "storage/btree.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "storage/btree_page.h"
#include "storage/overflow.h"
#include "storage/pager.h"
#include "support/fault_vfs.h"
#include "support/page_store.h"
#include "support/temp_dir.h"
#include "support/workload.h"

namespace korvex {
namespace {

using testing::FaultVfs;

// Copies the whole page, so byte-exact comparisons also cover the zero padding after the last
// entry.
std::string btreePageBytes(Pager& pager, uint32_t id) {
  PageRef page = pager.ReadPage(id).value();
  return std::string(reinterpret_cast<const char*>(page->data()), kPageSize);
}

// The free list's length, or -1 when it loops or runs past the end of the file.
int64_t btreeFreeListLength(Pager& pager) {
  int64_t n = 0;
  // Each free page holds the next free page's id at byte 1, and 0 ends the list; counting more
  // pages than the file has, or meeting an id past its end, means a loop or a bad link, so the
  // walk gives up with -1 instead of spinning.
  for (uint32_t id = pager.freeListHead(); id != 0; ++n) {
    if (n > pager.TotalPages() || id > pager.TotalPages()) return -1;
    id = getU32(pager.ReadPage(id).value()->data() + 1);
  }
  return n;
}

// Reads a leaf's keys straight from its bytes: the entry count sits at byte 1, entries start at
// byte 9, and each is a two-byte key length, the key, a two-byte value length and the value, so an
// entry takes 4 + key + value bytes.
std::vector<std::string> btreeKeysOf(Pager& pager, uint32_t leaf) {
  std::vector<std::string> keys;
  std::string page = btreePageBytes(pager, leaf);
  const auto* p = reinterpret_cast<const uint8_t*>(page.data());
  uint32_t at = 9;
  for (uint32_t i = 0; i < getU32(p + 1); ++i) {
    uint16_t k = getU16(p + at);
    keys.emplace_back(page.substr(at + 2, k));
    at += 4 + k + getU16(p + at + 2 + k);
  }
  return keys;
}

// Every test gets a fresh pager over its own fault-injecting VFS, so page numbers start over;
// newTree's first page is page 1, as LeafPageLayout checks.
class BTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { pager_ = Pager::Open("db.kvx", vfs_).value(); }
  std::unique_ptr<BTree> newTree() { return NewBTree(*pager_).value(); }

  FaultVfs vfs_;
  std::unique_ptr<Pager> pager_;
};

// Keys inserted out of order land sorted; the wanted length 9 + 6 + 7 + 5 is the header plus
// entries of 4 + 1 + 1, 4 + 1 + 2 and 4 + 1 + 0 bytes, and the rest of the page must stay zero.
TEST_F(BTreeTest, LeafPageLayout) {
  auto tree = newTree();
  ASSERT_EQ(tree->RootID(), 1u);
  ASSERT_TRUE(tree->Insert("b", "22"));
  ASSERT_TRUE(tree->Insert("a", "1"));
  ASSERT_TRUE(tree->Insert("c", ""));
  std::string want(kPageSize, '\0');
  const std::string head("\x03\x03\x00\x00\x00\x00\x00\x00\x00"
                         "\x01\x00" "a" "\x01\x00" "1"
                         "\x01\x00" "b" "\x02\x00" "22"
                         "\x01\x00" "c" "\x00\x00", 9 + 6 + 7 + 5);
  want.replace(0, head.size(), head);
  EXPECT_EQ(btreePageBytes(*pager_, 1), want);
  EXPECT_EQ(tree->Get("b").value(), "22");
  EXPECT_EQ(tree->Count().value(), 3);
}

TEST_F(BTreeTest, RootSplitWritesInternalPageAndLinks) {
  auto tree = newTree();
  // Entries of 1006 bytes: four fit in a leaf (9 + 4024), the fifth splits it.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tree->Insert("k" + std::to_string(i), std::string(1000, 'v')));
  // Filled in key order: the left page keeps the largest prefix that fits.
  ASSERT_EQ(tree->RootID(), 3u);
  std::string want(kPageSize, '\0');
  const std::string head("\x02\x01\x00\x00\x00\x02\x00\x00\x00"
                         "\x01\x00\x00\x00\x02\x00" "k4", 17);
  want.replace(0, head.size(), head);
  EXPECT_EQ(btreePageBytes(*pager_, 3), want);
  EXPECT_EQ(btreeKeysOf(*pager_, 1), (std::vector<std::string>{"k0", "k1", "k2", "k3"}));
  EXPECT_EQ(btreeKeysOf(*pager_, 2), (std::vector<std::string>{"k4"}));
  // Byte 5 of a leaf links to the next leaf, and the last leaf holds 0.
  EXPECT_EQ(getU32(reinterpret_cast<const uint8_t*>(btreePageBytes(*pager_, 1).data()) + 5), 2u);
  EXPECT_EQ(getU32(reinterpret_cast<const uint8_t*>(btreePageBytes(*pager_, 2).data()) + 5), 0u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tree->Get("k" + std::to_string(i)).has_value());
}

// Each row builds its own pager so the leaves are again pages 1 and 2; the same five 1006-byte
// entries split differently by the position of the entry that overflows the leaf.
TEST_F(BTreeTest, SplitPointDependsOnWhereTheEntryLands) {
  struct Case {
    const char* name;
    std::vector<int> order;
    std::vector<std::string> left, right;
  };
  const Case cases[] = {
      {"ascending keeps the left page full", {0, 1, 2, 3, 4}, {"k0", "k1", "k2", "k3"}, {"k4"}},
      {"descending keeps the right page full", {4, 3, 2, 1, 0}, {"k0"}, {"k1", "k2", "k3", "k4"}},
      {"middle balances the pages", {0, 1, 3, 4, 2}, {"k0", "k1"}, {"k2", "k3", "k4"}},
  };
  for (const Case& c : cases) {
    FaultVfs vfs;
    auto pager = Pager::Open("db.kvx", vfs).value();
    auto tree = NewBTree(*pager).value();
    for (int i : c.order) ASSERT_TRUE(tree->Insert("k" + std::to_string(i), std::string(1000, 'v')));
    EXPECT_EQ(btreeKeysOf(*pager, 1), c.left) << c.name;
    EXPECT_EQ(btreeKeysOf(*pager, 2), c.right) << c.name;
    std::string root = btreePageBytes(*pager, tree->RootID());
    // The key at offset 15 of the root must be the right leaf's first key, so the separator is the
    // smallest key on the right page.
    EXPECT_EQ(root.substr(15, 2), c.right.front()) << c.name;
  }
}

TEST_F(BTreeTest, EntriesNearTwoKiBSplitThreeWays) {
  auto tree = newTree();
  // 1805 + 1805 + 405 bytes fit one leaf; a 2305-byte entry between the first two leaves no
  // two-way split that fits.
  ASSERT_TRUE(tree->Insert("a", std::string(1800, 'a')));
  ASSERT_TRUE(tree->Insert("c", std::string(1800, 'c')));
  ASSERT_TRUE(tree->Insert("d", std::string(400, 'd')));
  ASSERT_TRUE(tree->Insert("b", std::string(2300, 'b')));
  EXPECT_EQ(btreeKeysOf(*pager_, 1), std::vector<std::string>{"a"});
  EXPECT_EQ(btreeKeysOf(*pager_, 2), std::vector<std::string>{"b"});
  EXPECT_EQ(btreeKeysOf(*pager_, 3), (std::vector<std::string>{"c", "d"}));
  ASSERT_EQ(tree->RootID(), 4u);
  std::string want(kPageSize, '\0');
  const std::string head("\x02\x02\x00\x00\x00\x03\x00\x00\x00"
                         "\x01\x00\x00\x00\x01\x00" "b"
                         "\x02\x00\x00\x00\x01\x00" "c", 9 + 7 + 7);
  want.replace(0, head.size(), head);
  EXPECT_EQ(btreePageBytes(*pager_, 4), want);
  // Each leaf links to the next one.
  for (uint32_t id : {1u, 2u, 3u}) {
    // The leaves must chain 1, 2, 3 and then 0, which is what lets the scan below cross all three.
    EXPECT_EQ(getU32(reinterpret_cast<const uint8_t*>(btreePageBytes(*pager_, id).data()) + 5), id == 3 ? 0 : id + 1);
  }
  EXPECT_EQ(tree->Get("b").value(), std::string(2300, 'b'));
  std::string seen;
  ASSERT_TRUE(tree->Scan([&](std::string_view k, std::string_view) { seen += k; return true; }));
  EXPECT_EQ(seen, "abcd");
  EXPECT_EQ(tree->Count().value(), 4);
}

TEST_F(BTreeTest, OversizedKeysAndEntriesAreRefusedUnchanged) {
  auto tree = newTree();
  ASSERT_TRUE(tree->Insert(std::string(256, 'k'), "v"));
  ASSERT_TRUE(tree->InsertLarge(std::string(256, 'l'), std::string(5000, 'v')));
  // Taken after the valid inserts, so the refused ones can be shown to allocate no page.
  const uint32_t pages = pager_->TotalPages();
  for (bool large : {false, true}) {
    // 256 bytes is the longest key accepted; one more fails with KeyTooLong whether the value is
    // inline or large.
    Status st = large ? tree->InsertLarge(std::string(257, 'k'), std::string(5000, 'v'))
                      : tree->Insert(std::string(257, 'k'), "v");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "key exceeds maximum length");
    EXPECT_TRUE(st.error().is(Code::KeyTooLong));
  }
  // A raw entry larger than an empty leaf can hold.
  EXPECT_FALSE(tree->Insert("k", std::string(4083, 'v')));
  EXPECT_EQ(pager_->TotalPages(), pages);
  EXPECT_EQ(tree->Count().value(), 2);
  // 4 + 1 + 4082 makes 4087 bytes and is accepted; the 4083-byte value, one byte more, was refused
  // above.
  ASSERT_TRUE(tree->Insert("k", std::string(4082, 'v')));  // exactly 4087 bytes
  EXPECT_EQ(tree->Get("k").value().size(), 4082u);
}

TEST_F(BTreeTest, ReplaceKeepsCountAndDeleteEverythingLeavesEmptyLeaves) {
  auto tree = newTree();
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(tree->Insert(fmt::format("key{:05}", i), std::string(i % 50, 'x')));
  ASSERT_TRUE(tree->Insert("key00007", "replaced"));
  EXPECT_EQ(tree->Count().value(), 2000);
  EXPECT_EQ(tree->Get("key00007").value(), "replaced");
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(tree->Delete(fmt::format("key{:05}", i)));
  EXPECT_EQ(tree->Count().value(), 0);
  // Both the tracked count and the one taken after InvalidateCount must be 0 once every key is
  // deleted.
  tree->InvalidateCount();
  EXPECT_EQ(tree->Count().value(), 0);
  int calls = 0;
  auto count = [&](std::string_view, std::string_view) { ++calls; return true; };
  // A walk over empty leaves still runs to its end and returns true without calling the callback.
  EXPECT_TRUE(tree->Scan(count).value());
  EXPECT_TRUE(tree->ScanDesc(count).value());
  EXPECT_EQ(calls, 0);
  for (const char* k : {"key00007", "nothing"}) {
    // A missing key fails with KeyNotFound in Get, Delete and DeleteLarge alike, whether it was
    // deleted or never inserted.
    EXPECT_TRUE(tree->Get(k).error().is(Code::KeyNotFound));
    Status del = tree->Delete(k);
    EXPECT_EQ(del.error().message(), "key not found");
    EXPECT_TRUE(tree->DeleteLarge(k).error().is(Code::KeyNotFound));
  }
}

TEST_F(BTreeTest, BoundedWalks) {
  auto tree = newTree();
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(tree->Insert(k, std::string("v") + k));
  using Bound = std::optional<std::string_view>;
  struct Case {
    const char* name;
    bool desc;
    Bound bound;
    std::string want;
  };
  // scanNodeAfter visits keys strictly greater than the bound, ascending; scanNodeDescBelow keys
  // strictly less, descending; no bound means the whole tree. So after "" yields everything, below
  // "" nothing, and "a\x01" sorts between a and b.
  const Case cases[] = {
      {"after b", false, "b", "c"},
      {"below b", true, "b", "a"},
      {"ascending", false, std::nullopt, "abc"},
      {"descending", true, std::nullopt, "cba"},
      {"after empty bound", false, "", "abc"},
      {"below empty bound", true, "", ""},
      {"after last", false, "c", ""},
      {"below past the end", true, "zz", "cba"},
      {"after a prefix", false, "a\x01", "bc"},
  };
  for (const Case& c : cases) {
    std::string seen;
    auto fn = [&](std::string_view k, std::string_view v) {
      EXPECT_EQ(v, std::string("v") + std::string(k));
      seen += k;
      return true;
    };
    Result<bool> raw = c.desc ? tree->scanNodeDescBelow(tree->RootID(), c.bound, fn)
                              : tree->scanNodeAfter(tree->RootID(), c.bound, fn);
    // A walk the callback never stopped returns true.
    EXPECT_TRUE(raw.value()) << c.name;
    EXPECT_EQ(seen, c.want) << c.name;
  }
  // A callback that stops at once stops the walk.
  int calls = 0;
  auto stop = [&](std::string_view, std::string_view) { ++calls; return false; };
  EXPECT_FALSE(tree->Scan(stop).value());
  EXPECT_FALSE(tree->ScanDesc(stop).value());
  EXPECT_FALSE(tree->ScanLargeAfter(std::nullopt, stop).value());
  // Each of the three walks calls the callback once and stops at once, hence 3 calls and false
  // from each.
  EXPECT_EQ(calls, 3);
}

// However many subtrees are asked for, walking them in turn walks the whole tree, and a leaf root
// is its own only subtree.
TEST_F(BTreeTest, SubtreesCoverTheTreeInOrder) {
  auto tree = newTree();
  ASSERT_TRUE(tree->Insert("only", "v"));
  // While the root is a leaf, the root is the only subtree whatever count is asked.
  EXPECT_EQ(tree->Subtrees(8).value(), std::vector<uint32_t>{tree->RootID()});
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(tree->InsertLarge(fmt::format("k{:05}", i), std::string(150, 'v')));

  std::vector<std::string> whole;
  ASSERT_TRUE(tree->ScanLarge([&](std::string_view k, std::string_view) { whole.emplace_back(k); return true; }));
  size_t previous = 0;
  // A larger ask never yields fewer subtrees, and for every ask the subtrees walked one after
  // another must give exactly the keys of the full scan, in order.
  for (size_t want : {1, 2, 8, 64, 100000}) {
    std::vector<uint32_t> subtrees = tree->Subtrees(want).value();
    EXPECT_GE(subtrees.size(), previous) << want;
    previous = subtrees.size();
    std::vector<std::string> joined;
    for (uint32_t id : subtrees) {
      ASSERT_TRUE(tree->ScanLargeNode(id, [&](std::string_view k, std::string_view) { joined.emplace_back(k); return true; }));
    }
    EXPECT_EQ(joined, whole) << want;
  }
  EXPECT_EQ(tree->Subtrees(1).value(), std::vector<uint32_t>{tree->RootID()});
  EXPECT_GT(previous, 100u) << "the largest ask reaches the leaves";
}

TEST_F(BTreeTest, LoadedTreeCountsOnceThenTracks) {
  auto tree = newTree();
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(tree->Insert(fmt::format("{:04}", i), "v"));
  auto loaded = LoadBTree(*pager_, tree->RootID());
  EXPECT_EQ(loaded->Count().value(), 500);
  ASSERT_TRUE(loaded->Insert("new", "v"));
  ASSERT_TRUE(loaded->Insert("new", "v2"));
  ASSERT_TRUE(loaded->Delete("0001"));
  ASSERT_TRUE(loaded->Delete("0002"));
  // 500 keys, plus "new" once since its second insert replaces, minus two deletes: 499.
  EXPECT_EQ(loaded->Count().value(), 499);
}

TEST_F(BTreeTest, LargeValuesRoundTripAndReplacedChainIsReused) {
  auto tree = newTree();
  ASSERT_TRUE(tree->InsertLarge("k", std::string(10000, 'x')));
  std::string ref = tree->Get("k").value();
  // A value too long to stay inline is stored as a nine-byte reference whose bytes from 5 hold the
  // first overflow page.
  ASSERT_EQ(ref.size(), 9u);
  const uint32_t first = getU32(reinterpret_cast<const uint8_t*>(ref.data()) + 5);
  std::vector<uint32_t> oldChain;
  ASSERT_TRUE(overflowChainPages(*pager_, ref, oldChain).value());
  // 10000 bytes take a chain of three overflow pages.
  ASSERT_EQ(oldChain.size(), 3u);
  EXPECT_EQ(oldChain.front(), first);

  // The old chain is freed before the new one is written: its pages come back last freed first.
  ASSERT_TRUE(tree->InsertLarge("k", std::string(10000, 'y')));
  std::vector<uint32_t> newChain;
  ASSERT_TRUE(overflowChainPages(*pager_, tree->Get("k").value(), newChain).value());
  // The old chain is freed first and the free list hands out the last freed page first, so the new
  // chain is the old one reversed.
  EXPECT_EQ(newChain, (std::vector<uint32_t>{oldChain[2], oldChain[1], oldChain[0]}));
  EXPECT_EQ(tree->GetLarge("k").value(), std::string(10000, 'y'));
  EXPECT_EQ(tree->Count().value(), 1);

  ASSERT_TRUE(tree->InsertLarge("small", "tiny"));
  // A short value given to InsertLarge stays inline behind one zero byte, while ScanLarge yields
  // plain values of both kinds.
  EXPECT_EQ(tree->Get("small").value(), std::string("\x00tiny", 5));
  std::string walked;
  ASSERT_TRUE(tree->ScanLarge([&](std::string_view k, std::string_view v) {
    walked += fmt::format("{}={};", k, v.size());
    return true;
  }));
  EXPECT_EQ(walked, "k=10000;small=4;");

  ASSERT_TRUE(tree->DeleteLarge("k"));
  // Deleting k frees its three chain pages; the leaf still holds "small", so the free list is
  // exactly 3.
  EXPECT_EQ(btreeFreeListLength(*pager_), 3);
}

TEST_F(BTreeTest, FreeAllReturnsTreeAndOverflowPages) {
  auto tree = newTree();
  auto fill = [](BTree& t) {
    for (int i = 0; i < 3000; ++i) {
      // Every hundredth value takes 9000 bytes and every other seventh 2100, the rest under 300,
      // mixing overflow chains with inline values.
      size_t len = i % 100 == 0 ? 9000 : i % 7 == 0 ? 2100 : size_t(i % 300);
      ASSERT_TRUE(t.InsertLarge(fmt::format("key{:05}", i), std::string(len, char('a' + i % 26))));
    }
  };
  fill(*tree);
  const uint32_t total = pager_->TotalPages();
  ASSERT_EQ(btreeFreeListLength(*pager_), 0);
  ASSERT_TRUE(tree->FreeAll());
  // Nothing else lives in this file: every page is free again.
  EXPECT_EQ(btreeFreeListLength(*pager_), int64_t(total));
  auto again = newTree();
  fill(*again);
  // Refilling with the same data must fit in the freed pages, so the file does not grow.
  EXPECT_EQ(pager_->TotalPages(), total);
}

// Builds a root over two leaves and hands back the root's id.
uint32_t btreeTwoLeaves(BTree& tree) {
  // Five 1006-byte entries overflow the first leaf, leaving leaves 1 and 2 under root 3.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tree.Insert("k" + std::to_string(i), std::string(1000, 'v')));
  return tree.RootID();
}

TEST_F(BTreeTest, WrongPageKindIsCorruption) {
  auto tree = newTree();
  tree->SetName("users");
  ASSERT_EQ(btreeTwoLeaves(*tree), 3u);
  ASSERT_TRUE(pager_->WritePage(2, newPageBuf()));  // the right leaf becomes a free-looking page
  // Page 2 now has kind 0, neither leaf nor internal; every operation that reaches it must give
  // the same message with only its own op name changed.
  const std::string prefix = "database file is corrupted: tree=\"users\" op=";
  const std::string suffix = " page=2 root=3 page_type=0 (expected leaf=3 or internal=2)";
  struct Case {
    const char* op;
    std::function<Status()> run;
  };
  const Case cases[] = {
      {"search", [&]() -> Status { KVX_TRY(tree->Get("k4")); return {}; }},
      {"search", [&]() -> Status { KVX_TRY(tree->GetLarge("k9")); return {}; }},
      {"insert", [&] { return tree->Insert("k5", "v"); }},
      {"delete", [&] { return tree->Delete("k4"); }},
      {"integrity-check", [&] { return tree->checkIntegrity(); }},
  };
  for (const Case& c : cases) {
    Status st = c.run();
    ASSERT_FALSE(st) << c.op;
    EXPECT_EQ(st.error().message(), prefix + c.op + suffix);
    EXPECT_TRUE(st.error().is(Code::Corrupted));
  }
  // Walks pass over the page; lookups elsewhere still work.
  std::string seen;
  // Scans pass over the damaged page, so only k0 to k3 come back.
  EXPECT_TRUE(tree->Scan([&](std::string_view k, std::string_view) { seen += k; return true; }).value());
  EXPECT_EQ(seen, "k0k1k2k3");
  EXPECT_TRUE(tree->Get("k1").has_value());

  // A tree loaded without SetName names itself <unknown> in errors.
  auto unnamed = LoadBTree(*pager_, 3);
  EXPECT_EQ(unnamed->Get("k4").error().message(),
            "database file is corrupted: tree=\"<unknown>\" op=search" + suffix);
}

TEST_F(BTreeTest, ChildPointerLoopIsCorruptionNotACrash) {
  auto tree = newTree();
  const uint32_t root = btreeTwoLeaves(*tree);
  // The root's rightmost child points back at the root.
  PageBuf looped = copyPage(*pager_->ReadPage(root).value());
  putU32(looped->data() + 5, root);
  ASSERT_TRUE(pager_->WritePage(root, std::move(looped)));
  // Dropping the tracked count makes Count walk the pages and meet the loop instead of answering
  // from memory.
  tree->InvalidateCount();
  // Recorded so the end can show that the failed FreeAll neither freed nor allocated a page.
  const uint32_t total = pager_->TotalPages();

  auto any = [](std::string_view, std::string_view) { return true; };
  const std::vector<std::pair<const char*, std::function<Status()>>> ops = {
      {"get", [&]() -> Status { KVX_TRY(tree->Get("k9")); return {}; }},
      {"insert", [&] { return tree->Insert("k9", "v"); }},
      {"delete", [&] { return tree->Delete("k9"); }},
      {"scan", [&]() -> Status { KVX_TRY(tree->Scan(any)); return {}; }},
      {"scan desc", [&]() -> Status { KVX_TRY(tree->ScanDesc(any)); return {}; }},
      {"scan after", [&]() -> Status { KVX_TRY(tree->ScanLargeAfter("k", any)); return {}; }},
      {"scan below", [&]() -> Status { KVX_TRY(tree->ScanLargeDescBelow("z", any)); return {}; }},
      {"count", [&]() -> Status { KVX_TRY(tree->Count()); return {}; }},
      {"integrity", [&] { return tree->checkIntegrity(); }},
      {"free all", [&] { return tree->FreeAll(); }},
  };
  for (const auto& [name, run] : ops) {
    Status st = run();
    ASSERT_FALSE(st) << name;
    // Every operation, walk, count, check or free, must stop at the loop with Corrupted rather
    // than recurse forever.
    EXPECT_TRUE(st.error().is(Code::Corrupted)) << name << ": " << st.error().message();
  }
  // FreeAll found the loop before freeing anything.
  EXPECT_EQ(btreeFreeListLength(*pager_), 0);
  EXPECT_EQ(pager_->TotalPages(), total);
}

TEST_F(BTreeTest, SharedChildIsNeverFreedTwice) {
  auto tree = newTree();
  const uint32_t root = btreeTwoLeaves(*tree);
  PageBuf shared = copyPage(*pager_->ReadPage(root).value());
  putU32(shared->data() + 5, 1);  // rightmost child = the first entry's child
  ASSERT_TRUE(pager_->WritePage(root, std::move(shared)));
  // Page 1 is now reachable from two pointers; FreeAll must report the duplicate and leave the
  // free list empty.
  Status st = tree->FreeAll();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "database file is corrupted: tree=\"<unknown>\" op=free page=1 root=3: page reached twice");
  EXPECT_EQ(btreeFreeListLength(*pager_), 0);
}

// ---- random operations against std::map ----

struct BtreeModelRng {
  std::mt19937_64 gen;
  explicit BtreeModelRng(uint64_t seed) : gen(seed) {}
  // Returns a value in [0, n) by modulo, so n must be at least 1.
  size_t below(size_t n) { return size_t(gen() % n); }
};

std::vector<std::string> btreeKeyPool(BtreeModelRng& rng, size_t n) {
  const std::string prefixes[] = {std::string(200, 'p'), std::string(200, '\xff'), std::string(199, '\0')};
  const char alphabet[] = {'\0', 'a', 'b', '\xff'};
  // The set starts with the empty key and drops duplicates, so the pool comes back sorted; long
  // keys reach at most 200 + 56 = 256 bytes, the key limit.
  std::set<std::string> keys{""};
  while (keys.size() < n) {
    std::string k;
    switch (rng.below(10)) {
      case 0:
      case 1:  // short keys over four bytes: many prefixes of each other
        for (size_t len = rng.below(5); len > 0; --len) k.push_back(alphabet[rng.below(4)]);
        break;
      case 2:
      case 3:
      case 4:  // long keys with shared prefixes, up to the 256-byte limit
        k = prefixes[rng.below(3)];
        for (size_t len = rng.below(57); len > 0; --len) k.push_back(char(rng.below(256)));
        break;
      default:
        for (size_t len = 1 + rng.below(40); len > 0; --len) k.push_back(char(rng.below(256)));
    }
    keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

std::string btreeModelValue(BtreeModelRng& rng, bool large) {
  size_t len;
  size_t pick = rng.below(100);
  if (!large) {
    // Half the raw entries near 2 KiB, where a leaf split can need three pages.
    len = pick < 30 ? rng.below(100) : pick < 40 ? 100 + rng.below(900) : 1700 + rng.below(340);
  } else if (pick < 50) {
    // Large values: half under 100 bytes, a quarter 100 to 999, a fifth 2000 to 2099, and the rest
    // 2100 to 40099 bytes.
    len = rng.below(100);
  } else if (pick < 75) {
    len = 100 + rng.below(900);
  } else if (pick < 95) {
    len = 2000 + rng.below(100);  // around the inline limit
  } else {
    len = 2100 + rng.below(38000);
  }
  std::string v(len, '\0');
  uint64_t x = rng.gen();
  // Each step advances a 64-bit linear congruential state seeded from the generator and copies up
  // to eight bytes of it; the last step copies only what is left, so any length works.
  for (size_t i = 0; i < len; i += 8) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::memcpy(v.data() + i, &x, std::min<size_t>(8, len - i));
  }
  return v;
}

class BTreeModelTest : public ::testing::TestWithParam<bool> {};

void btreeCheckAgainstModel(BTree& tree, const std::map<std::string, std::string>& model, bool large,
                            BtreeModelRng& rng, const std::vector<std::string>& pool) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Compares full walks both ways, the count and the integrity check with the model, then runs 30
  // rounds of limited walks and prefix probes from random pool keys.
  auto collect = [](Entries& out) {
    return [&out](std::string_view k, std::string_view v) {
      out.emplace_back(k, v);
      return true;
    };
  };
  Entries asc, desc;
  ASSERT_TRUE((large ? tree.ScanLarge(collect(asc)) : tree.Scan(collect(asc))).value());
  ASSERT_TRUE((large ? tree.ScanLargeDescBelow(std::nullopt, collect(desc)) : tree.ScanDesc(collect(desc))).value());
  ASSERT_TRUE(std::equal(asc.begin(), asc.end(), model.begin(), model.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
  ASSERT_TRUE(std::equal(desc.begin(), desc.end(), model.rbegin(), model.rend(),
                         [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
  ASSERT_EQ(tree.Count().value(), int64_t(model.size()));
  ASSERT_TRUE(tree.checkIntegrity());

  for (int round = 0; round < 30; ++round) {
    const std::string& bound = pool[rng.below(pool.size())];
    const size_t limit = 1 + rng.below(40);
    std::vector<std::string> after, below;
    // The callback stops the walk once limit keys are collected.
    auto upTo = [limit](std::vector<std::string>& out) {
      return [&out, limit](std::string_view k, std::string_view) {
        out.emplace_back(k);
        return out.size() < limit;
      };
    };
    bool afterEnd = (large ? tree.ScanLargeAfter(bound, upTo(after))
                           : tree.scanNodeAfter(tree.RootID(), bound, upTo(after))).value();
    bool belowEnd = (large ? tree.ScanLargeDescBelow(bound, upTo(below))
                           : tree.scanNodeDescBelow(tree.RootID(), bound, upTo(below))).value();
    std::vector<std::string> wantAfter, wantBelow;
    for (auto it = model.upper_bound(bound); it != model.end() && wantAfter.size() < limit; ++it) {
      wantAfter.push_back(it->first);
    }
    for (auto it = std::make_reverse_iterator(model.lower_bound(bound));
         it != model.rend() && wantBelow.size() < limit; ++it) {
      wantBelow.push_back(it->first);
    }
    ASSERT_EQ(after, wantAfter);
    ASSERT_EQ(below, wantBelow);
    // A walk returns true only when it ran out of keys before the callback stopped it: with limit
    // 3 and five keys past the bound, the third call returns false and so does the walk; with two
    // keys past it the walk ends by itself and returns true, as 2 < 3 predicts.
    ASSERT_EQ(afterEnd, wantAfter.size() < limit);
    ASSERT_EQ(belowEnd, wantBelow.size() < limit);

    // Prefixes of every length, the empty one and whole keys included: the first key not below
    // one may sit on the next leaf.
    const std::string prefix = bound.substr(0, size_t(round * 7) % (bound.size() + 1));
    // The length round*7 mod (bound size + 1) runs from zero to the whole bound, so round 0 always
    // probes the empty prefix.
    auto first = model.lower_bound(prefix);
    ASSERT_EQ(tree.HasKeyWithPrefix(prefix).value(), first != model.end() && first->first.starts_with(prefix))
        << "prefix " << prefix;
  }
}

TEST_P(BTreeModelTest, RandomOperationsAgreeWithMap) {
  const bool large = GetParam();
  testing::TempDir dir;
  const std::string path = dir.file("model.kvx");
  // Each parameter gets its own seed and pool size; a pool of a few thousand keys makes inserts
  // often replace and deletes often hit.
  BtreeModelRng rng(large ? 20240601 : 20240602);
  const std::vector<std::string> pool = btreeKeyPool(rng, large ? 6000 : 4000);
  std::map<std::string, std::string> model;

  auto pager = Pager::Open(path).value();
  auto tree = NewBTree(*pager).value();
  tree->SetName("model");
  const int kOps = testing::scaledWorkload(large ? 250000 : 200000, 20000);
  for (int op = 1; op <= kOps; ++op) {
    const std::string& key = pool[rng.below(pool.size())];
    // 45% inserts or replacements, 25% deletes, 30% lookups, each checked against the map.
    size_t kind = rng.below(100);
    if (kind < 45) {
      std::string value = btreeModelValue(rng, large);
      ASSERT_TRUE(large ? tree->InsertLarge(key, value) : tree->Insert(key, value));
      model[key] = std::move(value);
    } else if (kind < 70) {
      Status st = large ? tree->DeleteLarge(key) : tree->Delete(key);
      // A delete must succeed exactly when the map held the key, and otherwise fail with
      // KeyNotFound.
      ASSERT_EQ(st.has_value(), model.erase(key) == 1);
      if (!st) {
        ASSERT_TRUE(st.error().is(Code::KeyNotFound));
      }
    } else {
      Result<std::string> got = large ? tree->GetLarge(key) : tree->Get(key);
      auto it = model.find(key);
      ASSERT_EQ(got.has_value(), it != model.end());
      if (got) {
        ASSERT_EQ(*got, it->second);
      }
    }
    if (op % 25000 == 0) {
      ASSERT_NO_FATAL_FAILURE(btreeCheckAgainstModel(*tree, model, large, rng, pool)) << "after op " << op;
    }
    if (op % 100000 == 0) {
      // Everything must survive the page file being written out and read back.
      const uint32_t root = tree->RootID();
      // The tree is dropped before Close and reloaded from its root, so the checks after reopening
      // see only what reached the file.
      tree.reset();
      ASSERT_TRUE(pager->Close());
      pager = Pager::Open(path).value();
      tree = LoadBTree(*pager, root);
      ASSERT_NO_FATAL_FAILURE(btreeCheckAgainstModel(*tree, model, large, rng, pool)) << "after reopen " << op;
    }
  }
  // No page leaked along the way: freeing the tree frees every page of the file.
  ASSERT_TRUE(tree->FreeAll());
  // Every page of the file is on the free list once the tree is freed, so no earlier operation
  // leaked one.
  EXPECT_EQ(btreeFreeListLength(*pager), int64_t(pager->TotalPages()));
}

// Names each run by its parameter: false uses Insert, Get and Delete, true their Large forms.
INSTANTIATE_TEST_SUITE_P(RawAndLarge, BTreeModelTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LargeValues" : "RawValues"; });

// The writer's probes and inserts start from the leaf the last insert wrote. Runs of ascending
// keys (numbers as text, which interleave with the keys already there and replace the values of
// those they meet), random keys, deletes in runs and at random, values too long to stay inline,
// and page transactions taken back all change that leaf under the tree; the answers must stay
// those of a map, and no page may leak.
TEST(BTreeWriterTest, ProbesAndInsertsAgreeWithMapAcrossTakenBackTransactions) {
  FaultVfs vfs;
  auto store = testing::PageStore::Open("db.kvx", vfs).value();
  Pager& pager = *store.pager;
  // The empty tree is made in its own committed transaction, so no later abort can take back the
  // root page.
  uint64_t tx = pager.BeginTx();
  auto tree = NewBTree(pager).value();
  ASSERT_TRUE(pager.CommitTx(tx));

  std::mt19937_64 rng(20241215);
  auto below = [&](uint64_t n) { return rng() % n; };
  std::map<std::string, std::string> model, committed;
  tx = pager.BeginTx();
  uint32_t committedRoot = tree->RootID();
  uint64_t next = 0;  // the next key of the current ascending run
  const int kOps = testing::scaledWorkload(60000, 8000);
  for (int op = 1; op <= kOps; ++op) {
    const uint64_t kind = below(100);
    if (kind < 2) {
      // End the transaction: kept, or taken back as a failed statement's is.
      if (below(2) == 0) {
        ASSERT_TRUE(pager.CommitTx(tx));
        committed = model;
        committedRoot = tree->RootID();
      } else {
        pager.AbortTx(tx);
        // After AbortTx the tree object still holds the root and tracked count of the undone work,
        // so both are set back to the committed state, and so is the model.
        tree->ResetRoot(committedRoot);
        tree->InvalidateCount();
        model = committed;
      }
      tx = pager.BeginTx();
    } else if (kind < 50) {
      // One insert in 40 restarts the ascending run at a random number; about one value in 20 is
      // 2100 to 5099 bytes long.
      if (below(40) == 0) next = below(30000);
      std::string key = std::to_string(next++);
      std::string value(below(20) == 0 ? 2100 + below(3000) : below(60), char('a' + below(26)));
      ASSERT_TRUE(tree->InsertLarge(key, value));
      model[key] = std::move(value);
    } else if (kind < 60) {
      // Random keys get the short value "r", replacing any long value they meet.
      std::string key = std::to_string(below(30000));
      ASSERT_TRUE(tree->InsertLarge(key, "r"));
      model[key] = "r";
    } else if (kind < 70) {
      // Half of the deletes go on with the ascending run, as a delete of many rows does.
      std::string key = std::to_string(below(2) == 0 ? next++ : below(30000));
      Status removed = tree->DeleteLarge(key);
      ASSERT_EQ(removed.has_value(), model.erase(key) == 1) << key;
    } else if (kind < 85) {
      // Probes aim at keys around and just past the run; the count must also match the map after
      // every change, aborts included.
      std::string key = std::to_string(below(next + 10));
      ASSERT_EQ(tree->ProbeKey(key).value(), model.contains(key)) << key << " after op " << op;
      ASSERT_EQ(tree->Count().value(), int64_t(model.size())) << "after op " << op;
    } else {
      // A prefix of one to four leading digits, which must be found exactly when the first key not
      // below it starts with it.
      std::string prefix = std::to_string(below(next + 10)).substr(0, 1 + below(4));
      auto first = model.lower_bound(prefix);
      ASSERT_EQ(tree->ProbePrefix(prefix).value(), first != model.end() && first->first.starts_with(prefix))
          << prefix << " after op " << op;
    }
  }
  // The last transaction is committed before the final comparison and the FreeAll check.
  ASSERT_TRUE(pager.CommitTx(tx));
  std::vector<std::pair<std::string, std::string>> stored;
  ASSERT_TRUE(tree->ScanLarge([&](std::string_view k, std::string_view v) {
    stored.emplace_back(k, v);
    return true;
  }));
  ASSERT_TRUE(std::equal(stored.begin(), stored.end(), model.begin(), model.end(),
                         [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
  EXPECT_EQ(tree->Count().value(), int64_t(model.size()));
  EXPECT_TRUE(tree->checkIntegrity());
  // No overflow chain was left behind by a replaced value: freeing the tree frees every page.
  tx = pager.BeginTx();
  // FreeAll runs inside a transaction like any other change to pages.
  ASSERT_TRUE(tree->FreeAll());
  ASSERT_TRUE(pager.CommitTx(tx));
  EXPECT_EQ(btreeFreeListLength(pager), int64_t(pager.TotalPages()));
}

TEST(BTreeShapeTest, PagesStayFewWhateverTheInsertOrder) {
  // Entries of about 20 bytes, 204 to a full leaf: 98 leaves hold them all. Numbers written as
  // plain text do not come in the order of their texts: "10" lands between "1" and "2", and
  // counting down, "9999" after every five-digit key.
  struct Case {
    const char* name;
    int order;
    bool plainText;
    uint32_t maxPages;
  };
  const Case cases[] = {
      {"ascending", 0, false, 105},          // full pages
      {"descending", 1, false, 105},
      {"random", 2, false, 150},             // pages about three quarters full
      {"ascending as text", 0, true, 105},   // passed entries move to the page before
      {"descending as text", 1, true, 220},  // about half full
  };
  for (const Case& c : cases) {
    FaultVfs vfs;
    auto pager = Pager::Open("db.kvx", vfs).value();
    auto tree = NewBTree(*pager).value();
    const int n = 20000;
    std::vector<int> order(n);
    // order 1 counts down, order 2 shuffles with a fixed seed, and order 0 counts up.
    for (int i = 0; i < n; ++i) order[i] = c.order == 1 ? n - 1 - i : i;
    if (c.order == 2) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
      const std::string key = c.plainText ? std::to_string(i) : fmt::format("{:016}", i);
      // The value pads key and value to 16 bytes together, so every entry takes 20 bytes however
      // long the number's text.
      ASSERT_TRUE(tree->Insert(key, std::string(16 - key.size(), 'v')));
    }
    EXPECT_LE(pager->TotalPages(), c.maxPages) << c.name;
    EXPECT_EQ(tree->Count().value(), n);
    EXPECT_TRUE(tree->checkIntegrity()) << c.name;
    int64_t seen = 0;
    std::string previous;
    // The scan must see every key once, each strictly greater than the one before.
    ASSERT_TRUE(tree->Scan([&](std::string_view key, std::string_view) {
      EXPECT_TRUE(seen == 0 || previous < key) << c.name;
      previous.assign(key);
      ++seen;
      return true;
    }));
    EXPECT_EQ(seen, n) << c.name;
    for (int i = 0; i < n; ++i) {
      const std::string key = c.plainText ? std::to_string(i) : fmt::format("{:016}", i);
      EXPECT_TRUE(tree->Get(key).has_value()) << c.name << " " << key;
    }
  }
}

// Searches compare a key with page keys through their first eight bytes as a number. Keys that
// are prefixes of each other, zero and 0xff bytes, lengths about eight, and page keys so near the
// page's end that eight bytes cannot be read must all order as byte strings do.
TEST(KeyProbeTest, OrdersPageKeysAsByteStrings) {
  using namespace std::string_literals;
  const std::vector<std::string> keys = {
      ""s,         "\0"s,          "\0\0"s,         "a"s,          "ab"s,         "ab\0"s,      "ab\0\x01"s,
      "abcdefg"s,  "abcdefgh"s,    "abcdefgh\0"s,   "abcdefghi"s,  "abcdefgi"s,   "\x7f"s,      "\x80"s,
      "\xff"s,     "\xff\xff\xff\xff\xff\xff\xff\xff\xff"s, "10017"s, "100017"s, "1017"s, "2"s};
  // Starts zeroed; keys are copied over it in turn, so bytes of earlier keys may sit past the
  // current key's end and must be ignored.
  PageImage page{};
  for (const std::string& onPage : keys) {
    // Early on the page, and ending at its very last byte.
    for (const uint32_t at : {uint32_t(9), uint32_t(kPageSize - onPage.size())}) {
      std::copy(onPage.begin(), onPage.end(), page.begin() + at);
      for (const std::string& sought : keys) {
        // compareAt must give the sign of the page key compared with the sought key, also when
        // fewer than eight bytes remain before the page end.
        const int got = btree_page::KeyProbe(sought).compareAt(page.data(), at, uint32_t(onPage.size()));
        const int want = std::string_view(onPage).compare(sought);
        EXPECT_EQ(got < 0, want < 0) << ::testing::PrintToString(onPage) << " vs " << ::testing::PrintToString(sought);
        EXPECT_EQ(got == 0, want == 0) << ::testing::PrintToString(onPage) << " vs " << ::testing::PrintToString(sought);
      }
    }
  }
}

}  // namespace
}  // namespace korvex
