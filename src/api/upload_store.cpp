/*
 * Keeps upload entries in an id-keyed map under a shared mutex, with a running byte total that put
 * and the sweep keep in step with the map. put sweeps expired entries before it checks the count
 * and byte limits, get filters by owner, and importUploads hands out one process-wide store made
 * on first use.
 */
#include "api/upload_store.h"

#include <mutex>

#include "base/random_id.h"

namespace korvex {

Result<std::string> UploadStore::put(UploadEntry entry, TimePoint now) {
  std::unique_lock lock(mu_);
  gcLocked(now);
  if (entries_.size() >= maxEntries_ || bytes_ + entry.bytes > maxBytes_) {
    return fail(Error("too many uploads held; try again later"));
  }
  // Redrawn until unused, so a clash of random ids never replaces an entry already held.
  std::string id = randomHex(12);
  while (entries_.contains(id)) id = randomHex(12);
  bytes_ += entry.bytes;
  entries_.emplace(id, std::move(entry));
  return id;
}

std::optional<UploadEntry> UploadStore::get(const std::string& id, const UploadCaller& caller) const {
  std::shared_lock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // Another account's upload answers the same as a missing id, so the caller cannot tell the two
  // apart.
  if (!caller.admin && it->second.owner != caller.user) return std::nullopt;
  return it->second;
}

void UploadStore::gc(TimePoint now) {
  std::unique_lock lock(mu_);
  gcLocked(now);
}

void UploadStore::gcLocked(TimePoint now) {
  const TimePoint cutoff = now - kUploadLifetime;
  std::erase_if(entries_, [&](const auto& kv) {
    // An entry stored exactly one lifetime before now is kept; its bytes leave the total in the
    // same pass that erases it.
    if (kv.second.at >= cutoff) return false;
    bytes_ -= kv.second.bytes;
    return true;
  });
}

size_t UploadStore::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

UploadStore& importUploads() {
  static UploadStore store;
  return store;
}

void uploadGC() { importUploads().gc(std::chrono::system_clock::now()); }

}  // namespace korvex
