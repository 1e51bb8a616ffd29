/*
 * Renders the registry in two forms driven by static tables. The counter and gauge tables give
 * each metric's name, help text and field, read through a visit over pointers to members. The JSON
 * field table drives both filling and writing MetricsJSON in key order. Query durations go into a
 * lock-free ring of atomic doubles that threads fill by blocks; durationStats copies and sorts
 * that ring for the histogram, the summary and the JSON percentiles. Per-table row gauges live in
 * a map under a shared mutex.
 */
#include "service/metrics.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "base/duration.h"
#include "base/gofmt.h"

namespace korvex {
namespace {

// A counter or a gauge of the registry.
using MetricsSource = std::variant<const StripedCounter Metrics::*, const std::atomic<int64_t> Metrics::*>;

// The visit picks the field's type, so a StripedCounter and an atomic gauge are both read with
// load().
int64_t metricsRead(const Metrics& m, MetricsSource source) {
  return std::visit([&m](auto field) { return (m.*field).load(); }, source);
}

struct MetricsLine {
  const char* name;
  const char* help;
  MetricsSource field;
};

// Each entry becomes one HELP/TYPE block followed by one sample line, in table order.
constexpr MetricsLine kMetricsCounters[] = {
    {"korvex_queries_total", "Total SQL queries executed", &Metrics::Queries},
    {"korvex_inserts_total", "Total INSERT operations", &Metrics::Inserts},
    {"korvex_updates_total", "Total UPDATE operations", &Metrics::Updates},
    {"korvex_deletes_total", "Total DELETE operations", &Metrics::Deletes},
    {"korvex_selects_total", "Total SELECT operations", &Metrics::Selects},
    {"korvex_selects_index_total", "SELECT operations using an index", &Metrics::SelectsIndex},
    {"korvex_selects_scan_total", "SELECT operations using full scan", &Metrics::SelectsScan},
    {"korvex_errors_total", "Total errors", &Metrics::Errors},
    {"korvex_backups_ok_total", "Successful backups", &Metrics::BackupsOK},
    {"korvex_backups_fail_total", "Failed backups", &Metrics::BackupsFail},
    {"korvex_page_reads_total", "Total page read operations", &Metrics::PageReads},
    {"korvex_page_writes_total", "Total page write operations", &Metrics::PageWrites},
    {"korvex_cache_hits_total", "Page cache hits", &Metrics::CacheHits},
    {"korvex_cache_misses_total", "Page cache misses", &Metrics::CacheMisses},
    {"korvex_wal_writes_total", "WAL write operations", &Metrics::WALWrites},
    {"korvex_wal_commits_total", "WAL commit operations", &Metrics::WALCommits},
    {"korvex_http_requests_total", "Total HTTP requests", &Metrics::HTTPRequests},
    {"korvex_auth_attempts_total", "Auth attempts", &Metrics::AuthAttempts},
    {"korvex_auth_success_total", "Successful auths", &Metrics::AuthSuccess},
    {"korvex_auth_fails_total", "Failed auths", &Metrics::AuthFails},
};

constexpr MetricsLine kMetricsGauges[] = {
    {"korvex_open_databases", "Currently open databases", &Metrics::OpenDatabases},
    {"korvex_tables_total", "Total tables across all databases", &Metrics::TotalTables},
    {"korvex_rows_total", "Total rows across all tables", &Metrics::TotalRows},
    {"korvex_cache_pages", "Pages currently in LRU cache", &Metrics::CachePages},
    {"korvex_active_sessions", "Active auth sessions", &Metrics::ActiveSessions},
};

// Upper bounds of the histogram buckets, in milliseconds.
constexpr double kMetricsBuckets[] = {1, 5, 10, 25, 50, 100, 250, 500, 1000, 5000};

// The fields of the JSON form in the order they are written; those that copy a counter name it,
// the others are worked out when the form is made.
struct MetricsJSONField {
  const char* key;
  std::variant<std::string MetricsJSON::*, int64_t MetricsJSON::*, double MetricsJSON::*> member;
  // Set only for fields copied straight from a counter or gauge; JSON() copies those and computes
  // the others itself.
  std::optional<MetricsSource> counter = std::nullopt;
};

constexpr MetricsJSONField kMetricsJSONFields[] = {
    {"uptime", &MetricsJSON::Uptime},
    {"queries", &MetricsJSON::Queries, &Metrics::Queries},
    {"inserts", &MetricsJSON::Inserts, &Metrics::Inserts},
    {"updates", &MetricsJSON::Updates, &Metrics::Updates},
    {"deletes", &MetricsJSON::Deletes, &Metrics::Deletes},
    {"selects", &MetricsJSON::Selects, &Metrics::Selects},
    {"errors", &MetricsJSON::Errors, &Metrics::Errors},
    {"cache_hits", &MetricsJSON::CacheHits, &Metrics::CacheHits},
    {"cache_misses", &MetricsJSON::CacheMisses, &Metrics::CacheMisses},
    {"cache_hit_rate", &MetricsJSON::CacheHitRate},
    {"page_reads", &MetricsJSON::PageReads, &Metrics::PageReads},
    {"page_writes", &MetricsJSON::PageWrites, &Metrics::PageWrites},
    {"open_databases", &MetricsJSON::OpenDBs, &Metrics::OpenDatabases},
    {"tables", &MetricsJSON::Tables, &Metrics::TotalTables},
    {"rows", &MetricsJSON::Rows, &Metrics::TotalRows},
    {"avg_query_ms", &MetricsJSON::AvgQueryMs},
    {"p50_query_ms", &MetricsJSON::P50QueryMs},
    {"p99_query_ms", &MetricsJSON::P99QueryMs},
    {"auth_attempts", &MetricsJSON::AuthAttempts, &Metrics::AuthAttempts},
    {"auth_success", &MetricsJSON::AuthSuccess, &Metrics::AuthSuccess},
    {"auth_fails", &MetricsJSON::AuthFails, &Metrics::AuthFails},
    {"backups_ok", &MetricsJSON::BackupsOK, &Metrics::BackupsOK},
    {"backups_fail", &MetricsJSON::BackupsFail, &Metrics::BackupsFail},
    {"http_requests", &MetricsJSON::HTTPRequests, &Metrics::HTTPRequests},
    {"active_sessions", &MetricsJSON::ActiveSessions, &Metrics::ActiveSessions},
};

// The overload is chosen by the member type the variant holds, so each field is written as a
// string, an integer or a float.
void metricsWriteValue(JsonWriter& w, const std::string& v) { w.string(v); }
void metricsWriteValue(JsonWriter& w, int64_t v) { w.int64(v); }
void metricsWriteValue(JsonWriter& w, double v) { w.float64(v); }

void metricsAppendBlock(std::string& out, const char* name, const char* help, const char* type) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

}  // namespace

Metrics::Metrics()
    : id_([] {
        // Ids count up from 1 across all registries, so 0 is never an id and a thread's unused
        // block, whose owner is 0, never matches.
        static std::atomic<uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
      }()),
      StartTime(std::chrono::system_clock::now()),
      startSteady_(std::chrono::steady_clock::now()),
      ring_(new std::atomic<double>[kQueryDurationWindow]) {
  // Every slot starts as NaN so that durationStats can tell a slot never written from a recorded
  // duration.
  for (size_t i = 0; i < kQueryDurationWindow; ++i) ring_[i].store(kNoDuration, std::memory_order_relaxed);
}

void Metrics::RecordQueryDuration(double ms) {
  // Elapsed times are always finite; a NaN would make the sort below undefined and an infinity
  // would make the JSON unwritable, so neither enters the window.
  if (!std::isfinite(ms)) return;
  // Every statement of every connection passes here: a thread takes slots a block at a time by
  // one atomic step and fills them itself, so threads neither queue on a lock nor write the same
  // cache line value by value. Once the ring is full the oldest block's slots are taken. (A
  // thread's block not yet filled holds empty slots, or a lap's older values, meanwhile.)
  struct Block {
    uint64_t owner = 0;  // the registry's id: no registry has id 0
    uint64_t next = 0;
    uint64_t end = 0;
  };
  // One block per thread, shared by all registries: when a thread records to a different registry,
  // it drops what is left of its old block and takes a new one.
  thread_local Block block;
  if (block.owner != id_ || block.next == block.end) {
    // Example: the first thread takes slots 0 to 7 and the second takes 8 to 15; the counter only
    // grows, and slot 10003 lands at ring index 3.
    const uint64_t first = ringRecorded_.fetch_add(kDurationBlock, std::memory_order_relaxed);
    block = Block{id_, first, first + kDurationBlock};
  }
  ring_[block.next++ % kQueryDurationWindow].store(ms, std::memory_order_relaxed);
}

void Metrics::SetTableRows(const std::string& table, int64_t rows) {
  std::unique_lock lock(tableRowsMu_);
  tableRows_[table] = rows;
}

void Metrics::RemoveTable(const std::string& table) {
  std::unique_lock lock(tableRowsMu_);
  tableRows_.erase(table);
}

Metrics::DurationStats Metrics::durationStats() const {
  DurationStats stats;
  // Order is irrelevant: the copy is sorted below. A slot whose value is still being stored reads
  // as empty and is left out.
  const size_t filled = static_cast<size_t>(
      std::min<uint64_t>(ringRecorded_.load(std::memory_order_relaxed), kQueryDurationWindow));
  // ringRecorded_ counts slots taken, not values stored, so before the first lap only the indices
  // below it are read; after a lap the whole ring is read.
  stats.sorted.reserve(filled);
  for (size_t i = 0; i < filled; ++i) {
    const double ms = ring_[i].load(std::memory_order_relaxed);
    if (!std::isnan(ms)) stats.sorted.push_back(ms);
  }
  const size_t n = stats.sorted.size();
  if (n == 0) return stats;
  std::sort(stats.sorted.begin(), stats.sorted.end());
  for (double v : stats.sorted) stats.sum += v;
  // Nearest-rank picks on the ascending copy: with 10 values p50 is index 5, p90 index 9, and p99
  // min(9, 9) = 9; with 1 value all three are index 0.
  stats.p50 = stats.sorted[n * 50 / 100];
  stats.p90 = stats.sorted[n * 90 / 100];
  stats.p99 = stats.sorted[std::min(n * 99 / 100, n - 1)];
  return stats;
}

std::chrono::nanoseconds Metrics::uptime() const {
  // The difference of two steady_clock readings, so wall-clock changes after start do not affect
  // it.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startSteady_);
}

std::string Metrics::PrometheusText() const {
  std::string out;
  out.reserve(8192);
  auto it = std::back_inserter(out);
  for (const MetricsLine& m : kMetricsCounters) {
    metricsAppendBlock(out, m.name, m.help, "counter");
    fmt::format_to(it, "{} {}\n", m.name, metricsRead(*this, m.field));
  }
  for (const MetricsLine& m : kMetricsGauges) {
    metricsAppendBlock(out, m.name, m.help, "gauge");
    fmt::format_to(it, "{} {}\n", m.name, metricsRead(*this, m.field));
  }
  metricsAppendBlock(out, "korvex_uptime_seconds", "Server uptime in seconds", "gauge");
  // Nanoseconds to seconds with two decimals: 90,500,000,000 ns prints as 90.50.
  fmt::format_to(it, "korvex_uptime_seconds {:.2f}\n", double(uptime().count()) / 1e9);

  DurationStats stats = durationStats();
  const size_t n = stats.sorted.size();
  // With no recorded duration, the histogram and the summary are left out entirely rather than
  // written as zero series.
  if (n > 0) {
    metricsAppendBlock(out, "korvex_query_duration_ms", "Query duration in milliseconds", "histogram");
    size_t below = 0;  // values <= the current bound; the bounds ascend, so one pass counts all
    for (double le : kMetricsBuckets) {
      while (below < n && stats.sorted[below] <= le) ++below;
      fmt::format_to(it, "korvex_query_duration_ms_bucket{{le=\"{:.0f}\"}} {}\n", le, below);
    }
    // The +Inf bucket and the count both equal the number of kept durations, which is at most the
    // window size, not the all-time query count.
    fmt::format_to(it, "korvex_query_duration_ms_bucket{{le=\"+Inf\"}} {}\n", n);
    fmt::format_to(it, "korvex_query_duration_ms_sum {:.2f}\n", stats.sum);
    fmt::format_to(it, "korvex_query_duration_ms_count {}\n", n);

    metricsAppendBlock(out, "korvex_query_duration_ms_summary", "Query duration percentiles", "summary");
    fmt::format_to(it, "korvex_query_duration_ms_summary{{quantile=\"0.5\"}} {:.2f}\n", stats.p50);
    fmt::format_to(it, "korvex_query_duration_ms_summary{{quantile=\"0.9\"}} {:.2f}\n", stats.p90);
    fmt::format_to(it, "korvex_query_duration_ms_summary{{quantile=\"0.99\"}} {:.2f}\n", stats.p99);
  }

  // The shared lock lets concurrent scrapes render together while SetTableRows and RemoveTable
  // wait; the map's ordering lists tables sorted by name.
  std::shared_lock lock(tableRowsMu_);
  if (!tableRows_.empty()) {
    metricsAppendBlock(out, "korvex_table_rows", "Rows per table", "gauge");
    for (const auto& [table, rows] : tableRows_) {
      out += "korvex_table_rows{table=";
      // appendQ appends the table name as the label value; the doubled brace in the format then
      // prints the closing brace before the row count.
      appendQ(out, table);
      fmt::format_to(it, "}} {}\n", rows);
    }
  }
  return out;
}

MetricsJSON Metrics::JSON() const {
  MetricsJSON j;
  // Uptime is cut to whole seconds before formatting, so fractions never show.
  j.Uptime = formatDuration(std::chrono::duration_cast<std::chrono::seconds>(uptime()));
  for (const MetricsJSONField& f : kMetricsJSONFields) {
    // Only fields with a counter are copied here, and each of those holds an int64_t member, so
    // std::get finds that alternative.
    if (f.counter) j.*std::get<int64_t MetricsJSON::*>(f.member) = metricsRead(*this, *f.counter);
  }
  const int64_t lookups = j.CacheHits + j.CacheMisses;
  // Example: 3 hits and 1 miss give "75.0%"; no lookups at all give "0%" instead of dividing by
  // zero.
  j.CacheHitRate = lookups == 0 ? std::string("0%")
                                : fmt::format("{:.1f}%", double(j.CacheHits) / double(lookups) * 100);
  DurationStats stats = durationStats();
  // With an empty window, the average and the percentiles stay at their initial 0; like them, the
  // average covers only the kept window.
  if (!stats.sorted.empty()) {
    j.AvgQueryMs = stats.sum / double(stats.sorted.size());
    j.P50QueryMs = stats.p50;
    j.P99QueryMs = stats.p99;
  }
  return j;
}

void MetricsJSON::writeJson(JsonWriter& w) const {
  w.beginObject();
  for (const MetricsJSONField& f : kMetricsJSONFields) {
    w.key(f.key);
    // Written in the order of kMetricsJSONFields, the same table JSON() fills from, so a field
    // added there is both filled, if it has a counter, and written.
    std::visit([&](auto member) { metricsWriteValue(w, this->*member); }, f.member);
  }
  w.endObject();
}

std::string MetricsJSON::toJson() const {
  std::string out;
  JsonWriter w(out);
  writeJson(w);
  return out;
}

}  // namespace korvex
