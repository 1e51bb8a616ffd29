// A tiny side-by-side timing harness: runs an operation of ours and the same operation done by
// a reference engine, and prints the time per operation of each and their ratio (ours/theirs;
// below 1 means we are faster).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace korvex::bench {

// Calls `op` repeatedly (after one warm-up call) until `seconds` have passed; returns ns per call.
inline double nsPerOp(const std::function<void()>& op, double seconds = 1.0) {
  using Clock = std::chrono::steady_clock;
  op();
  long calls = 0;
  auto start = Clock::now();
  auto deadline = start + std::chrono::duration<double>(seconds);
  Clock::time_point now;
  do {
    for (int i = 0; i < 16; ++i) op();
    calls += 16;
    now = Clock::now();
  } while (now < deadline);
  return std::chrono::duration<double, std::nano>(now - start).count() / double(calls);
}

inline void printHeader(const char* reference) {
  std::printf("%-44s %14s %14s %8s\n", "case", "korvex ns/op", (std::string(reference) + " ns/op").c_str(), "ratio");
}

inline void printRatio(const std::string& name, double ours, double theirs) {
  std::printf("%-44s %14.0f %14.0f %8.2f\n", name.c_str(), ours, theirs, ours / theirs);
  std::fflush(stdout);
}

// Seconds per case from KORVEX_BENCH_SECONDS (default 1).
inline double benchSeconds() {
  const char* env = std::getenv("KORVEX_BENCH_SECONDS");
  return env ? std::atof(env) : 1.0;
}

}  // namespace korvex::bench
