// The cache of decoded embedding vectors.
#include "engine/vector_cache.h"

#include "base/assert.h"

namespace korvex {

VectorCache::VectorCache(size_t capacity) : capacity_(capacity) { entries_.reserve(capacity); }

void VectorCache::clearLocked(const std::unique_lock<std::shared_mutex>& held) {
  KORVEX_ASSERT(holdsLock(held, mu_), "vector cache cleared without its lock");
  entries_.clear();
  lru_.clear();
  ++epoch_;
}

// Clears the cache and moves the epoch on when the table object, its generation or its column
// names and types differ from the last call. It returns the epoch that get and put must pass.
uint64_t VectorCache::syncTo(const std::shared_ptr<Table>& table, uint64_t generation) {
  std::unique_lock lock(mu_);
  std::vector<std::pair<std::string, std::string>> columns;
  if (table) {
    for (const Column& c : table->Schema.Columns) columns.emplace_back(c.Name, c.Type);
  }
  // The weak reference tells a dropped table from a new one that reuses its address.
  bool same = ownerID_ == table.get() && !owner_.expired() && generation_ == generation && columns_ == columns;
  if (!same) {
    clearLocked(lock);
    owner_ = table;
    ownerID_ = table.get();
    generation_ = generation;
    columns_ = std::move(columns);
  }
  return epoch_;
}

VectorCache::Vector VectorCache::get(uint64_t epoch, std::string_view key,
                                                         std::string_view rowKey) {
  std::unique_lock lock(mu_);  // a hit reorders the list
  // An epoch taken before a clear always misses.
  if (epoch != epoch_) return nullptr;
  auto it = entries_.find(key);
  // An entry stored for a different row key counts as a miss.
  if (it == entries_.end() || it->second->rowKey != rowKey) return nullptr;
  if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->value;
}

void VectorCache::put(uint64_t epoch, std::string_view key, std::string_view rowKey, Vector vector) {
  std::unique_lock lock(mu_);
  // A put with a stale epoch is dropped, so vectors decoded under an older table state never
  // enter.
  if (epoch != epoch_) return;
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second->rowKey.assign(rowKey);
    it->second->value = std::move(vector);
    if (it->second != lru_.begin()) lru_.splice(lru_.begin(), lru_, it->second);
    return;
  }
  lru_.push_front(Entry{std::string(key), std::string(rowKey), std::move(vector)});
  entries_.emplace(lru_.front().key, lru_.begin());
  // Evicts from the back, the least recently used, until within capacity. With capacity 0 the new
  // entry goes at once.
  while (entries_.size() > capacity_ && !lru_.empty()) {
    entries_.erase(lru_.back().key);
    lru_.pop_back();
  }
}

void VectorCache::invalidateForRow(std::string_view table, std::string_view keyText) {
  std::string prefix;
  // The trailing separator keeps prefix "t|7|" from matching keys of row "70". The scan visits
  // every entry.
  prefix.append(table).append("|").append(keyText).append("|");
  std::unique_lock lock(mu_);
  for (auto it = lru_.begin(); it != lru_.end();) {
    if (it->key.starts_with(prefix)) {
      entries_.erase(it->key);
      it = lru_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t VectorCache::Size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

}  // namespace korvex
