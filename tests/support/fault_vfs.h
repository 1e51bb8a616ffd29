// An in-memory file layer for crash and fault tests of the page file and the log.
//
// Every file has a durable image (what a power cut leaves) and a current image (what reads see),
// plus the ordered writes and truncations made since its last sync. A test can fail the n-th
// write, sync or read, and simulate a crash that keeps any prefix of each file's unsynced
// operations, optionally tearing the next write. Typical use: run a workload once to count its
// writes or syncs, then replay it failing or crashing at every point and check recovery.
//
// Creating and removing files takes effect at once and survives crashes; only contents are
// subject to syncing. Files are kept by path for the life of the FaultVfs, so a test reopens
// them through the same object. All methods are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"

namespace korvex::testing {

struct CrashOptions {
  // How many of each file's unsynced operations, in order, reached the disk before the crash.
  size_t keepPending = 0;
  // When set and the operation after the kept ones is a write, only its first tearBytes bytes
  // reached the disk.
  std::optional<size_t> tearBytes;
};

class FaultVfs final : public Vfs {
 public:
  FaultVfs();
  ~FaultVfs() override;
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // The mode is ignored: files have no permissions here.
  Result<std::unique_ptr<File>> openReadWrite(const std::string& path, unsigned mode) override;

  // Faults. `n` counts calls from now across all files, 1-based; a failed call reports an I/O
  // error. A failing write writes nothing, or with `tornPrefix` only that many leading bytes.
  // A failing sync makes nothing durable. Setting a fault replaces the earlier one of its kind.
  void failNthWrite(uint64_t n, std::optional<size_t> tornPrefix = std::nullopt);
  void failNthSync(uint64_t n);
  void failNthRead(uint64_t n);
  // The n-th call from now and every later one fail (a disk that went bad or full).
  void failAllWritesFrom(uint64_t n);
  void failAllSyncsFrom(uint64_t n);
  void clearFaults();

  // Calls made on open handles since construction, failed ones included.
  uint64_t writeCount() const;
  uint64_t syncCount() const;
  uint64_t readCount() const;

  // Power loss: each file keeps its durable image plus what `options` lets through, and every
  // handle opened before now fails with the file-already-closed error.
  void crash(const CrashOptions& options = {});
  void crashDropUnsynced() { crash(CrashOptions{}); }

  bool exists(const std::string& path) const;
  // The current image ("" for a missing file).
  std::string contents(const std::string& path) const;
  // What would survive a crash now ("" for a missing file).
  std::string durableContents(const std::string& path) const;
  // Creates or replaces a file whose contents are already durable (for fixtures).
  void setContents(const std::string& path, std::string bytes);
  // Deletes the file's name; open handles keep working on the unnamed file. False when missing.
  bool remove(const std::string& path);

  struct State;

 private:
  std::shared_ptr<State> state_;  // shared with handles, so a handle may outlive the FaultVfs
};

// One place an operation can be cut short by a crash: from its n-th write (or sync) on, every call
// fails, and then the power goes with `options`.
struct CrashPoint {
  bool write = true;
  uint64_t n = 0;
  CrashOptions options;

  // "write 3 keep=0 tear=20", for failure messages.
  std::string name() const;
  // Makes `vfs` fail from this point on.
  void arm(FaultVfs& vfs) const;
};

// Runs `op` once on `vfs` and returns the crash points of the writes and syncs it made: every
// write with nothing unsynced kept, with everything kept, torn as the first pending write and
// torn after one kept write; every sync with nothing and with everything kept.
std::vector<CrashPoint> crashPointsOf(FaultVfs& vfs, const std::function<void()>& op);

}  // namespace korvex::testing
