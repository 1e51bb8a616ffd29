/*
 * Implements the in-memory fault-injecting file layer. A shared State holds every file node by
 * path, the call counters and one fault plan per kind of call, all behind one mutex. Handles from
 * openReadWrite share that State and their node; each write or truncation updates the current
 * image and is queued as pending until sync copies current into durable. crash rebuilds each node
 * from durable plus a chosen prefix of its pending operations, then bumps the generation so every
 * earlier handle fails. crashPointsOf counts a workload's writes and syncs, and CrashPoint::arm
 * turns one of them into a fault plan.
 */
#include "support/fault_vfs.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace korvex::testing {
namespace {

// One write or truncation made since the last sync, kept so crash() can replay it in order.
struct FaultVfsOp {
  bool truncate = false;
  uint64_t offset = 0;  // the new size for a truncation
  std::string bytes;
};

// Invariant: replaying pending onto durable gives current, because every change appends to pending
// while sync, crash and setContents reset both images and clear pending together.
struct FaultVfsNode {
  std::string durable;
  std::string current;
  std::vector<FaultVfsOp> pending;
};

// `at` is an absolute call count; the fail* setters turn their relative n into it by adding the
// counter's value at that moment.
struct FaultVfsPlan {
  uint64_t at = 0;  // the call count that fails; 0 = none
  bool andLater = false;
  std::optional<size_t> tornPrefix;

  // With at=7, only call 7 hits; with andLater, calls 7, 8, 9 and on hit as well.
  bool hits(uint64_t count) const { return at != 0 && (count == at || (andLater && count > at)); }
};

// Growing uses resize, so any gap is zero-filled: writing "xy" at offset 4 over "ab" gives
// "ab\0\0xy". A truncation to a larger size also zero-extends.
void faultVfsApply(std::string& image, const FaultVfsOp& op) {
  if (op.truncate) {
    image.resize(op.offset);
    return;
  }
  if (op.offset + op.bytes.size() > image.size()) image.resize(op.offset + op.bytes.size());
  std::memcpy(image.data() + op.offset, op.bytes.data(), op.bytes.size());
}

Error faultVfsClosed(std::string_view op, const std::string& path) {
  return Error(fmt::format("{} {}: {}", op, path, engineErrorText(Code::FileClosed)), Code::FileClosed);
}

}  // namespace

struct FaultVfs::State {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<FaultVfsNode>> files;
  uint64_t generation = 0;  // bumped by each crash; older handles are dead
  // Counters only move after the liveness check, so calls on closed or crashed handles never shift
  // a fault plan.
  uint64_t writes = 0, syncs = 0, reads = 0;
  FaultVfsPlan writePlan, syncPlan, readPlan;
};

namespace {

// Holds its node by shared_ptr, so it keeps working after remove() drops the path from the map.
class FaultVfsFile final : public File {
 public:
  FaultVfsFile(std::shared_ptr<FaultVfs::State> state, std::shared_ptr<FaultVfsNode> node, std::string path,
               uint64_t generation)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)), generation_(generation) {}

  // A read at or past the end returns 0 bytes; near the end it is short: size 10, offset 8, a
  // 4-byte buffer gives 2 bytes.
  Result<size_t> readAt(std::span<uint8_t> buf, uint64_t offset) override {
    std::lock_guard<std::mutex> guard(state_->mu);
    if (!live()) return fail(faultVfsClosed("read", path_));
    // The counter is bumped before the check, so the failing call itself is counted.
    if (state_->readPlan.hits(++state_->reads)) return fail(sysError("read", path_, EIO));
    const std::string& image = node_->current;
    if (offset >= image.size()) return size_t{0};
    size_t n = std::min<uint64_t>(buf.size(), image.size() - offset);
    std::memcpy(buf.data(), image.data() + offset, n);
    return n;
  }

  Status writeAt(std::span<const uint8_t> data, uint64_t offset) override {
    std::lock_guard<std::mutex> guard(state_->mu);
    if (!live()) return fail(faultVfsClosed("write", path_));
    const FaultVfsPlan& plan = state_->writePlan;
    if (plan.hits(++state_->writes)) {
      // A torn write still lands its leading bytes as a pending operation, so a later crash can
      // keep or drop them like any write; with tornPrefix 3 on a 10-byte write, 3 bytes land and
      // the call still reports EIO.
      if (plan.tornPrefix && *plan.tornPrefix > 0) {
        apply({false, offset, std::string(reinterpret_cast<const char*>(data.data()),
                                          std::min(*plan.tornPrefix, data.size()))});
      }
      return fail(sysError("write", path_, EIO));
    }
    apply({false, offset, std::string(reinterpret_cast<const char*>(data.data()), data.size())});
    return {};
  }

  // Makes every pending operation of the node durable, including those made through other handles
  // on the same path; a failing sync changes nothing.
  Status sync() override {
    std::lock_guard<std::mutex> guard(state_->mu);
    if (!live()) return fail(faultVfsClosed("sync", path_));
    if (state_->syncPlan.hits(++state_->syncs)) return fail(sysError("sync", path_, EIO));
    node_->durable = node_->current;
    node_->pending.clear();
    return {};
  }

  // Truncations are neither counted nor subject to faults.
  Status truncate(uint64_t size) override {
    std::lock_guard<std::mutex> guard(state_->mu);
    if (!live()) return fail(faultVfsClosed("truncate", path_));
    apply({true, size, {}});
    return {};
  }

  Result<uint64_t> size() override {
    std::lock_guard<std::mutex> guard(state_->mu);
    if (!live()) return fail(faultVfsClosed("stat", path_));
    return uint64_t{node_->current.size()};
  }

  // Only this handle is marked; the node and its data stay, and a second close reports the
  // file-closed error.
  Status close() override {
    std::lock_guard<std::mutex> guard(state_->mu);
    if (!live()) return fail(faultVfsClosed("close", path_));
    closed_ = true;
    return {};
  }

  const std::string& path() const override { return path_; }

 private:
  // A crash bumps the shared generation, so handles opened before it fail even if never closed.
  bool live() const { return !closed_ && generation_ == state_->generation; }

  void apply(FaultVfsOp op) {
    faultVfsApply(node_->current, op);
    node_->pending.push_back(std::move(op));
  }

  std::shared_ptr<FaultVfs::State> state_;
  std::shared_ptr<FaultVfsNode> node_;
  std::string path_;
  uint64_t generation_;
  bool closed_ = false;
};

}  // namespace

FaultVfs::FaultVfs() : state_(std::make_shared<State>()) {}
FaultVfs::~FaultVfs() = default;

// An existing path reuses its node, so every handle to it shares one image; a new path gets an
// empty node, so opening creates the file.
Result<std::unique_ptr<File>> FaultVfs::openReadWrite(const std::string& path, unsigned /*mode*/) {
  std::lock_guard<std::mutex> guard(state_->mu);
  std::shared_ptr<FaultVfsNode>& node = state_->files[path];
  if (!node) node = std::make_shared<FaultVfsNode>();
  return std::unique_ptr<File>(std::make_unique<FaultVfsFile>(state_, node, path, state_->generation));
}

// n=1 fails the very next write. The new plan replaces any earlier write plan, including one set
// by failAllWritesFrom.
void FaultVfs::failNthWrite(uint64_t n, std::optional<size_t> tornPrefix) {
  std::lock_guard<std::mutex> guard(state_->mu);
  state_->writePlan = {state_->writes + n, false, tornPrefix};
}

void FaultVfs::failNthSync(uint64_t n) {
  std::lock_guard<std::mutex> guard(state_->mu);
  state_->syncPlan = {state_->syncs + n, false, std::nullopt};
}

void FaultVfs::failNthRead(uint64_t n) {
  std::lock_guard<std::mutex> guard(state_->mu);
  state_->readPlan = {state_->reads + n, false, std::nullopt};
}

void FaultVfs::failAllWritesFrom(uint64_t n) {
  std::lock_guard<std::mutex> guard(state_->mu);
  state_->writePlan = {state_->writes + n, true, std::nullopt};
}

void FaultVfs::failAllSyncsFrom(uint64_t n) {
  std::lock_guard<std::mutex> guard(state_->mu);
  state_->syncPlan = {state_->syncs + n, true, std::nullopt};
}

// Counters are not reset, so later fail* calls still count from the current totals.
void FaultVfs::clearFaults() {
  std::lock_guard<std::mutex> guard(state_->mu);
  state_->writePlan = state_->syncPlan = state_->readPlan = FaultVfsPlan{};
}

uint64_t FaultVfs::writeCount() const {
  std::lock_guard<std::mutex> guard(state_->mu);
  return state_->writes;
}

uint64_t FaultVfs::syncCount() const {
  std::lock_guard<std::mutex> guard(state_->mu);
  return state_->syncs;
}

uint64_t FaultVfs::readCount() const {
  std::lock_guard<std::mutex> guard(state_->mu);
  return state_->reads;
}

// With pending [w1, w2, w3], keepPending 1 and tearBytes 20, a file ends as durable + w1 + the
// first 20 bytes of w2, and w3 is lost. No tear applies when the next operation is a truncation.
// Fault plans and counters are left as they are.
void FaultVfs::crash(const CrashOptions& options) {
  std::lock_guard<std::mutex> guard(state_->mu);
  for (auto& [path, node] : state_->files) {
    // Moving durable out is fine because it is reassigned below.
    std::string image = std::move(node->durable);
    const size_t kept = std::min(options.keepPending, node->pending.size());
    for (size_t i = 0; i < kept; ++i) faultVfsApply(image, node->pending[i]);
    if (options.tearBytes && kept < node->pending.size() && !node->pending[kept].truncate) {
      FaultVfsOp torn = node->pending[kept];
      torn.bytes.resize(std::min(*options.tearBytes, torn.bytes.size()));
      faultVfsApply(image, torn);
    }
    node->current = image;
    node->durable = std::move(image);
    node->pending.clear();
  }
  // Handles opened after this capture the new generation and work normally.
  ++state_->generation;
}

bool FaultVfs::exists(const std::string& path) const {
  std::lock_guard<std::mutex> guard(state_->mu);
  return state_->files.contains(path);
}

std::string FaultVfs::contents(const std::string& path) const {
  std::lock_guard<std::mutex> guard(state_->mu);
  auto it = state_->files.find(path);
  return it == state_->files.end() ? std::string() : it->second->current;
}

std::string FaultVfs::durableContents(const std::string& path) const {
  std::lock_guard<std::mutex> guard(state_->mu);
  auto it = state_->files.find(path);
  return it == state_->files.end() ? std::string() : it->second->durable;
}

// An existing node is reused, so handles already open on the path see the new contents.
void FaultVfs::setContents(const std::string& path, std::string bytes) {
  std::lock_guard<std::mutex> guard(state_->mu);
  std::shared_ptr<FaultVfsNode>& node = state_->files[path];
  if (!node) node = std::make_shared<FaultVfsNode>();
  node->durable = bytes;
  node->current = std::move(bytes);
  node->pending.clear();
}

// A removed node is no longer rebuilt by crash, but its handles still die with the generation
// bump. Reopening the path makes a fresh empty file.
bool FaultVfs::remove(const std::string& path) {
  std::lock_guard<std::mutex> guard(state_->mu);
  return state_->files.erase(path) > 0;
}

std::string CrashPoint::name() const {
  return fmt::format("{} {} keep={} tear={}", write ? "write" : "sync", n, options.keepPending,
                     options.tearBytes.value_or(0));
}

// Uses the fail-from-then-on plans so that the workload stops changing files after that call. n
// counts from the moment of arming, so arm just before rerunning the workload; the options are
// meant for the crash() that follows.
void CrashPoint::arm(FaultVfs& vfs) const {
  if (write) {
    vfs.failAllWritesFrom(n);
  } else {
    vfs.failAllSyncsFrom(n);
  }
}

// The points are measured relative to the counters before op. A workload making 2 writes and 1
// sync gives 2×4 + 1×2 = 10 points.
std::vector<CrashPoint> crashPointsOf(FaultVfs& vfs, const std::function<void()>& op) {
  const uint64_t w0 = vfs.writeCount();
  const uint64_t s0 = vfs.syncCount();
  op();
  const uint64_t writes = vfs.writeCount() - w0;
  const uint64_t syncs = vfs.syncCount() - s0;
  // keepPending is clamped to each file's pending count, so this keeps everything whenever a file
  // has at most that many unsynced operations.
  constexpr size_t kKeepAll = 1000;
  std::vector<CrashPoint> points;
  for (uint64_t n = 1; n <= writes; ++n) {
    points.push_back({true, n, {}});
    points.push_back({true, n, {.keepPending = kKeepAll}});
    points.push_back({true, n, {.keepPending = 0, .tearBytes = 20}});
    points.push_back({true, n, {.keepPending = 1, .tearBytes = 2000}});
  }
  for (uint64_t n = 1; n <= syncs; ++n) {
    points.push_back({false, n, {}});
    points.push_back({false, n, {.keepPending = kKeepAll}});
  }
  return points;
}

}  // namespace korvex::testing
