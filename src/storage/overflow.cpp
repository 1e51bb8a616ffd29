#include "storage/overflow.h"

#include <algorithm>

#include "storage/pager.h"

namespace korvex {

namespace {

Error overflowCorruption(uint32_t first, uint32_t page, std::string_view what) {
  Error base = engineError(Code::Corrupted);
  return base.wrappedAs(
      fmt::format("{}: overflow chain first={} page={}: {}", base.message(), first, page, what));
}

uint32_t overflowRefLength(std::string_view stored) {
  return getU32(reinterpret_cast<const uint8_t*>(stored.data()) + 1);
}
uint32_t overflowRefFirst(std::string_view stored) {
  return getU32(reinterpret_cast<const uint8_t*>(stored.data()) + 5);
}

// Appends the chain's bytes to `out`. The page bound matters only for damaged files: a writer
// never makes a chain longer than its length needs, so going further means a loop or bad counts.
Status overflowAppendChain(Pager& pager, uint32_t first, uint32_t length, std::string& out) {
  // Reserve no more than the file could hold, so a damaged length cannot demand a huge buffer.
  uint64_t fileBytes = uint64_t(pager.TotalPages()) * kOverflowDataSize;
  out.reserve(out.size() + size_t(std::min<uint64_t>(length, fileBytes)));
  const uint32_t maxPages = overflowPageCount(length);
  uint32_t id = first;
  uint64_t missing = length;
  for (uint32_t step = 0; id != 0 && missing > 0; ++step) {
    if (step == maxPages) {
      return fail(overflowCorruption(first, id, fmt::format(
          "chain runs past the {} pages of a {}-byte value", maxPages, length)));
    }
    KVX_ASSIGN(PageRef page, pager.ReadPage(id));
    const uint8_t* p = page->data();
    if (p[0] != uint8_t(PageKind::Overflow)) break;
    uint64_t take = std::min<uint64_t>({getU32(p + 1), kOverflowDataSize, missing});
    out.append(reinterpret_cast<const char*>(p + kOverflowHeaderSize), size_t(take));
    missing -= take;
    id = getU32(p + 5);
  }
  return {};
}

}  // namespace

bool isOverflowRef(std::string_view stored) {
  return stored.size() > 8 && uint8_t(stored[0]) == kLeafValueOverflow;
}

Result<uint32_t> writeOverflowChain(Pager& pager, std::string_view value) {
  const uint32_t n = overflowPageCount(value.size());
  std::vector<std::pair<uint32_t, PageBuf>> pages;
  pages.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    KVX_ASSIGN(auto page, pager.AllocPage());
    pages.push_back(std::move(page));
  }
  size_t offset = 0;
  for (uint32_t i = 0; i < n; ++i) {
    auto& [id, buf] = pages[i];
    size_t count = std::min(value.size() - offset, kOverflowDataSize);
    uint8_t* p = buf->data();
    std::fill(p, p + kPageSize, uint8_t(0));  // AllocPage's buffer is zeroed; be explicit anyway
    p[0] = uint8_t(PageKind::Overflow);
    putU16(p + 1, uint16_t(count));
    putU32(p + 5, i + 1 < n ? pages[i + 1].first : 0);
    std::memcpy(p + kOverflowHeaderSize, value.data() + offset, count);
    offset += count;
    KVX_TRY(pager.WritePage(id, std::move(buf)));
  }
  return pages[0].first;
}

Result<std::string> readOverflowChain(Pager& pager, uint32_t first, uint32_t length) {
  std::string out;
  KVX_TRY(overflowAppendChain(pager, first, length, out));
  return out;
}

Result<std::string> encodeLeafValueAndStore(Pager& pager, std::string_view value) {
  std::string stored;
  if (value.size() < kInlineValueLimit) {
    stored.reserve(1 + value.size());
    stored.push_back(char(kLeafValueInline));
    stored.append(value);
    return stored;
  }
  if (value.size() > UINT32_MAX) return fail(errorf("value of {} bytes is too large", value.size()));
  KVX_ASSIGN(uint32_t first, writeOverflowChain(pager, value));
  stored.resize(kOverflowRefSize);
  auto* p = reinterpret_cast<uint8_t*>(stored.data());
  p[0] = kLeafValueOverflow;
  putU32(p + 1, uint32_t(value.size()));
  putU32(p + 5, first);
  return stored;
}

Result<std::string_view> viewLeafValue(Pager& pager, std::string_view stored, std::string& scratch) {
  if (stored.empty()) return std::string_view();
  switch (uint8_t(stored[0])) {
    case kLeafValueOverflow:
      // A reference too short to hold its fields decodes to an empty value.
      if (stored.size() <= 8) return std::string_view();
      scratch.clear();
      KVX_TRY(overflowAppendChain(pager, overflowRefFirst(stored), overflowRefLength(stored), scratch));
      return std::string_view(scratch);
    case kLeafValueInline:
      return stored.substr(1);
    default:
      return stored;  // untagged legacy row
  }
}

Result<std::string> decodeLeafValue(Pager& pager, std::string_view stored) {
  std::string scratch;
  KVX_ASSIGN(std::string_view view, viewLeafValue(pager, stored, scratch));
  if (view.data() == scratch.data() && !scratch.empty()) return scratch;
  return std::string(view);
}

Result<bool> overflowChainPages(Pager& pager, std::string_view stored, std::vector<uint32_t>& pages) {
  if (!isOverflowRef(stored)) return false;
  const uint32_t length = overflowRefLength(stored);
  const uint32_t n = overflowPageCount(length);
  const uint32_t total = pager.TotalPages();
  std::vector<uint32_t> chain;
  chain.reserve(std::min(n, total));
  uint32_t id = overflowRefFirst(stored);
  uint64_t remaining = length;
  // A chain as written has exactly n pages, every one full but the last, the last ending it.
  // Checking all of that also rules out a page that occurs twice: a repeated page repeats its
  // successor, so the walk could never end on a page whose next link is 0.
  for (uint32_t i = 0; i < n; ++i) {
    if (id == 0 || id > total) return false;
    KVX_ASSIGN(PageRef page, pager.ReadPage(id));
    const uint8_t* p = page->data();
    uint32_t expect = uint32_t(std::min<uint64_t>(remaining, kOverflowDataSize));
    if (p[0] != uint8_t(PageKind::Overflow) || getU32(p + 1) != expect) return false;
    chain.push_back(id);
    remaining -= expect;
    id = getU32(p + 5);
  }
  if (id != 0) return false;
  pages.insert(pages.end(), chain.begin(), chain.end());
  return true;
}

Status freeLeafValue(Pager& pager, std::string_view stored) {
  if (!isOverflowRef(stored)) return {};
  std::vector<uint32_t> pages;
  KVX_ASSIGN(bool wellFormed, overflowChainPages(pager, stored, pages));
  if (!wellFormed) {
    return fail(overflowCorruption(overflowRefFirst(stored), overflowRefFirst(stored),
                                   fmt::format("chain does not hold the {} bytes its reference names",
                                               overflowRefLength(stored))));
  }
  // Freed in chain order: each page becomes the head of the free list, so the next allocations
  // reuse the chain last page first.
  for (uint32_t id : pages) KVX_TRY(pager.FreePage(id));
  return {};
}

}  // namespace korvex
