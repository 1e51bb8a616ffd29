/*
 * Parsed INSERT heads are kept in a map guarded by a shared mutex: reads share the lock, while
 * stores and evictions take it exclusively. The key is the statement text cut just after its first
 * VALUES keyword.
 */
#include "sql/stmt/insert_cache.h"

#include <mutex>

#include "sql/text/sql_scan.h"

namespace korvex {

std::optional<InsertPrefix> InsertCache::get(std::string_view key) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  // Returns a copy, so the caller can use it after the lock is released.
  return it->second;
}

void InsertCache::put(std::string_view key, InsertPrefix prefix) {
  std::unique_lock lock(mu_);
  if (auto it = map_.find(key); it != map_.end()) {
    it->second = std::move(prefix);
    return;
  }
  // The map's first entry is arbitrary. With capacity 0, the emptiness check still lets one entry
  // in.
  if (map_.size() >= capacity_ && !map_.empty()) map_.erase(map_.begin());
  map_.emplace(std::string(key), std::move(prefix));
}

size_t InsertCache::size() const {
  std::shared_lock lock(mu_);
  return map_.size();
}

InsertCache& insertCache() {
  static InsertCache cache;
  return cache;
}

InsertKey extractInsertPrefix(std::string_view stmt) {
  ptrdiff_t at = findKeywordLiteral(stmt, "VALUES");
  if (at < 0) return {};
  // Adds the length of VALUES: "INSERT INTO t (a) VALUES (1)" finds it at 18, so end is 24.
  size_t end = static_cast<size_t>(at) + 6;
  return {stmt.substr(0, end), end};
}

}  // namespace korvex
