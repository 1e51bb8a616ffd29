// The server-wide metrics registry: counters, gauges, the latest query durations and row counts
// per table, rendered as Prometheus text and as a JSON record.
//
// One instance lives as long as the server and is shared by every front end and background task.
// Counters and gauges are plain 64-bit atomics that callers bump or store directly (a bump is one
// atomic add, no lock). The duration window and the per-table gauges sit behind their own locks,
// which are held only to append, store or copy, never while sorting or formatting, and never
// together.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_writer.h"
#include "base/striped_counter.h"

namespace korvex {

// Durations kept for the histogram and the percentiles: the latest ones only.
inline constexpr size_t kQueryDurationWindow = 10000;

// A snapshot of the registry in the form the metrics endpoints send (fields in key order).
struct MetricsJSON {
  std::string Uptime;        // "uptime"
  int64_t Queries = 0;       // "queries"
  int64_t Inserts = 0;       // "inserts"
  int64_t Updates = 0;       // "updates"
  int64_t Deletes = 0;       // "deletes"
  int64_t Selects = 0;       // "selects"
  int64_t Errors = 0;        // "errors"
  int64_t CacheHits = 0;     // "cache_hits"
  int64_t CacheMisses = 0;   // "cache_misses"
  std::string CacheHitRate;  // "cache_hit_rate"
  int64_t PageReads = 0;     // "page_reads"
  int64_t PageWrites = 0;    // "page_writes"
  int64_t OpenDBs = 0;       // "open_databases"
  int64_t Tables = 0;        // "tables"
  int64_t Rows = 0;          // "rows"
  double AvgQueryMs = 0;     // "avg_query_ms"
  double P50QueryMs = 0;     // "p50_query_ms"
  double P99QueryMs = 0;     // "p99_query_ms"
  int64_t AuthAttempts = 0;  // "auth_attempts"
  int64_t AuthSuccess = 0;   // "auth_success"
  int64_t AuthFails = 0;     // "auth_fails"
  int64_t BackupsOK = 0;     // "backups_ok"
  int64_t BackupsFail = 0;   // "backups_fail"
  int64_t HTTPRequests = 0;  // "http_requests"
  int64_t ActiveSessions = 0;  // "active_sessions"

  void writeJson(JsonWriter& w) const;
  std::string toJson() const;
};

class Metrics {
  // Tells a thread's block of duration slots of this registry from one of an earlier registry
  // at the same address. First, so that it is set before anything records.
  const uint64_t id_;

 public:
  Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Counters.
  StripedCounter Queries;
  StripedCounter Inserts;
  StripedCounter Updates;
  StripedCounter Deletes;
  StripedCounter Selects;
  StripedCounter SelectsIndex;
  StripedCounter SelectsScan;
  StripedCounter Errors;
  StripedCounter BackupsOK;
  StripedCounter BackupsFail;
  StripedCounter PageReads;
  StripedCounter PageWrites;
  StripedCounter CacheHits;
  StripedCounter CacheMisses;
  StripedCounter WALWrites;
  StripedCounter WALCommits;
  StripedCounter WALRecoveries;  // kept but never rendered
  StripedCounter AuthAttempts;
  StripedCounter AuthSuccess;
  StripedCounter AuthFails;
  StripedCounter HTTPRequests;
  // Gauges: callers store the new total.
  std::atomic<int64_t> OpenDatabases{0};
  std::atomic<int64_t> TotalTables{0};
  std::atomic<int64_t> TotalRows{0};
  std::atomic<int64_t> CachePages{0};
  std::atomic<int64_t> ActiveSessions{0};

  // Wall-clock time of construction.
  const std::chrono::system_clock::time_point StartTime;

  // Appends one query duration in milliseconds; the window keeps the latest 10000.
  void RecordQueryDuration(double ms);
  // Stores the row gauge of a table name (bare names: the same name in two databases shares it).
  void SetTableRows(const std::string& table, int64_t rows);
  // Forgets a table's row gauge.
  void RemoveTable(const std::string& table);

  // The Prometheus text exposition.
  std::string PrometheusText() const;
  MetricsJSON JSON() const;

 private:
  struct DurationStats {
    std::vector<double> sorted;  // ascending
    double sum = 0;
    double p50 = 0, p90 = 0, p99 = 0;
  };
  DurationStats durationStats() const;
  std::chrono::nanoseconds uptime() const;

  // Uptime is measured on the monotonic clock so that a wall-clock step does not distort it.
  const std::chrono::steady_clock::time_point startSteady_;

  // The last kQueryDurationWindow durations, by blocks of slots a thread takes at once: slot
  // n % kQueryDurationWindow for the n-th slot taken (counting from 0). An empty slot holds
  // kNoDuration.
  static constexpr double kNoDuration = std::numeric_limits<double>::quiet_NaN();
  static constexpr uint64_t kDurationBlock = 8;  // one cache line of values
  static_assert(kQueryDurationWindow % kDurationBlock == 0);
  std::unique_ptr<std::atomic<double>[]> ring_;
  std::atomic<uint64_t> ringRecorded_{0};

  mutable std::shared_mutex tableRowsMu_;  // guards tableRows_
  std::map<std::string, int64_t> tableRows_;
};

}  // namespace korvex
