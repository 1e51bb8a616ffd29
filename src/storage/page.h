// Page geometry and page kinds shared by every structure stored in the page file.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace korvex {

inline constexpr uint32_t kPageSize = 4096;

// Byte 0 of every page from 1 on.
enum class PageKind : uint8_t {
  Free = 0,
  Catalog = 1,
  BTreeInternal = 2,
  BTreeLeaf = 3,
  Overflow = 4,
};

using PageImage = std::array<uint8_t, kPageSize>;
// A cached page image. Images are never changed once handed to the pager: readers may keep an
// old image after a writer replaced it and still see consistent bytes.
using PageRef = std::shared_ptr<const PageImage>;
// A page image being built by a writer, handed to the pager with WritePage.
using PageBuf = std::shared_ptr<PageImage>;

// Images and their reference counts come from the page pool (storage/page_pool.h).
PageBuf newPageBuf();  // zero-filled
PageBuf copyPage(const PageImage& src);

// Little-endian integer access, the byte order of the page file and the log.
inline uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t getU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

}  // namespace korvex
