#include "service/pool.h"

#include <filesystem>

#include "base/text/ascii.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "base/log.h"
#include "service/metrics.h"

namespace korvex {
namespace {

// The characters a database name may hold: its file must stay inside the data directory on every
// file system, and the name must read the same in every client.
bool isDbNameChar(char32_t r) { return r < 0x80 && (isAsciiAlnum(static_cast<char>(r)) || r == '_' || r == '.' || r == '-'); }

std::string joinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

}  // namespace

// ---- PoolTasks ----

void PoolTasks::Guard::reset() {
  if (tasks_) {
    tasks_->leave();
    tasks_.reset();
  }
}

PoolTasks::Guard PoolTasks::enter(const std::shared_ptr<PoolTasks>& tasks) {
  {
    std::lock_guard lock(tasks->mu_);
    ++tasks->running_;
  }
  return Guard(tasks);
}

void PoolTasks::leave() {
  std::lock_guard lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

bool PoolTasks::waitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  ++waiting_;
  bool idle = idle_.wait_until(lock, deadline, [&] { return running_ == 0; });
  --waiting_;
  return idle;
}

int64_t PoolTasks::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

int64_t PoolTasks::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

// ---- names ----

Result<std::string> validateDBName(std::string_view raw) {
  std::string_view name = trimWhiteSpace(raw);
  if (name.empty()) return fail(Error("name required"));
  if (name.size() > kPoolMaxNameBytes) return fail(errorf("name too long (max {})", kPoolMaxNameBytes));
  if (name.find_first_of("/\\") != std::string_view::npos) {
    return fail(Error("name may not contain '/' or '\\\\'"));
  }
  if (name.find("..") != std::string_view::npos) return fail(Error("name may not contain '..'"));
  if (name.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string_view::npos) {
    return fail(Error("name has invalid characters"));
  }
  std::string_view stem = name;
  if (stem.ends_with(kPoolExtension)) stem.remove_suffix(kPoolExtension.size());
  for (size_t i = 0; i < stem.size();) {
    DecodedRune d = decodeRune(stem, i);
    if (!isDbNameChar(d.rune)) {
      return fail(Error("name contains disallowed character " + quoteRune(d.rune)));
    }
    i += static_cast<size_t>(d.width);
  }
  std::string key(name);
  if (!name.ends_with(kPoolExtension)) key += kPoolExtension;
  return key;
}

// ---- opening and closing ----

DatabasePool::DatabasePool(std::string dataDir, Metrics& metrics) : dataDir_(std::move(dataDir)), metrics_(metrics) {}

void DatabasePool::setConstraintHook(ConstraintHook hook) {
  std::unique_lock lock(mu_);
  constraintHook_ = std::move(hook);
}

Result<std::shared_ptr<Database>> DatabasePool::open(std::string_view name, bool makeCurrent) {
  KVX_ASSIGN(std::string key, validateDBName(name));
  if (key == kPoolExtension) return fail(Error("database name is empty"));

  std::unique_lock lock(mu_);
  if (auto it = open_.find(key); it != open_.end()) {
    if (makeCurrent) {
      currentDB_ = it->second;
      currentName_ = key;
    }
    return it->second;
  }

  const std::string path = joinPath(dataDir_, key);
  KVX_ASSIGN(std::unique_ptr<Database> opened, Database::OpenDatabase(path));
  std::shared_ptr<Database> db(std::move(opened));
  // Installed before the database is shared, so no write can slip past the checks.
  if (constraintHook_) db->SetConstraintHook(constraintHook_);
  open_.emplace(key, db);
  chkptStops_[key] = db->StartAutoCheckpoint(kPoolCheckpointPeriod);
  if (makeCurrent) {
    currentDB_ = db;
    currentName_ = key;
  }
  metrics_.OpenDatabases.store(static_cast<int64_t>(open_.size()));
  updateTableMetricsLocked();
  return db;
}

void DatabasePool::close(const std::string& key) {
  std::unique_lock lock(mu_);
  auto it = open_.find(key);
  if (it == open_.end()) return;
  std::shared_ptr<Database> db = it->second;
  if (auto stop = chkptStops_.find(key); stop != chkptStops_.end()) {
    if (stop->second) stop->second();
    chkptStops_.erase(stop);
  }
  if (auto done = db->Checkpoint(); !done) {
    logging::warn("final checkpoint before close failed",
                  {{"db", key}, {"error", done.error().message()}, {"note", "WAL will be replayed on next open"}});
  }
  (void)db->Close();  // committed work is in the synced log, replayed on the next open
  open_.erase(key);
  if (currentName_ == key) {
    currentDB_.reset();
    currentName_.clear();
  }
  metrics_.OpenDatabases.store(static_cast<int64_t>(open_.size()));
}

void DatabasePool::closeAll(std::chrono::steady_clock::time_point deadline) {
  // Statements that outlived their requests (a client that went away, a cancelled query) still
  // run on their own tasks; closing under them would cut a write short.
  if (!tasks_->waitIdle(deadline)) {
    logging::warn("closing databases while statements still run", {{"statements", tasks_->running()}});
  }
  std::unique_lock lock(mu_);
  for (auto& [key, db] : open_) {
    if (auto stop = chkptStops_.find(key); stop != chkptStops_.end() && stop->second) stop->second();
    (void)db->Close();  // as in close(): the log keeps what was committed
  }
  open_.clear();
  chkptStops_.clear();
  currentDB_.reset();
  currentName_.clear();
}

DatabaseHandle DatabasePool::current() const {
  std::shared_lock lock(mu_);
  return DatabaseHandle{currentDB_, currentName_};
}

std::shared_ptr<Database> DatabasePool::find(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = open_.find(key);
  return it == open_.end() ? nullptr : it->second;
}

std::vector<PoolEntry> DatabasePool::list() const {
  std::vector<PoolEntry> entries;
  std::shared_lock lock(mu_);
  for (const auto& [key, db] : open_) {
    entries.push_back({key, key == currentName_, static_cast<int64_t>(db->ListTables().size())});
  }
  return entries;
}

size_t DatabasePool::size() const {
  std::shared_lock lock(mu_);
  return open_.size();
}

// ---- gauges ----

void DatabasePool::updateTableMetricsLocked() {
  int64_t tables = 0;
  int64_t rows = 0;
  for (const auto& [key, db] : open_) {
    std::vector<TableSchema> schemas = db->ListTables();
    for (const TableSchema& t : schemas) {
      int64_t count = db->TableRowCount(t.Name);
      metrics_.SetTableRows(t.Name, count);
      rows += count;
    }
    tables += static_cast<int64_t>(schemas.size());
  }
  metrics_.TotalTables.store(tables);
  metrics_.TotalRows.store(rows);
}

}  // namespace korvex
