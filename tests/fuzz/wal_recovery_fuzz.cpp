// Fuzz target of log recovery: opening a database replays its write-ahead log, whose bytes after a
// crash or a disk fault can be anything. Recovery must stop at the first damaged record and leave
// a page file that opens again (or is refused with an error), never crash or run away.
//
// Records carry a CRC, so random bytes rarely get past the first one. The first input byte
// therefore chooses between two readings of the rest:
//   even: the log file's bytes as they are;
//   odd:  the log's magic and a list of records, each written with a correct CRC:
//           [kind][tx u32][page id u32] and then, by kind % 4,
//           0: a commit record;
//           1: a page record whose full image is filled with the byte kind / 4;
//           2: a header record carrying the next 8 input bytes (total pages, free-list head);
//           3: a record of the next input byte's count of data bytes;
//         an incomplete last record goes in raw, as a torn write would leave it.
//       Page ids and the header's page numbers are taken modulo 64: the in-memory file layer keeps
//       every file whole in memory, where a page far beyond the end makes a real file sparse.
// The page file (its header and three pages, the last one free) lives in the fault-injecting in-memory file layer.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/page.h"
#include "storage/pager.h"
#include "storage/wal.h"
#include "support/fault_vfs.h"

namespace korvex {
namespace {

constexpr uint32_t kWalFuzzPages = 64;

uint32_t walFuzzU32(std::string_view s) { return getU32(reinterpret_cast<const uint8_t*>(s.data())); }

std::string walFuzzRecords(std::string_view in) {
  std::string log(kWalMagic, kWalMagicSize);
  while (!in.empty()) {
    if (in.size() < 9) break;
    uint8_t kind = uint8_t(in[0]);
    uint32_t tx = walFuzzU32(in.substr(1));
    uint32_t page = walFuzzU32(in.substr(5)) % kWalFuzzPages;
    std::string_view rest = in.substr(9);
    std::vector<uint8_t> body;
    switch (kind % 4) {
      case 0:
        page = 0;
        break;
      case 1:
        body.assign(kPageSize, uint8_t(kind / 4));
        break;
      case 2:
        if (rest.size() < 8) return log.append(in);
        page = kHeaderRecordPageId;
        body.resize(8);
        putU32(body.data(), walFuzzU32(rest) % kWalFuzzPages);
        putU32(body.data() + 4, walFuzzU32(rest.substr(4)) % kWalFuzzPages);
        rest.remove_prefix(8);
        break;
      default: {
        if (rest.empty() || rest.size() < 1 + size_t(uint8_t(rest[0]))) return log.append(in);
        size_t n = uint8_t(rest[0]);
        body.assign(rest.begin() + 1, rest.begin() + 1 + n);
        rest.remove_prefix(1 + n);
        break;
      }
    }
    log += Wal::encodeRecord(tx, page, body);
    in = rest;
  }
  return log.append(in);
}

}  // namespace
}  // namespace korvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  if (size == 0 || size > 64 * 1024) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  testing::FaultVfs vfs;
  {
    auto pager = Pager::Open("db.kvx", vfs);
    if (!pager) std::abort();
    uint32_t last = 0;
    for (int i = 0; i < 3; ++i) {
      auto page = (*pager)->AllocPage();
      if (!page) std::abort();
      last = page->first;
    }
    if (!(*pager)->FreePage(last) || !(*pager)->Close()) std::abort();
  }
  vfs.setContents("db.kvx.wal", data[0] % 2 == 0 ? std::string(rest) : walFuzzRecords(rest));

  {
    auto pager = Pager::Open("db.kvx", vfs);
    if (!pager) std::abort();  // the page file itself is whole
    auto wal = Wal::Open("db.kvx.wal", vfs);
    if (!wal) std::abort();
    if (!(*wal)->Recover(**pager)) return 0;
    (void)(*pager)->Close();
  }
  // What recovery left behind opens again or is refused; its first pages read or fail cleanly.
  auto reopened = Pager::Open("db.kvx", vfs);
  if (!reopened) return 0;
  uint32_t total = (*reopened)->TotalPages();
  for (uint32_t id = 1; id < total && id < 8; ++id) (void)(*reopened)->ReadPage(id);
  return 0;
}
