/*
 * Keeps the table of open transactions, keyed by random token. Statements never run under mu_:
 * exec copies the entry and runs after unlocking, finish and reapStale take entries out of the
 * table first and run afterwards, and begin runs BEGIN before it inserts. The reaper thread sleeps
 * on reaperWake_, so stopReaper can end its wait early and join it.
 */
#include "service/http_transactions.h"

#include <vector>

#include "base/duration.h"
#include "base/random_id.h"
#include "pg/pg_entry.h"
#include "service/statements.h"
#include "sql/stmt/session.h"

namespace korvex {
namespace {

// randomHex of 16 bytes gives the 32-character token.
constexpr size_t kTokenBytes = 16;

Error unknownTx() { return Error("unknown or expired transaction"); }

}  // namespace

// An empty clock falls back to the system clock; otherwise the supplied one sets every lastUsed
// stamp and the reap cutoff.
HttpTransactions::HttpTransactions(std::shared_ptr<const StatementDispatcher> dispatcher, Clock clock)
    : dispatcher_(std::move(dispatcher)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

// The reaper thread captures this, so it must be stopped and joined before the members are
// destroyed.
HttpTransactions::~HttpTransactions() { stopReaper(); }

Result<StatementResult> HttpTransactions::run(const Tx& tx, std::string_view sql) const {
  const StatementDispatcher& d = *dispatcher_;
  // The session is given both the plain executor and the one that takes a ReadView; both go
  // through the shared dispatcher with no bound arguments.
  return tx.sess->execDialect(
      *tx.db, sql, [&d](Database& db, std::string_view s) { return ExecSQLWithArgs(d, db, s, {}); },
      [&d](Database& db, std::string_view s, const ReadView* view) {
        return ExecSQLWithArgsView(d, db, s, {}, view);
      });
}

std::unordered_map<std::string, HttpTransactions::Tx>::iterator HttpTransactions::findOwned(std::string_view token,
                                                                                          std::string_view owner) {
  // An empty token never matches, whatever the map holds.
  if (token.empty()) return open_.end();
  auto it = open_.find(std::string(token));
  if (it == open_.end() || it->second.owner != owner) return open_.end();
  return it;
}

Result<std::string> HttpTransactions::begin(std::shared_ptr<Database> db, std::string dbKey, std::string owner) {
  Tx tx{std::shared_ptr<SQLSession>(NewSQLSession({}, pgStatementReading)), std::move(db), std::move(dbKey), std::move(owner), clock_()};
  // A failed BEGIN returns before any token is drawn, so nothing is stored.
  if (auto begun = run(tx, "BEGIN"); !begun) return fail(begun.error());
  std::string token = randomHex(kTokenBytes);
  {
    std::lock_guard lock(mu_);
    // The cap is checked only after BEGIN has succeeded, so a refused begin has already opened a
    // transaction. tx was moved only on the success path, so it is still whole for the ROLLBACK
    // below.
    if (open_.size() < kMaxOpen) {
      open_.emplace(token, std::move(tx));
      return token;
    }
  }
  (void)run(tx, "ROLLBACK");  // the session is dropped; its transaction must not outlive it
  return fail(Error("too many open transactions; commit or roll back existing ones"));
}

std::optional<std::string> HttpTransactions::lookup(std::string_view token, std::string_view owner) {
  std::lock_guard lock(mu_);
  auto it = findOwned(token, owner);
  if (it == open_.end()) return std::nullopt;
  // Touching lastUsed here means a client that only checks its token also keeps it from being
  // reaped.
  it->second.lastUsed = clock_();
  return it->second.dbKey;
}

Result<StatementResult> HttpTransactions::exec(std::string_view token, std::string_view owner, std::string_view sql) {
  Tx tx;
  {
    std::lock_guard lock(mu_);
    auto it = findOwned(token, owner);
    if (it == open_.end()) return fail(unknownTx());
    it->second.lastUsed = clock_();
    // A copy of two shared pointers and the strings, so the statement can run after mu_ is
    // released while a concurrent finish or reap cannot destroy the session under it.
    tx = it->second;
  }
  return run(tx, sql);
}

Result<StatementResult> HttpTransactions::finish(std::string_view token, std::string_view owner,
                                                 std::string_view statement) {
  Tx tx;
  {
    std::lock_guard lock(mu_);
    auto it = findOwned(token, owner);
    if (it == open_.end()) return fail(unknownTx());
    // The entry is erased before the statement runs, so a second finish with the same token
    // already gets unknownTx.
    tx = std::move(it->second);
    open_.erase(it);
  }
  return run(tx, statement);
}

size_t HttpTransactions::reapStale() {
  // With a 300 s limit and now at 12:10:00, anything last used before 12:05:00 is stale.
  const TimePoint cutoff = clock_() - std::chrono::duration_cast<TimePoint::duration>(idleLimit_);
  std::vector<Tx> stale;
  {
    std::lock_guard lock(mu_);
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->second.lastUsed < cutoff) {
        stale.push_back(std::move(it->second));
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs after mu_ is released, so slow rollbacks do not block other tokens.
  for (const Tx& tx : stale) (void)run(tx, "ROLLBACK");  // an abandoned transaction: nobody to tell
  return stale.size();
}

size_t HttpTransactions::size() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

void HttpTransactions::startReaper() {
  std::lock_guard lock(reaperMu_);
  // Only one reaper runs at a time, and once stopping_ is set by shutdown or the destructor, none
  // starts again.
  if (reaper_.joinable() || stopping_) return;
  // A 300 s limit gives a 150 s period; a 1 ms limit would give 500 µs, which is raised to 1 ms.
  const auto period = std::max<std::chrono::nanoseconds>(idleLimit_ / 2, std::chrono::milliseconds(1));
  reaper_ = std::thread([this, period] {
    std::unique_lock lock(reaperMu_);
    // The predicate form returns true only once stopping_ is set, which ends the loop; a timeout
    // returns false and triggers a reap. The lock is dropped during the reap so stopReaper can set
    // the flag meanwhile.
    while (!reaperWake_.wait_for(lock, period, [this] { return stopping_; })) {
      lock.unlock();
      reapStale();
      lock.lock();
    }
  });
}

void HttpTransactions::stopReaper() {
  {
    std::lock_guard lock(reaperMu_);
    // Set under reaperMu_ so the reaper cannot miss the wake between testing the predicate and
    // starting to wait.
    stopping_ = true;
  }
  reaperWake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

void HttpTransactions::shutdown() {
  stopReaper();
  std::unordered_map<std::string, Tx> open;
  {
    std::lock_guard lock(mu_);
    // The swap empties the table in one step under the lock; the rollbacks then run on the local
    // map.
    open.swap(open_);
  }
  for (const auto& [token, tx] : open) (void)run(tx, "ROLLBACK");  // the server stops: nobody to tell
}

std::chrono::nanoseconds parseTxIdleTimeout(std::string_view envValue) {
  if (envValue.empty()) return HttpTransactions::kDefaultIdleLimit;
  Result<std::chrono::nanoseconds> parsed = parseDuration(envValue);
  // A parse failure, zero or a negative duration keeps the default, the same as an unset variable.
  if (!parsed || parsed->count() <= 0) return HttpTransactions::kDefaultIdleLimit;
  return *parsed;
}

}  // namespace korvex
