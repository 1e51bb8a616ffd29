// The pool page images come from. A lookup lands on a page anywhere in the cache and takes a
// reference to it: with each image a block of the general allocator and its reference counts
// another, the lookup would miss on two unrelated places, and an image with the allocator's
// header before it would straddle two memory pages. The pool carves page-aligned images out of
// 2 MiB chunks and keeps each image's counts in the same chunk, on a line of their own, so that
// the counts of neighbouring pages share memory pages and no count shares a line with another.
// Once the pool has grown past a few chunks, a thread of its own keeps a couple of chunks ready
// ahead of need, each backed by one huge page.
#pragma once

#include <cstddef>

#include "storage/page.h"

namespace korvex {

inline constexpr size_t kPagePoolChunkBytes = size_t(2) << 20;

struct PagePoolStats {
  size_t chunks = 0;     // chunks mapped
  size_t images = 0;     // images handed out and not yet returned
  size_t spares = 0;     // chunks prepared ahead of need, no image handed out from them yet
};
PagePoolStats pagePoolStats();

}  // namespace korvex
