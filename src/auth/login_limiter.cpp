/*
 * Implements the token buckets behind one mutex: allowAt creates or refills the key's bucket,
 * sweeps idle buckets at most once per interval, then spends one token; Refund puts one back,
 * never above capacity.
 */
#include "auth/login_limiter.h"

#include <algorithm>

namespace korvex {
namespace {

constexpr auto kLimiterSweepEvery = std::chrono::minutes(5);
constexpr auto kLimiterIdleDrop = std::chrono::minutes(30);

}  // namespace

// Example: perMinute 30 gives capacity 30 and 0.5 tokens per second; perMinute 0.5 gives capacity
// 10 and about 0.167 tokens per second.
LoginLimiter::LoginLimiter(double perMinute)
    : capacity_(perMinute < 1 ? 10.0 : perMinute),
      ratePerSecond_(capacity_ / 60.0),
      lastGC_(Clock::now()) {}

bool LoginLimiter::allowAt(std::string_view key, Clock::time_point now) {
  if (key.empty()) return false;
  std::lock_guard lock(mu_);
  auto [it, fresh] = buckets_.try_emplace(std::string(key), Bucket{capacity_, now});
  Bucket& b = it->second;
  if (!fresh) {
    const double elapsed = std::chrono::duration<double>(now - b.lastFill).count();
    // Example with capacity 10: 30 s since the last fill adds 5 tokens, capped at 10; a `now`
    // earlier than lastFill adds nothing.
    b.tokens = std::min(capacity_, b.tokens + std::max(0.0, elapsed) * ratePerSecond_);
    b.lastFill = now;
  }
  if (now - lastGC_ > kLimiterSweepEvery) {
    lastGC_ = now;
    std::erase_if(buckets_, [&](const auto& entry) { return now - entry.second.lastFill > kLimiterIdleDrop; });
    it = buckets_.find(std::string(key));  // the current bucket was just refilled and stays
  }
  Bucket& current = it->second;
  if (current.tokens < 1) return false;
  current.tokens -= 1;
  return true;
}

void LoginLimiter::Refund(std::string_view key) {
  if (key.empty()) return;
  std::lock_guard lock(mu_);
  auto it = buckets_.find(std::string(key));
  if (it == buckets_.end()) return;
  // A bucket that was already swept away is not recreated, so the refund is dropped.
  it->second.tokens = std::min(capacity_, it->second.tokens + 1);
}

size_t LoginLimiter::bucketCount() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

}  // namespace korvex
