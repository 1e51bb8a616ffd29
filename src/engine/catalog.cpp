// The table registry: look-ups of tables by name, the locks a table is held by for reading,
// writing or a schema change, every lock at once for checkpoint and close, and the set of tables
// that foreign keys reference.
#include <algorithm>
#include <thread>

#include "base/cancel_token.h"
#include "base/last_answer.h"
#include "base/unicode_case.h"
#include "engine/catalog.h"

namespace korvex {
namespace {

// How often a writer waiting for a table lock asks whether its client is still there.
constexpr auto kTableLockCancelPoll = std::chrono::milliseconds(50);

}  // namespace

Catalog::Catalog(Pager& pager, Wal* wal, const std::atomic<bool>& closed)
    : pager_(pager), wal_(wal), closed_(closed) {}

std::vector<std::string> Catalog::tableNames() const {
  std::shared_lock lock(mu_);
  std::vector<std::string> names;
  names.reserve(tables_.size());
  for (const auto& [name, table] : tables_) names.push_back(name);  // std::map: byte order
  return names;
}

size_t Catalog::tableCount() const {
  std::shared_lock lock(mu_);
  return tables_.size();
}

std::shared_ptr<Table> Catalog::findTableLocked(std::string_view lowerName) const {
  auto it = tables_.find(lowerName);
  return it == tables_.end() ? nullptr : it->second;
}

// A row writer holding its table's lock may wait for another table's read lock (foreign-key
// look-ups), and a reader may hold one table while it waits for the next (joins). Waiting for a
// table lock while holding another could therefore close a cycle, so the locks are collected
// without that: the caller first announces itself as a writer on every table, which holds back
// every new reader; then it waits for one table holding nothing else and only tries the rest. A
// busy one makes it release what it took and wait for that one next. Only operations that were
// already inside can make it wait, and each of them ends, so the loop ends too.
Catalog::AllLocks Catalog::lockEverything() {
  for (;;) {
    std::vector<std::shared_ptr<Table>> tables;
    {
      std::shared_lock lock(mu_);
      for (const auto& [name, table] : tables_) tables.push_back(table);
    }
    for (const std::shared_ptr<Table>& table : tables) table->mu.announceWriter();
    AllLocks locks;
    size_t waitFor = 0;
    for (bool all = tables.empty(); !all;) {
      locks.release();
      locks.tables_.emplace_back(tables[waitFor]->mu);
      all = true;
      for (size_t i = 0; i < tables.size() && all; ++i) {
        if (i == waitFor) continue;
        TableWriteLock lock(tables[i]->mu, std::try_to_lock);
        if (lock.owns_lock()) {
          locks.tables_.push_back(std::move(lock));
        } else {
          all = false;
          waitFor = i;
        }
      }
    }
    for (const std::shared_ptr<Table>& table : tables) table->mu.withdrawWriter();
    locks.catalog_ = std::unique_lock(mu_);
    // A table registered or dropped meanwhile: start over with the current set.
    bool same = tables.size() == tables_.size();
    size_t i = 0;
    for (auto it = tables_.begin(); same && it != tables_.end(); ++it, ++i) same = it->second == tables[i];
    if (same) {
      locks.keep_ = std::move(tables);
      return locks;
    }
  }
}

Status Catalog::checkNotClosed() const {
  if (closed_.load()) return fail(engineError(Code::DatabaseClosed));
  return {};
}

Result<Catalog::TableChangeLock> Catalog::lockTableForChange(const std::string& lowerName) {
  KVX_TRY(checkNotClosed());
  TableChangeLock lock;
  {
    std::shared_lock catalog(mu_);
    lock.table = findTableLocked(lowerName);
  }
  if (lock.table == nullptr) return fail(engineError(Code::TableNotFound));
  lock.tableLock = std::unique_lock(lock.table->mu);
  lock.catalogLock = std::unique_lock(mu_);
  KVX_TRY(checkNotClosed());
  if (findTableLocked(lowerName) != lock.table) return fail(engineError(Code::TableNotFound));
  return lock;
}

std::shared_ptr<Table> Catalog::getTable(std::string_view name) {
  std::string lowered;
  const std::string_view lower = lowerUnicodeView(name, lowered);
  std::shared_lock catalog(mu_);
  return findTableLocked(lower);
}

bool Catalog::hasTable(std::string_view name) const {
  // A statement asks the same question at several of its stages (whether the views' table is
  // there): each thread keeps its last answer for as long as the set of tables stays as it was,
  // which spares the catalog lock, shared by every reading thread, those times.
  thread_local LastAnswer<bool> last;
  const uint64_t version = mu_.version();
  if (const bool* known = last.find(version, name)) return *known;
  std::string lowered;
  const std::string_view lower = lowerUnicodeView(name, lowered);
  bool has = false;
  {
    std::shared_lock catalog(mu_);
    has = tables_.contains(lower);
  }
  return last.keep(version, name, has);
}

Result<TableWriteLock> Catalog::lockForWrite(Table& table) {
  // A writer whose client has gone stops waiting behind a long read: it has not begun.
  if (!table.mu.lockOrGiveUp(CancelScope::waitCancelled, kTableLockCancelPoll)) {
    return fail(Error("query cancelled"));
  }
  TableWriteLock lock(table.mu, std::adopt_lock);
  if (table.dropped) return fail(engineError(Code::TableNotFound));
  KVX_TRY(checkNotClosed());
  return lock;
}

Result<WritableTable> Catalog::lockTableForWrite(std::string_view name) {
  std::shared_ptr<Table> table = getTable(name);
  if (!table) return fail(engineError(Code::TableNotFound));
  KVX_ASSIGN(TableWriteLock lock, lockForWrite(*table));
  return WritableTable{std::move(table), std::move(lock)};
}

Result<ReadableTable> Catalog::lockTableForRead(std::string_view name) {
  std::shared_ptr<Table> table = getTable(name);
  if (!table) return fail(engineError(Code::TableNotFound));
  TableReadLock lock(table->mu);
  if (table->dropped) return fail(engineError(Code::TableNotFound));
  return ReadableTable{std::move(table), std::move(lock)};
}

void Catalog::rebuildReferencedParentsLocked() {
  std::unordered_set<std::string> parents;
  for (const auto& [name, table] : tables_) {
    for (const FKDef& fk : table->Schema.ForeignKeys) parents.insert(toLowerUnicode(fk.RefTable));
  }
  std::unique_lock lock(refMu_);
  referencedBy_ = std::move(parents);
}

void Catalog::RebuildReferencedParents() {
  std::shared_lock catalog(mu_);
  rebuildReferencedParentsLocked();
}

bool Catalog::isReferencedParent(std::string_view lowerName) const {
  std::shared_lock lock(refMu_);
  return referencedBy_.contains(std::string(lowerName));
}

}  // namespace korvex
