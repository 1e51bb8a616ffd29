// The running-query registry: every statement the HTTP query endpoint is running, under a random
// token, so that a client can stop waiting for it and an administrator can see what runs.
//
// Cancelling ends the waiting and the result is dropped; how far the statement itself goes on
// depends on where it runs (service/statements.h): a read on a task of its own runs on to its end,
// a scan-only read stops at its next row, and a write that has begun finishes (its effects stand).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_writer.h"
#include "base/timefmt.h"
#include "base/cancel_token.h"
#include "base/quiet_condition.h"

namespace korvex {

// Statement texts longer than this are listed cut, with "…" after the cut.
inline constexpr size_t kQueryRegistrySQLBytes = 200;

// A cancellable context derived from a request's: cancelled by its own cancel() or when the
// request's token is (the client went away).
class QueryContext {
 public:
  explicit QueryContext(std::shared_ptr<CancelToken> parent) : parent_(std::move(parent)) {}

  // Signals cancellation and wakes the waiters; never blocks beyond a short lock.
  void cancel();
  bool cancelled() const;
  // Wakes the waiters without cancelling (the work they wait for has finished).
  void notify();
  // Waits until `ready` holds, the context is cancelled or `d` has passed; true when `ready` holds.
  // `ready` is evaluated under the context's lock, so a task that sets its state and then calls
  // notify() is never missed. The request's own token cannot wake the wait: a waiter that needs to
  // notice a client going away waits in short slices.
  bool waitFor(std::chrono::milliseconds d, const std::function<bool()>& ready);

 private:
  std::shared_ptr<CancelToken> parent_;
  std::atomic<bool> cancelled_{false};
  // A statement run on its client's thread has no waiter, and its context is cancelled when it
  // ends without a lock or a wake-up.
  QuietCondition changed_;
};

// One registered statement as the list endpoint shows it.
struct QueryInfo {
  std::string token;
  std::string user;  // left out when empty
  std::string sql;
  TimePoint started;
  int64_t elapsedMs = 0;

  void writeJson(JsonWriter& w) const;
};

class QueryRegistry {
 public:
  // The wall-clock time (shown) and the monotonic time (for elapsed times) of one instant.
  struct Now {
    TimePoint wall;
    std::chrono::steady_clock::time_point mono;
  };
  using Clock = std::function<Now()>;

  QueryRegistry();
  explicit QueryRegistry(Clock clock) : clock_(std::move(clock)) {}

  struct Registration {
    std::string token;  // 24 lower-case hexadecimal characters
    std::shared_ptr<QueryContext> ctx;
  };
  // Registers a statement of `user` (empty without a logged-in user) under a new token, with a
  // context derived from the request's token `parent`.
  Registration registerQuery(std::shared_ptr<CancelToken> parent, std::string user, std::string_view sql);
  // Cancels the entry's context and removes it; an unknown token does nothing.
  void unregister(const std::string& token);
  // Cancels the entry's context; false when the token is not registered. The entry stays.
  bool cancel(const std::string& token);
  // A snapshot of every entry, in no particular order.
  std::vector<QueryInfo> list() const;

 private:
  struct Entry {
    std::shared_ptr<QueryContext> ctx;
    std::string user;
    std::string sql;
    Now started;
  };

  // Every statement registers and unregisters itself, so one lock for all of them is one that
  // every connection waits for. Tokens are random: their hashes spread the entries evenly over
  // the shards. A shard's lock is the only lock held at any time. A shard per cache line:
  // neighbours' locks would otherwise share one and slow each other.
  struct alignas(64) Shard {
    mutable std::mutex mu;
    std::unordered_map<std::string, Entry> entries;  // guarded by mu
  };
  static constexpr size_t kShards = 64;
  Shard& shardOf(const std::string& token);

  Clock clock_;
  std::array<Shard, kShards> shards_;
};

// The stored form of a statement text: at most 200 bytes, then "…".
std::string queryRegistryText(std::string_view sql);

}  // namespace korvex
