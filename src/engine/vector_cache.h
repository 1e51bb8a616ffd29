// The cache of decoded embedding vectors of one database, which spares a repeated similarity
// search the decoding.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/table.h"

namespace korvex {

// Decoded vectors by "source table|source key text|model", least recently used dropped first.
//
// The cache must never answer with a vector the table no longer holds, whatever changed it
// (a store, a statement, a delete, a rollback, a drop, a schema change). So it is tied to the
// table object, its columns and the database's count of writes to the table (see syncTo); any
// difference empties it. Searches pass the epoch syncTo returned with every get and put, so a
// search still running against an older state can neither read nor fill the new one.
class VectorCache {
 public:
  using Vector = std::shared_ptr<const std::vector<float>>;
  static constexpr size_t kCapacity = 10000;

  explicit VectorCache(size_t capacity = kCapacity);

  // Empties the cache unless it was filled from this table object with these columns and this
  // write count; returns the epoch to pass to get and put. The caller holds the table's lock.
  uint64_t syncTo(const std::shared_ptr<Table>& table, uint64_t generation);

  // The vector cached for `key` from the embeddings row stored under `rowKey` (so two stored rows
  // for one source row and model never share a vector), or null. A hit becomes the most recently
  // used entry.
  Vector get(uint64_t epoch, std::string_view key, std::string_view rowKey);
  // Caches a vector as the most recently used entry, replacing the key's earlier one; beyond the
  // capacity the least recently used entries go.
  void put(uint64_t epoch, std::string_view key, std::string_view rowKey, Vector vector);
  // Drops every entry whose key begins with "table|keyText|".
  void invalidateForRow(std::string_view table, std::string_view keyText);
  size_t Size() const;

 private:
  struct Entry {
    std::string key;
    std::string rowKey;
    Vector value;
  };
  using Lru = std::list<Entry>;  // most recently used first

  // Caller holds the cache's lock for writing through `held`.
  void clearLocked(const std::unique_lock<std::shared_mutex>& held);

  mutable std::shared_mutex mu_;
  size_t capacity_;
  Lru lru_;
  std::unordered_map<std::string_view, Lru::iterator> entries_;  // keys view the entries' own keys
  // What the entries were decoded from.
  std::weak_ptr<Table> owner_;
  const Table* ownerID_ = nullptr;
  std::vector<std::pair<std::string, std::string>> columns_;  // names and types
  uint64_t generation_ = 0;
  uint64_t epoch_ = 0;
};

}  // namespace korvex
