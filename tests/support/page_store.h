// Opens a page file and its log the way a database does: pager, log, recovery, reset, attach.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "base/file.h"
#include "storage/pager.h"
#include "storage/wal.h"

namespace korvex::testing {

// Small, so that short workloads cross many zero-fill boundaries of the log.
inline constexpr uint64_t kTestReserveChunk = 16 * 1024;

struct PageStore {
  std::unique_ptr<Pager> pager;
  std::unique_ptr<Wal> wal;

  static Result<PageStore> Open(const std::string& path, Vfs& vfs) {
    PageStore store;
    KVX_ASSIGN(store.pager, Pager::Open(path, vfs));
    KVX_ASSIGN(store.wal, Wal::Open(path + ".wal", vfs, kTestReserveChunk));
    if (auto recovered = store.wal->Recover(*store.pager); !recovered) return fail(wrap("WAL recovery", recovered.error()));
    KVX_TRY(store.wal->Reset());
    store.pager->AttachWal(store.wal.get());
    return store;
  }
};

// A page whose every byte is `fill`.
inline PageBuf filledPage(uint8_t fill) {
  PageBuf page = newPageBuf();
  page->fill(fill);
  return page;
}

}  // namespace korvex::testing
