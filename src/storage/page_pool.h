// The pool page images come from. A lookup lands on a page anywhere in the cache: with each image
// a block of the general allocator, it would miss the processor's address translations on the
// image and again on its reference counts, a separate block. The pool carves images out of 2 MiB
// chunks that the system backs with one huge page each where it can, and keeps each image's
// counts in the same chunk on a line of their own, so that the translations of a whole chunk are
// one entry and taking a reference touches no line another image's count shares.
#pragma once

#include <cstddef>

#include "storage/page.h"

namespace korvex {

inline constexpr size_t kPagePoolChunkBytes = size_t(2) << 20;

struct PagePoolStats {
  size_t chunks = 0;  // chunks mapped
  size_t images = 0;  // images handed out and not yet returned
};
PagePoolStats pagePoolStats();

}  // namespace korvex
