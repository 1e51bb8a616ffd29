#include "storage/overflow.h"

#include <gtest/gtest.h>

#include "storage/pager.h"
#include "support/fault_vfs.h"

namespace korvex {
namespace {

using testing::FaultVfs;

class OverflowTest : public ::testing::Test {
 protected:
  void SetUp() override { pager_ = Pager::Open("db.kvx", vfs_).value(); }

  // A value whose bytes differ from page to page, so that misplaced chunks show.
  static std::string patterned(size_t len) {
    std::string v(len, '\0');
    for (size_t i = 0; i < len; ++i) v[i] = char(i * 7 + i / 4087);
    return v;
  }

  FaultVfs vfs_;
  std::unique_ptr<Pager> pager_;
};

TEST_F(OverflowTest, EncodingAndChainLayout) {
  struct Case {
    size_t length;
    size_t storedSize;
    std::vector<uint32_t> pageCounts;  // data bytes per chain page, empty when inline
  };
  const Case cases[] = {
      {0, 1, {}},
      {2047, 2048, {}},
      {2048, 9, {2048}},
      {4087, 9, {4087}},
      {4088, 9, {4087, 1}},
      {10000, 9, {4087, 4087, 1826}},
  };
  for (const Case& c : cases) {
    const std::string value = patterned(c.length);
    const std::string stored = encodeLeafValueAndStore(*pager_, value).value();
    ASSERT_EQ(stored.size(), c.storedSize) << c.length;
    EXPECT_EQ(decodeLeafValue(*pager_, stored).value(), value) << c.length;
    if (c.pageCounts.empty()) {
      EXPECT_EQ(stored, std::string(1, '\0') + value);
      continue;
    }
    const auto* ref = reinterpret_cast<const uint8_t*>(stored.data());
    EXPECT_EQ(ref[0], kLeafValueOverflow);
    EXPECT_EQ(getU32(ref + 1), c.length);
    uint32_t id = getU32(ref + 5);
    size_t offset = 0;
    for (size_t i = 0; i < c.pageCounts.size(); ++i) {
      ASSERT_NE(id, 0u);
      PageRef page = pager_->ReadPage(id).value();
      const uint8_t* p = page->data();
      EXPECT_EQ(p[0], uint8_t(PageKind::Overflow));
      EXPECT_EQ(getU16(p + 1), c.pageCounts[i]);
      EXPECT_EQ(getU16(p + 3), 0);
      std::string data(reinterpret_cast<const char*>(p + 9), kOverflowDataSize);
      std::string want = value.substr(offset, c.pageCounts[i]);
      want.resize(kOverflowDataSize, '\0');  // zero after the count
      EXPECT_EQ(data, want) << c.length << " page " << i;
      offset += c.pageCounts[i];
      id = getU32(p + 5);
    }
    EXPECT_EQ(id, 0u) << c.length;
  }
}

TEST_F(OverflowTest, DecodingOddForms) {
  struct Case {
    std::string stored;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {std::string(1, '\0'), ""},
      {std::string("\x00" "abc", 4), "abc"},
      {std::string("\x01\x05\x00\x00\x00\x01\x00\x00", 8), ""},  // a reference too short to use
      {std::string(1, '\x01'), ""},
      {"[1,\"x\"]", "[1,\"x\"]"},  // untagged rows of old files come back whole
      {"\x7f\x01\x00", "\x7f\x01\x00"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeLeafValue(*pager_, c.stored).value(), c.want);
}

TEST_F(OverflowTest, ChainPagesAreAllocatedInOrderFromTheFreeList) {
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pager_->AllocPage());
  ASSERT_TRUE(pager_->FreePage(7));
  ASSERT_TRUE(pager_->FreePage(9));
  const std::string stored = encodeLeafValueAndStore(*pager_, patterned(10000)).value();
  std::vector<uint32_t> pages;
  ASSERT_TRUE(overflowChainPages(*pager_, stored, pages).value());
  EXPECT_EQ(pages, (std::vector<uint32_t>{9, 7, 11}));
  EXPECT_EQ(decodeLeafValue(*pager_, stored).value(), patterned(10000));
}

TEST_F(OverflowTest, FreeingPushesChainOntoFreeList) {
  const std::string stored = encodeLeafValueAndStore(*pager_, patterned(10000)).value();
  std::vector<uint32_t> pages;
  ASSERT_TRUE(overflowChainPages(*pager_, stored, pages).value());
  ASSERT_TRUE(freeLeafValue(*pager_, stored));
  // Last freed first: A, B, C leave the list starting C, B, A.
  for (size_t i = pages.size(); i-- > 0;) EXPECT_EQ(pager_->AllocPage().value().first, pages[i]);
  // Inline and legacy values own no pages.
  const uint32_t head = pager_->freeListHead();
  ASSERT_TRUE(freeLeafValue(*pager_, std::string("\x00" "abc", 4)));
  ASSERT_TRUE(freeLeafValue(*pager_, "{\"a\":1}"));
  EXPECT_EQ(pager_->freeListHead(), head);
}

TEST_F(OverflowTest, OverwrittenSecondPageShortensTheValue) {
  const std::string value = patterned(10000);
  const std::string stored = encodeLeafValueAndStore(*pager_, value).value();
  std::vector<uint32_t> pages;
  ASSERT_TRUE(overflowChainPages(*pager_, stored, pages).value());
  PageBuf leaf = newPageBuf();
  (*leaf)[0] = uint8_t(PageKind::BTreeLeaf);
  ASSERT_TRUE(pager_->WritePage(pages[1], std::move(leaf)));
  EXPECT_EQ(decodeLeafValue(*pager_, stored).value(), value.substr(0, 4087));
  // Freeing such a chain would free the leaf: it is reported and nothing is freed.
  Status st = freeLeafValue(*pager_, stored);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(Code::Corrupted));
  EXPECT_EQ(pager_->freeListHead(), 0u);
}

TEST_F(OverflowTest, ChainLoopIsCorruptionNotAnEndlessLoop) {
  // Two pages that point at each other and carry no data, under a reference that wants 10000
  // bytes: reading would never collect them.
  const std::string stored = encodeLeafValueAndStore(*pager_, patterned(10000)).value();
  std::vector<uint32_t> pages;
  ASSERT_TRUE(overflowChainPages(*pager_, stored, pages).value());
  for (int i = 0; i < 2; ++i) {
    PageBuf p = newPageBuf();
    (*p)[0] = uint8_t(PageKind::Overflow);
    putU32(p->data() + 5, pages[1 - i]);
    ASSERT_TRUE(pager_->WritePage(pages[i], std::move(p)));
  }
  Result<std::string> read = decodeLeafValue(*pager_, stored);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(Code::Corrupted));
  EXPECT_TRUE(read.error().message().starts_with("database file is corrupted: overflow chain"))
      << read.error().message();
  Status st = freeLeafValue(*pager_, stored);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(Code::Corrupted));
  EXPECT_EQ(pager_->freeListHead(), 0u);
}

TEST_F(OverflowTest, DamagedLengthDoesNotReserveHugeBuffers) {
  // A reference claiming 4 GiB over a one-page chain: the value is what the chain holds.
  std::string stored = encodeLeafValueAndStore(*pager_, patterned(3000)).value();
  putU32(reinterpret_cast<uint8_t*>(stored.data()) + 1, 0xFFFFFFFFu);
  EXPECT_EQ(decodeLeafValue(*pager_, stored).value(), patterned(3000));
}

}  // namespace
}  // namespace korvex
