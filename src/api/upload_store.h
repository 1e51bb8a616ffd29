// Uploaded import files kept in memory between the upload and the previews and runs that use
// them, under random ids, until they expire.
//
// Each upload belongs to the account that sent it: other accounts cannot see it (only an admin
// can), so an id that leaks through a log or a shared screen gives nobody else the file. The
// store is bounded in count and in bytes: a client that keeps uploading is refused rather than
// allowed to grow the process without limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "transfer/parsed_file.h"

namespace korvex {

inline constexpr std::chrono::hours kUploadLifetime{1};
inline constexpr size_t kMaxHeldUploads = 256;
inline constexpr size_t kMaxHeldUploadBytes = size_t{1} << 30;  // the sum of the uploaded files' sizes

struct UploadEntry {
  std::shared_ptr<const ParsedFile> parsed;  // never changed once stored
  std::string filename;
  TimePoint at;
  std::string owner;  // the account that uploaded it; empty without user accounts
  size_t bytes = 0;   // the size of the file as uploaded
};

// Who asks for an upload.
struct UploadCaller {
  std::string user;
  bool admin = false;
};

class UploadStore {
 public:
  UploadStore(size_t maxEntries = kMaxHeldUploads, size_t maxBytes = kMaxHeldUploadBytes)
      : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

  // Stores the entry under a fresh id (24 lower-case hex digits) and returns the id. Expired
  // entries are swept first; when the store is still full the entry is refused.
  Result<std::string> put(UploadEntry entry, TimePoint now);
  // The entry when it exists and the caller may use it (its owner, or an admin).
  std::optional<UploadEntry> get(const std::string& id, const UploadCaller& caller) const;
  // Drops every entry stored more than an hour before `now`.
  void gc(TimePoint now);
  size_t size() const;

 private:
  void gcLocked(TimePoint now);

  const size_t maxEntries_;
  const size_t maxBytes_;
  mutable std::shared_mutex mu_;
  std::map<std::string, UploadEntry> entries_;  // guarded by mu_
  size_t bytes_ = 0;                            // guarded by mu_
};

// The process-wide store of the import endpoints.
UploadStore& importUploads();
// Sweeps the process-wide store; the periodic cleaner calls it.
void uploadGC();

}  // namespace korvex
