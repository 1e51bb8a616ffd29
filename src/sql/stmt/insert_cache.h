// The INSERT head cache: parsed heads (table and column list) keyed by the statement text up to and
// including its VALUES keyword.
//
// A client loading rows statement by statement repeats the same head; the cache lets each of those
// statements skip reading it. The key is the text exactly as written (letter case, spacing and
// quoting included) and the entry depends on nothing else, so one process-wide cache serves every
// open database, and entries are never invalidated: each insert is checked by the engine against
// the schema of its own moment, so a dropped or changed table fails there as it would uncached.
//
// The cache holds at most a fixed number of heads. Once full, each new head evicts whichever entry
// the map yields first; no age or use is tracked, so an eviction costs one step of a map walk.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sql/stmt/insert.h"

namespace korvex {

inline constexpr size_t kInsertCacheCapacity = 256;

// Safe for any number of threads: look-ups share a read lock, stores take the write lock.
class InsertCache {
 public:
  explicit InsertCache(size_t capacity = kInsertCacheCapacity) : capacity_(capacity) {}

  std::optional<InsertPrefix> get(std::string_view key) const;
  // Stores the head under the key (replacing an equal key's entry), first evicting one entry when
  // the cache is full.
  void put(std::string_view key, InsertPrefix prefix);
  size_t size() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  size_t capacity_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, InsertPrefix, KeyHash, std::equal_to<>> map_;
};

// The cache of the process.
InsertCache& insertCache();

// The cache key of a statement and the position just after its VALUES keyword (the first whole
// word VALUES outside quoted text); an empty key when there is none.
struct InsertKey {
  std::string_view key;
  size_t end = 0;
};
InsertKey extractInsertPrefix(std::string_view stmt);

}  // namespace korvex
