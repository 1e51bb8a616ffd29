// The size of the long randomised model tests' workloads. KORVEX_TEST_WORKLOAD (a percentage,
// default 100) shrinks them where every operation costs many times more, as under the
// sanitizers: each kind of operation is still reached, only fewer times.
#pragma once

#include <algorithm>
#include <cstdlib>

namespace korvex::testing {

// `full` scaled by the percentage, and never below `least` (what the test needs to mean anything).
inline int scaledWorkload(int full, int least) {
  static const int percent = [] {
    const char* text = std::getenv("KORVEX_TEST_WORKLOAD");
    int p = text ? std::atoi(text) : 100;
    return p > 0 && p <= 100 ? p : 100;
  }();
  return std::max(least, full * percent / 100);
}

}  // namespace korvex::testing
