#include "service/http_transactions.h"

#include <vector>

#include "base/random_id.h"
#include "pg/pg_entry.h"
#include "sql/stmt/session.h"

namespace korvex {
namespace {

constexpr size_t kTokenBytes = 16;

Error unknownTx() { return Error("unknown or expired transaction"); }

}  // namespace

HttpTransactions::HttpTransactions(std::shared_ptr<const StatementDispatcher> dispatcher, Clock clock)
    : dispatcher_(std::move(dispatcher)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

HttpTransactions::~HttpTransactions() {
  {
    std::lock_guard lock(reaperMu_);
    stopping_ = true;
  }
  reaperWake_.notify_all();
  if (reaper_.joinable()) reaper_.join();
}

Result<StatementResult> HttpTransactions::run(const Tx& tx, std::string_view sql) const {
  const StatementDispatcher& d = *dispatcher_;
  return tx.sess->execDialect(
      *tx.db, sql, [&d](Database& db, std::string_view s) { return ExecSQLWithArgs(d, db, s, {}); },
      [&d](Database& db, std::string_view s, const ReadView* view) {
        return ExecSQLWithArgsView(d, db, s, {}, view);
      });
}

Result<std::string> HttpTransactions::begin(std::shared_ptr<Database> db) {
  Tx tx{std::shared_ptr<SQLSession>(NewSQLSession()), std::move(db), clock_()};
  if (auto begun = run(tx, "BEGIN"); !begun) return fail(begun.error());
  std::string token = randomHex(kTokenBytes);
  {
    std::lock_guard lock(mu_);
    if (open_.size() < kMaxOpen) {
      open_.emplace(token, std::move(tx));
      return token;
    }
  }
  (void)run(tx, "ROLLBACK");  // the session is dropped; its transaction must not outlive it
  return fail(Error("too many open transactions; commit or roll back existing ones"));
}

Result<StatementResult> HttpTransactions::exec(std::string_view token, std::string_view sql) {
  Tx tx;
  {
    std::lock_guard lock(mu_);
    auto it = token.empty() ? open_.end() : open_.find(std::string(token));
    if (it == open_.end()) return fail(unknownTx());
    it->second.lastUsed = clock_();
    tx = it->second;
  }
  return run(tx, sql);
}

Result<StatementResult> HttpTransactions::finish(std::string_view token, std::string_view statement) {
  Tx tx;
  {
    std::lock_guard lock(mu_);
    auto it = token.empty() ? open_.end() : open_.find(std::string(token));
    if (it == open_.end()) return fail(unknownTx());
    tx = std::move(it->second);
    open_.erase(it);
  }
  return run(tx, statement);
}

size_t HttpTransactions::reapStale() {
  const TimePoint cutoff = clock_() - kIdleLimit;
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
  for (const Tx& tx : stale) (void)run(tx, "ROLLBACK");  // an abandoned transaction: nobody to tell
  return stale.size();
}

size_t HttpTransactions::size() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

void HttpTransactions::startReaper() {
  if (reaper_.joinable()) return;
  reaper_ = std::thread([this] {
    std::unique_lock lock(reaperMu_);
    while (!reaperWake_.wait_for(lock, kReapPeriod, [this] { return stopping_; })) {
      lock.unlock();
      reapStale();
      lock.lock();
    }
  });
}

}  // namespace korvex
