// An event counter that many threads bump at once. One atomic shared by every thread makes each
// increment wait for the cache line to travel from the core that bumped it last; here each
// thread adds to a stripe of its own line, and reading the count sums the stripes. Reads are
// rare (a metrics page) and may miss increments made while they sum.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvex {

inline constexpr size_t kCounterStripes = 16;

// The stripe this thread counts on: threads take stripes in turn as they first count.
inline size_t stripeOfThisThread() {
  static std::atomic<size_t> next{0};
  thread_local const size_t stripe = next.fetch_add(1, std::memory_order_relaxed) % kCounterStripes;
  return stripe;
}

class StripedCounter {
 public:
  void fetch_add(int64_t n, std::memory_order = std::memory_order_relaxed) {
    stripes_[stripeOfThisThread()].value.fetch_add(n, std::memory_order_relaxed);
  }
  int64_t load(std::memory_order = std::memory_order_relaxed) const {
    int64_t sum = 0;
    for (const Stripe& s : stripes_) sum += s.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Stripe {
    std::atomic<int64_t> value{0};
  };
  std::array<Stripe, kCounterStripes> stripes_;
};

}  // namespace korvex
