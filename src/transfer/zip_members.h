// The members of a zip archive held in memory, read whole by name, with limits that keep a small
// archive from unpacking into more memory than the server can spare (zip bombs).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"

namespace korvex {

struct ZipLimits {
  uint64_t maxEntries = 100000;                   // members listed in the archive
  uint64_t maxMemberBytes = uint64_t{1} << 30;    // unpacked size of one member read
  uint64_t maxTotalBytes = uint64_t{2} << 30;     // unpacked bytes of all members read together
};

class ZipMembers {
 public:
  // Opens the archive; `data` must outlive the object. Members are indexed by name with one
  // leading "/" removed (the later of two equal names counts).
  static Result<std::unique_ptr<ZipMembers>> open(std::string_view data, ZipLimits limits = {});
  ~ZipMembers();
  ZipMembers(const ZipMembers&) = delete;
  ZipMembers& operator=(const ZipMembers&) = delete;

  bool has(std::string_view name) const { return index_.contains(std::string(name)); }
  // The unpacked member; none when it is absent or cannot be read in full. An error when it would
  // unpack beyond the limits.
  Result<std::optional<std::string>> read(std::string_view name);

 private:
  ZipMembers() = default;
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::unordered_map<std::string, uint64_t> index_;
  ZipLimits limits_;
  uint64_t totalRead_ = 0;
};

}  // namespace korvex
