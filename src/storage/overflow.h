// Leaf values and overflow chains.
//
// Values stored through the B-tree's large-value operations are kept in the leaf in "leaf-value
// form": a value shorter than 2048 bytes inline behind a 0x00 tag, a longer one in a chain of
// overflow pages with a 9-byte reference (0x01, u32 length, u32 first page) in the leaf. Bytes
// whose first byte is neither tag are rows written before tagging existed and are returned as
// they are.
//
// Overflow page (type 4): [0] type, [1..2] u16 data bytes in this page (at most 4087), [3..4]
// zero, [5..8] u32 next page of the chain (0 on the last), [9..] data, zero after the count.
// Every page of a chain but the last is full.
//
// Callers hold the table's lock and, for writes, run inside their pager transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "storage/page.h"

namespace korvex {

class Pager;

inline constexpr uint8_t kLeafValueInline = 0x00;
inline constexpr uint8_t kLeafValueOverflow = 0x01;
// Values of this length and longer go to an overflow chain.
inline constexpr size_t kInlineValueLimit = 2048;
inline constexpr size_t kOverflowRefSize = 9;
inline constexpr size_t kOverflowHeaderSize = 9;
inline constexpr size_t kOverflowDataSize = kPageSize - kOverflowHeaderSize;  // 4087

// Number of overflow pages a value of `length` bytes occupies (at least 1).
inline uint32_t overflowPageCount(uint64_t length) {
  return length == 0 ? 1 : uint32_t((length + kOverflowDataSize - 1) / kOverflowDataSize);
}

// The stored (leaf-value form) bytes of `value`; a value of 2048 bytes or more is first written
// to a new overflow chain.
Result<std::string> encodeLeafValueAndStore(Pager& pager, std::string_view value);

// The value held by stored bytes in leaf-value form (inline, chain or untagged legacy bytes).
Result<std::string> decodeLeafValue(Pager& pager, std::string_view stored);

// The same without copying an inline or legacy value: the result views `stored` itself, or
// `scratch` when the value had to be read from its chain.
Result<std::string_view> viewLeafValue(Pager& pager, std::string_view stored, std::string& scratch);

// True when `stored` is an overflow reference (and so owns a chain).
bool isOverflowRef(std::string_view stored);

// Returns the chain of a stored overflow reference to the free list; other forms own no pages.
// A chain that is not exactly as it was written (a loop, a page of another kind, a wrong length)
// is reported as corruption and nothing is freed, so that a damaged reference can never free a
// page that belongs to something else, or free one page twice.
Status freeLeafValue(Pager& pager, std::string_view stored);

// The pages of the chain of a stored overflow reference, in chain order, after checking that the
// chain is exactly as written. False (and `pages` untouched) when `stored` is no reference or its
// chain is not well-formed.
Result<bool> overflowChainPages(Pager& pager, std::string_view stored, std::vector<uint32_t>& pages);

// Writes `value` to a new chain: all pages are allocated first, in order, then written.
// Returns the first page's id.
Result<uint32_t> writeOverflowChain(Pager& pager, std::string_view value);

// Reads `length` bytes from the chain starting at `first`. A chain that ends early or reaches a
// page of another kind yields a shorter value; a chain that goes on past the pages its length
// needs without delivering the bytes (a loop, damaged counts) is reported as corruption.
Result<std::string> readOverflowChain(Pager& pager, uint32_t first, uint32_t length);

}  // namespace korvex
