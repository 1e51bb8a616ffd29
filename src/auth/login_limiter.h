// A per-key token bucket that throttles password guessing: a fresh key may try `capacity` times at
// once, then one more time every 60 / capacity seconds. Keys are client addresses. Everything is
// in memory; idle buckets are swept at most every 5 minutes once idle for 30.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvex {

class LoginLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // `perMinute` below 1 counts as 10.
  explicit LoginLimiter(double perMinute);

  // Takes one token for the key; false refuses the attempt (and takes nothing). An empty key is
  // always refused.
  bool Allow(std::string_view key) { return allowAt(key, Clock::now()); }
  // Gives one token back after a successful login, so correct logins never use up a budget.
  void Refund(std::string_view key);

  // Allow at a given instant (tests drive the clock).
  bool allowAt(std::string_view key, Clock::time_point now);
  size_t bucketCount() const;
  double capacity() const { return capacity_; }

 private:
  struct Bucket {
    double tokens = 0;
    Clock::time_point lastFill;
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, Bucket> buckets_;  // guarded by mu_
  const double capacity_;
  const double ratePerSecond_;
  Clock::time_point lastGC_;  // guarded by mu_
};

}  // namespace korvex
