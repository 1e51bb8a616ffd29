// A tiny side-by-side timing harness: runs an operation of ours and the same operation done by
// a reference engine, and prints the time per operation of each and their ratio (ours/theirs;
// below 1 means we are faster).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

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

// A field of /proc/self/status in KiB: "VmRSS" is the resident set now, "VmHWM" its peak since
// the process started or since the last resetPeakResident. 0 when the field is not there.
inline int64_t statusKiB(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
      return std::atoll(line.c_str() + field.size() + 1);
    }
  }
  return 0;
}

// Lowers the peak resident set to the resident set now, so that the next VmHWM shows what the
// work after this call needed.
inline void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's peak resident set: both engines ran every case in this process.
inline void printPeakResident() {
  std::printf("peak resident memory of the run (both engines): %.0f MiB\n", double(statusKiB("VmHWM")) / 1024.0);
  std::fflush(stdout);
}

}  // namespace korvex::bench
