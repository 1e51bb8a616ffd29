/*
 * Checks the metrics registry's two renderings, the Prometheus text exposition and the JSON
 * summary, for counters, gauges, per-table row gauges and a window of query durations.
 * parsePrometheus reads the text back line by line and fails the test on any line outside the
 * grammar, on HELP or TYPE out of order, or on a repeated sample. It returns the samples keyed by
 * name plus label text for the tests to look up. The tests cover a fresh registry's fixed
 * families, histogram buckets and summary quantiles, the percentile index rule, the bounded
 * window, label quoting, JSON key order, and concurrent updates during rendering.
 */
#include "service/metrics.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

// getline yields no empty last element for the exposition's final newline, so every element is a
// real line.
std::vector<std::string> metricsLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the exposition back by the text format's line grammar: every line is a HELP, a TYPE or a
// sample; a family's HELP comes right before its TYPE, and every sample belongs to a family whose
// TYPE came earlier (histogram samples through _bucket/_sum/_count). Returns the samples by their
// name and labels, or records a failure.
std::map<std::string, std::string> parsePrometheus(const std::string& text) {
  // Names use the metric-name character set. A sample may carry at most one label pair, whose
  // value may hold backslash escapes, followed by an optionally negative integer or decimal.
  static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  static const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary))");
  static const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*"\})? (-?[0-9]+(?:\.[0-9]+)?))");
  EXPECT_TRUE(text.ends_with("\n"));
  std::map<std::string, std::string> samples;
  std::map<std::string, std::string> types;
  std::string lastHelp;
  for (const std::string& line : metricsLines(text)) {
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      // A HELP for a family that already has a TYPE means the family was emitted twice.
      EXPECT_FALSE(types.contains(m[1])) << "second HELP for " << m[1];
      lastHelp = m[1];
    } else if (std::regex_match(line, m, type)) {
      // lastHelp holds only the latest HELP name, so a TYPE must follow its own HELP directly.
      EXPECT_EQ(lastHelp, m[1]) << "TYPE without its HELP: " << line;
      types[m[1]] = m[2];
    } else if (std::regex_match(line, m, sample)) {
      std::string name = m[1];
      std::string family = name;
      // A _bucket, _sum or _count sample belongs to its base family only when that base was
      // declared a histogram. For example, korvex_query_duration_ms_sum maps to
      // korvex_query_duration_ms, while summary samples keep their own name. The min keeps substr
      // in range for names shorter than the suffix.
      for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        std::string base = name.substr(0, name.size() - std::min(name.size(), std::strlen(suffix)));
        if (name.ends_with(suffix) && types.contains(base) && types[base] == "histogram") family = base;
      }
      EXPECT_TRUE(types.contains(family)) << "sample before its TYPE: " << line;
      // The key is the name followed by the raw brace text, for example
      // korvex_table_rows{table="users"}, which is how the tests look samples up.
      std::string key = name + std::string(m[2]);
      EXPECT_FALSE(samples.contains(key)) << "repeated sample: " << line;
      samples[key] = m[3];
    } else {
      ADD_FAILURE() << "not an exposition line: " << line;
    }
  }
  return samples;
}

TEST(MetricsTest, FreshRegistryRendersCountersGaugesAndUptimeOnly) {
  Metrics m;
  std::string text = m.PrometheusText();
  auto samples = parsePrometheus(text);
  EXPECT_EQ(samples.size(), 26u);  // 20 counters, 5 gauges, uptime
  for (const char* name : {"korvex_queries_total", "korvex_selects_index_total", "korvex_auth_fails_total",
                           "korvex_open_databases", "korvex_active_sessions"}) {
    EXPECT_EQ(samples[name], "0") << name;
  }
  // Uptime is printed with exactly two decimals.
  EXPECT_TRUE(std::regex_match(samples["korvex_uptime_seconds"], std::regex(R"([0-9]+\.[0-9]{2})")));
  // The histogram and table-row families are left out while they hold no data.
  EXPECT_EQ(text.find("korvex_query_duration_ms"), std::string::npos);
  EXPECT_EQ(text.find("korvex_table_rows"), std::string::npos);
  // Families render in a fixed order, each as HELP, then TYPE, then its value.
  EXPECT_TRUE(text.starts_with("# HELP korvex_queries_total Total SQL queries executed\n"
                               "# TYPE korvex_queries_total counter\n"
                               "korvex_queries_total 0\n"
                               "# HELP korvex_inserts_total Total INSERT operations\n"));
  EXPECT_NE(text.find("# HELP korvex_cache_pages Pages currently in LRU cache\n# TYPE korvex_cache_pages gauge\n"
                      "korvex_cache_pages 0\n"),
            std::string::npos);

  MetricsJSON j = m.JSON();
  // With no lookups and no durations, the hit rate is 0% and every timing figure is 0.
  EXPECT_EQ(j.CacheHitRate, "0%");
  EXPECT_EQ(j.AvgQueryMs, 0);
  EXPECT_EQ(j.P50QueryMs, 0);
  EXPECT_EQ(j.P99QueryMs, 0);
  EXPECT_TRUE(std::regex_match(j.Uptime, std::regex("[0-9]+s")));
}

TEST(MetricsTest, HistogramAndSummaryOfThreeDurations) {
  Metrics m;
  // Recorded out of order; sorted, they are 1, 5 and 7.5.
  for (double ms : {7.5, 1.0, 5.0}) m.RecordQueryDuration(ms);
  std::string text = m.PrometheusText();
  parsePrometheus(text);
  // Buckets are cumulative: 1.0 counts from le=1, 5.0 from le=5 and 7.5 from le=10, and the sum is
  // 13.50. The median takes sorted index 3*50/100=1, value 5; the 0.9 quantile takes 3*90/100=2
  // and the 0.99 quantile 3*99/100=2, both value 7.5.
  const std::string expected =
      "# HELP korvex_query_duration_ms Query duration in milliseconds\n"
      "# TYPE korvex_query_duration_ms histogram\n"
      "korvex_query_duration_ms_bucket{le=\"1\"} 1\n"
      "korvex_query_duration_ms_bucket{le=\"5\"} 2\n"
      "korvex_query_duration_ms_bucket{le=\"10\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"25\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"50\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"100\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"250\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"500\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"1000\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"5000\"} 3\n"
      "korvex_query_duration_ms_bucket{le=\"+Inf\"} 3\n"
      "korvex_query_duration_ms_sum 13.50\n"
      "korvex_query_duration_ms_count 3\n"
      "# HELP korvex_query_duration_ms_summary Query duration percentiles\n"
      "# TYPE korvex_query_duration_ms_summary summary\n"
      "korvex_query_duration_ms_summary{quantile=\"0.5\"} 5.00\n"
      "korvex_query_duration_ms_summary{quantile=\"0.9\"} 7.50\n"
      "korvex_query_duration_ms_summary{quantile=\"0.99\"} 7.50\n";
  EXPECT_TRUE(text.ends_with(expected)) << text;

  MetricsJSON j = m.JSON();
  // The average is 13.5/3 = 4.5.
  EXPECT_EQ(j.AvgQueryMs, 4.5);
  EXPECT_EQ(j.P50QueryMs, 5.0);
  EXPECT_EQ(j.P99QueryMs, 7.5);
}

// Percentile p takes index n*p/100 of the sorted window (the 99th capped at n-1), no interpolation.
TEST(MetricsTest, PercentileIndexes) {
  // For n=10, p50 takes index 10*50/100=5, value 6. p90 takes index 9, value 10, and p99's 9.9
  // truncates to 9, value 10. For n=2 the median index is 1, value 2; for n=10000 the indexes are
  // 5000, 9000 and 9900.
  struct Case {
    int n;
    double p50, p90, p99;
  };
  // Durations 1..n recorded in reverse, so the value at sorted index i is i+1.
  for (const Case& c : {Case{1, 1, 1, 1}, Case{2, 2, 2, 2}, Case{10, 6, 10, 10}, Case{10000, 5001, 9001, 9901}}) {
    Metrics m;
    for (int v = c.n; v >= 1; --v) m.RecordQueryDuration(v);
    auto samples = parsePrometheus(m.PrometheusText());
    EXPECT_EQ(samples["korvex_query_duration_ms_summary{quantile=\"0.5\"}"], fmt::format("{:.2f}", c.p50)) << c.n;
    EXPECT_EQ(samples["korvex_query_duration_ms_summary{quantile=\"0.9\"}"], fmt::format("{:.2f}", c.p90)) << c.n;
    EXPECT_EQ(samples["korvex_query_duration_ms_summary{quantile=\"0.99\"}"], fmt::format("{:.2f}", c.p99)) << c.n;
    // The JSON p99 uses the same index rule as the summary.
    EXPECT_EQ(m.JSON().P99QueryMs, c.p99);
  }
}

TEST(MetricsTest, LongDurationCountsOnlyInInfSumAndCount) {
  Metrics m;
  m.RecordQueryDuration(5000.0);
  m.RecordQueryDuration(5000.25);
  auto samples = parsePrometheus(m.PrometheusText());
  EXPECT_EQ(samples["korvex_query_duration_ms_bucket{le=\"1000\"}"], "0");
  EXPECT_EQ(samples["korvex_query_duration_ms_bucket{le=\"5000\"}"], "1");  // a bound counts in its bucket
  EXPECT_EQ(samples["korvex_query_duration_ms_bucket{le=\"+Inf\"}"], "2");
  // The sum keeps the fraction of 5000.0 + 5000.25.
  EXPECT_EQ(samples["korvex_query_duration_ms_sum"], "10000.25");
  EXPECT_EQ(samples["korvex_query_duration_ms_count"], "2");
}

TEST(MetricsTest, WindowKeepsTheLatestTenThousand) {
  Metrics m;
  m.RecordQueryDuration(9999.0);  // the oldest: pushed out by the 10001st value
  for (int i = 0; i < 10000; ++i) m.RecordQueryDuration(0.5);
  auto samples = parsePrometheus(m.PrometheusText());
  // After 10001 values only the 10000 halves remain: count 10000 and sum 10000*0.5=5000.00. The
  // histogram therefore describes the window, not every value ever recorded.
  EXPECT_EQ(samples["korvex_query_duration_ms_bucket{le=\"1\"}"], "10000");
  EXPECT_EQ(samples["korvex_query_duration_ms_count"], "10000");
  EXPECT_EQ(samples["korvex_query_duration_ms_sum"], "5000.00");
  // Wrapping keeps going: 10000 more replace every value once more.
  for (int i = 0; i < 10000; ++i) m.RecordQueryDuration(2.0);
  // An average of exactly 2.0 means every slot of the window now holds the newer value.
  EXPECT_EQ(m.JSON().AvgQueryMs, 2.0);
}

TEST(MetricsTest, CacheHitRate) {
  Metrics m;
  m.CacheHits.fetch_add(3);
  m.CacheMisses.fetch_add(1);
  // 3 hits in 4 lookups is 75.0%. After 5 more misses, 3 in 9 gives 33.3%, shown with one decimal.
  EXPECT_EQ(m.JSON().CacheHitRate, "75.0%");
  m.CacheMisses.fetch_add(5);
  EXPECT_EQ(m.JSON().CacheHitRate, "33.3%");
}

TEST(MetricsTest, TableRowLabelsAreQuotedAndSharedByName) {
  Metrics m;
  m.SetTableRows("users", 5);
  m.SetTableRows("users", 7);  // the same name from a second database: last write wins
  m.SetTableRows("say \"hi\"", 1);
  m.SetTableRows("заказы", 2);
  std::string text = m.PrometheusText();
  auto samples = parsePrometheus(text);
  EXPECT_NE(text.find("# HELP korvex_table_rows Rows per table\n# TYPE korvex_table_rows gauge\n"), std::string::npos);
  EXPECT_EQ(samples["korvex_table_rows{table=\"users\"}"], "7");
  // A double quote in a table name is escaped with a backslash inside the label value.
  EXPECT_EQ(samples["korvex_table_rows{table=\"say \\\"hi\\\"\"}"], "1");
  // Non-ASCII table names pass through unchanged.
  EXPECT_EQ(samples["korvex_table_rows{table=\"заказы\"}"], "2");
  size_t lines = 0;
  for (const std::string& line : metricsLines(text)) lines += line.starts_with("korvex_table_rows{") ? 1 : 0;
  // Both writes for users share one series, so three distinct names give exactly three lines.
  EXPECT_EQ(lines, 3u);
}

TEST(MetricsTest, WalRecoveriesAreNeverRendered) {
  Metrics m;
  m.WALRecoveries.fetch_add(42);
  // The WAL recovery counter is a member of the registry, yet it appears in neither rendering.
  EXPECT_EQ(m.PrometheusText().find("recover"), std::string::npos);
  EXPECT_EQ(m.JSON().toJson().find("recover"), std::string::npos);
}

TEST(MetricsTest, JsonKeysInRecordOrder) {
  Metrics m;
  m.Queries.fetch_add(1); m.Inserts.fetch_add(2); m.Updates.fetch_add(3); m.Deletes.fetch_add(4);
  m.Selects.fetch_add(5); m.Errors.fetch_add(6);
  m.CacheHits.fetch_add(1); m.CacheMisses.fetch_add(3); m.PageReads.fetch_add(9); m.PageWrites.fetch_add(10);
  m.OpenDatabases = 11, m.TotalTables = 12, m.TotalRows = 13;
  m.AuthAttempts.fetch_add(14); m.AuthSuccess.fetch_add(15); m.AuthFails.fetch_add(16);
  m.BackupsOK.fetch_add(17); m.BackupsFail.fetch_add(18);
  m.HTTPRequests.fetch_add(19); m.ActiveSessions = 20;
  // Durations 1.5 and 2 give an average of 1.75. The median index 2*50/100=1 and the p99 index
  // 2*99/100=1 both pick 2.
  m.RecordQueryDuration(1.5);
  m.RecordQueryDuration(2);
  std::string json = m.JSON().toJson();
  // The uptime depends on the clock; the rest is fixed.
  std::smatch up;
  // The clock-dependent uptime is matched by pattern and cut off, so the rest can be compared as
  // exact text in key order.
  ASSERT_TRUE(std::regex_search(json, up, std::regex(R"(^\{"uptime":"[0-9]+s",)")));
  EXPECT_EQ(json.substr(up.length()),
            R"("queries":1,"inserts":2,"updates":3,"deletes":4,"selects":5,"errors":6,"cache_hits":1,)"
            R"("cache_misses":3,"cache_hit_rate":"25.0%","page_reads":9,"page_writes":10,"open_databases":11,)"
            R"("tables":12,"rows":13,"avg_query_ms":1.75,"p50_query_ms":2,"p99_query_ms":2,"auth_attempts":14,)"
            R"("auth_success":15,"auth_fails":16,"backups_ok":17,"backups_fail":18,"http_requests":19,)"
            R"("active_sessions":20})");
}

// Front ends bump and render from many threads at once; nothing may be lost or torn.
TEST(MetricsTest, ConcurrentUpdatesAndRenderings) {
  Metrics m;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kRounds; ++i) {
        m.Queries.fetch_add(1);
        // i % 7 keeps each duration between 0 and 6 ms.
        m.RecordQueryDuration(double(i % 7));
        // Each thread owns one table name and writes 0..1999 in order, so the final value is the
        // last round's 1999.
        m.SetTableRows(fmt::format("t{}", t), i);
        // Every 200 rounds a thread renders both forms while the others keep writing, so
        // parsePrometheus also checks that a rendering taken mid-update is well formed.
        if (i % 200 == 0) {
          parsePrometheus(m.PrometheusText());
          (void)m.JSON();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  auto samples = parsePrometheus(m.PrometheusText());
  EXPECT_EQ(samples["korvex_queries_total"], std::to_string(kThreads * kRounds));
  // The 8000 recordings stay within the 10000-value window, so the count equals the number of
  // calls.
  EXPECT_EQ(samples["korvex_query_duration_ms_count"], std::to_string(kThreads * kRounds));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(samples[fmt::format("korvex_table_rows{{table=\"t{}\"}}", t)], std::to_string(kRounds - 1));
  }
}

}  // namespace
}  // namespace korvex
