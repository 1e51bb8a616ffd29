#include "service/pool.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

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
    tasks_->leave(stripe_);
    tasks_.reset();
  }
}

PoolTasks::Guard PoolTasks::enter(const std::shared_ptr<PoolTasks>& tasks) {
  const size_t stripe = tasks->arrive();
  return Guard(tasks, stripe);
}

size_t PoolTasks::arrive() {
  const size_t stripe = stripeOfThisThread();
  stripes_[stripe].running.fetch_add(1);
  return stripe;
}

void PoolTasks::leave(size_t stripe) {
  // Every statement passes here: the lock is taken only when a closer waits for the count to
  // reach zero.
  stripes_[stripe].running.fetch_sub(1);
  idle_.notify();
}

bool PoolTasks::waitIdle(std::chrono::steady_clock::time_point deadline) {
  return idle_.waitUntil(deadline, [&] { return running() == 0; });
}

int64_t PoolTasks::running() const {
  int64_t sum = 0;
  for (const Stripe& s : stripes_) sum += s.running.load();
  return sum;
}

int64_t PoolTasks::waiting() const { return idle_.waiting(); }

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

void DatabasePool::waitSettled(std::unique_lock<std::shared_mutex>& lock, const std::string& key) {
  settled_.wait(lock, [&] { return !busy_.contains(key); });
}

void DatabasePool::settle(const std::vector<std::string>& keys) {
  {
    std::unique_lock lock(mu_);
    for (const std::string& key : keys) busy_.erase(key);
  }
  settled_.notify_all();
}

Result<std::shared_ptr<Database>> DatabasePool::openFiles(const std::string& path) {
  // A new database whose open fails (no file descriptor left, a log that cannot be created)
  // must not leave an empty file behind that a later listing would show as a database.
  std::error_code ec;
  const std::string created[] = {path, path + ".wal"};
  bool existed[] = {std::filesystem::exists(created[0], ec), std::filesystem::exists(created[1], ec)};
  auto opened = Database::OpenDatabase(path);
  if (!opened) {
    // Another handle holds the file: whatever is there is theirs.
    if (!opened.error().is(Code::FileLocked)) {
      for (size_t i = 0; i < std::size(created); ++i) {
        if (!existed[i]) std::filesystem::remove(created[i], ec);
      }
    }
    return fail(opened.error());
  }
  return std::shared_ptr<Database>(std::move(*opened));
}

DatabasePool::Counts DatabasePool::countRows(Database& db) {
  Counts counts;
  std::vector<TableSchema> schemas = db.ListTables();
  for (const TableSchema& t : schemas) {
    int64_t count = db.TableRowCount(t.Name);
    metrics_.SetTableRows(t.Name, count);
    counts.rows += count;
  }
  counts.tables = static_cast<int64_t>(schemas.size());
  return counts;
}

void DatabasePool::addCountsLocked(const Counts& counts, int sign) {
  totals_.tables += sign * counts.tables;
  totals_.rows += sign * counts.rows;
  metrics_.TotalTables.store(totals_.tables);
  metrics_.TotalRows.store(totals_.rows);
}

Result<std::shared_ptr<Database>> DatabasePool::open(std::string_view name, bool makeCurrent) {
  KVX_ASSIGN(std::string key, validateDBName(name));
  if (key == kPoolExtension) return fail(Error("database name is empty"));

  std::unique_lock lock(mu_);
  waitSettled(lock, key);
  if (auto it = open_.find(key); it != open_.end()) {
    if (makeCurrent) {
      currentDB_ = it->second;
      currentName_ = key;
    }
    return it->second;
  }
  busy_.insert(key);
  ConstraintHook hook = constraintHook_;
  PathResolver resolver = pathResolver_;
  lock.unlock();

  Result<std::optional<std::string>> linkedPath = resolver ? resolver(key) : std::nullopt;
  auto opened = linkedPath ? openFiles(*linkedPath ? **linkedPath : joinPath(dataDir_, key))
                           : Result<std::shared_ptr<Database>>(fail(linkedPath.error()));
  Counts counts;
  if (opened) {
    // Installed before the database is shared, so no write can slip past the checks.
    if (hook) (*opened)->SetConstraintHook(hook);
    counts = countRows(**opened);
  }

  lock.lock();
  busy_.erase(key);
  settled_.notify_all();
  if (!opened) return fail(opened.error());
  std::shared_ptr<Database> db = *opened;
  open_.emplace(key, db);
  chkptStops_[key] = db->StartAutoCheckpoint(kPoolCheckpointPeriod);
  if (makeCurrent) {
    currentDB_ = db;
    currentName_ = key;
  }
  metrics_.OpenDatabases.store(static_cast<int64_t>(open_.size()));
  counts_[key] = counts;
  addCountsLocked(counts, 1);
  return db;
}

DatabasePool::Unpooled DatabasePool::unpoolLocked(const std::string& key) {
  Unpooled out;
  if (auto it = open_.find(key); it != open_.end()) {
    out.db = std::move(it->second);
    open_.erase(it);
  }
  if (auto found = chkptStops_.find(key); found != chkptStops_.end()) {
    out.stop = std::move(found->second);
    chkptStops_.erase(found);
  }
  if (currentName_ == key) {
    currentDB_.reset();
    currentName_.clear();
  }
  if (auto counted = counts_.find(key); counted != counts_.end()) {
    addCountsLocked(counted->second, -1);
    counts_.erase(counted);
  }
  metrics_.OpenDatabases.store(static_cast<int64_t>(open_.size()));
  busy_.insert(key);
  return out;
}

void DatabasePool::close(const std::string& key) {
  Unpooled gone;
  {
    std::unique_lock lock(mu_);
    waitSettled(lock, key);
    if (!open_.contains(key)) return;
    gone = unpoolLocked(key);
  }
  // The checkpoint and the close wait for the statements inside the database; the pool serves
  // everyone else meanwhile.
  if (gone.stop) gone.stop();
  if (auto done = gone.db->Checkpoint(); !done) {
    logging::warn("final checkpoint before close failed",
                  {{"db", key}, {"error", done.error().message()}, {"note", "WAL will be replayed on next open"}});
  }
  (void)gone.db->Close();  // committed work is in the synced log, replayed on the next open
  settle({key});
}

Status DatabasePool::closeForFileChange(const std::string& key, const std::function<Status()>& work) {
  Unpooled gone;
  {
    std::unique_lock lock(mu_);
    waitSettled(lock, key);
    gone = unpoolLocked(key);
  }
  if (gone.stop) gone.stop();
  if (gone.db) (void)gone.db->Close();
  Status done = work();
  settle({key});
  return done;
}

void DatabasePool::recount(const std::string& key) {
  std::shared_ptr<Database> db = find(key);
  if (!db) return;
  Counts counts = countRows(*db);  // without the lock: counting waits for the tables' locks
  std::unique_lock lock(mu_);
  auto it = open_.find(key);
  if (it == open_.end() || it->second != db) return;  // closed or reopened meanwhile
  addCountsLocked(counts_[key], -1);
  counts_[key] = counts;
  addCountsLocked(counts, 1);
}

void DatabasePool::closeAll(std::chrono::steady_clock::time_point deadline) {
  // Statements that outlived their requests (a client that went away, a cancelled query) still
  // run on their own tasks; closing under them would cut a write short.
  if (!tasks_->waitIdle(deadline)) {
    logging::warn("closing databases while statements still run", {{"statements", tasks_->running()}});
  }
  struct Closing {
    std::shared_ptr<Database> db;
    std::function<void()> stop;
  };
  std::vector<Closing> closing;
  std::vector<std::string> keys;
  {
    std::unique_lock lock(mu_);
    settled_.wait(lock, [&] { return busy_.empty(); });
    for (auto& [key, db] : open_) {
      std::function<void()> stop;
      if (auto found = chkptStops_.find(key); found != chkptStops_.end()) stop = std::move(found->second);
      closing.push_back({std::move(db), std::move(stop)});
      keys.push_back(key);
      busy_.insert(key);
    }
    open_.clear();
    chkptStops_.clear();
    currentDB_.reset();
    currentName_.clear();
    counts_.clear();
    addCountsLocked(Counts(totals_), -1);
    metrics_.OpenDatabases.store(0);
  }
  // Closing is mostly waiting for the disk, so several databases close at once.
  std::atomic<size_t> next{0};
  auto closeSome = [&] {
    for (size_t i = next++; i < closing.size(); i = next++) {
      if (closing[i].stop) closing[i].stop();
      (void)closing[i].db->Close();  // as in close(): the log keeps what was committed
    }
  };
  const size_t helpers = std::min(closing.size(), kPoolCloseThreads) - std::min<size_t>(closing.size(), 1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < helpers; ++i) threads.emplace_back(closeSome);
  closeSome();
  for (std::thread& thread : threads) thread.join();
  settle(keys);
}

DatabaseHandle DatabasePool::current() const {
  std::shared_lock lock(mu_);
  return DatabaseHandle{currentDB_, currentName_};
}

std::string DatabasePool::currentName() const {
  std::shared_lock lock(mu_);
  return currentName_;
}

std::shared_ptr<Database> DatabasePool::find(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = open_.find(key);
  return it == open_.end() ? nullptr : it->second;
}

std::vector<PoolEntry> DatabasePool::list() const {
  std::vector<PoolEntry> entries;
  std::vector<std::shared_ptr<Database>> dbs;
  {
    std::shared_lock lock(mu_);
    for (const auto& [key, db] : open_) {
      entries.push_back({key, key == currentName_, 0});
      dbs.push_back(db);
    }
  }
  // Counted without the pool lock: a database's catalog lock may be held by a checkpoint.
  for (size_t i = 0; i < entries.size(); ++i) entries[i].tables = static_cast<int64_t>(dbs[i]->ListTables().size());
  return entries;
}

// ---- names that live elsewhere ----

void DatabasePool::setPathResolver(PathResolver resolver) {
  std::unique_lock lock(mu_);
  pathResolver_ = std::move(resolver);
}

void DatabasePool::activateRemote(const std::string& name) {
  std::unique_lock lock(mu_);
  currentDB_.reset();
  currentName_ = name;
}

void DatabasePool::deactivateRemote(const std::string& name) {
  std::unique_lock lock(mu_);
  if (!currentDB_ && currentName_ == name) currentName_.clear();
}

size_t DatabasePool::size() const {
  std::shared_lock lock(mu_);
  return open_.size();
}

}  // namespace korvex
