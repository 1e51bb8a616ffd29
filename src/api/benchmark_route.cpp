// /api/benchmark: times the engine's single-row operations on a scratch table of the current
// database and answers their rates. Every write holds the write gate, as any write outside an SQL
// session does; a single operation that fails counts as done, since the figure measured is the
// engine's pace, not the data.
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <charconv>

#include "api/gated_write.h"
#include "api/routes.h"
#include "base/json_read.h"
#include "base/text/ascii.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

// Used when the request gives no count or one below 1; handleBenchmark cuts anything above
// kBenchMaxCount down to it.
constexpr int64_t kBenchDefaultCount = 1000;
constexpr int64_t kBenchMaxCount = 100000;
// Updates and deletes are slower per row; they are timed over at most this many rows.
constexpr int64_t kBenchMaxChanges = 500;

// The request's settings before handleBenchmark bounds them: an empty op becomes "mixed", and a
// count of 0 becomes the default.
struct BenchParams {
  std::string op;
  int64_t count = 0;
};

// {"op": text, "count": integer}; what does not decode stays at its zero value.
BenchParams benchParamsFromJson(http::Request& r) {
  BenchParams p;
  Result<std::string> body = r.readAll();
  // A body that cannot be read, or is not a JSON object, leaves op empty and count 0, which end up
  // as "mixed" and 1000.
  if (!body) return p;
  Result<boost::json::value> doc = parseJson(*body);
  if (!doc || !doc->is_object()) return p;
  for (const auto& member : doc->as_object()) {
    // Keys match without regard to ASCII case, so "OP" and "Count" are read too; a repeated key
    // keeps its last value.
    std::string_view key(member.key().data(), member.key().size());
    const boost::json::value& v = member.value();
    if (equalFoldAscii(key, "op") && v.is_string()) {
      p.op = std::string(v.get_string().data(), v.get_string().size());
    } else if (equalFoldAscii(key, "count")) {
      // A number outside the integer kinds, such as 10.5, is ignored. An unsigned value above
      // INT64_MAX is capped before the cast and later cut to kBenchMaxCount.
      if (v.is_int64()) p.count = v.get_int64();
      if (v.is_uint64()) p.count = static_cast<int64_t>(std::min<uint64_t>(v.get_uint64(), INT64_MAX));
    }
  }
  return p;
}

// The count must be a whole decimal integer: "12abc" or an empty field leaves it at 0, and so does
// "+5", since from_chars takes no plus sign.
BenchParams benchParamsFromForm(http::Request& r) {
  FormValues form = parseFormValues(r);
  BenchParams p;
  p.op = form.get("op");
  const std::string count = form.get("count");
  int64_t n = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (ec == std::errc() && end == count.data() + count.size()) p.count = n;
  return p;
}

// One timed phase. Its name is the reply's key, count is the number of runs, and ms is the elapsed
// wall time.
struct PhaseResult {
  std::string name;
  int64_t count = 0;
  double ms = 0;
};

// Times `n` runs of `op(i)`.
template <class Op>
PhaseResult timePhase(std::string name, int64_t n, Op&& op) {
  // steady_clock is used so that clock adjustments do not skew the figure. Time is counted in
  // whole microseconds and then turned into ms: 2345 µs becomes 2.345.
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < n; ++i) op(i);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return PhaseResult{std::move(name), n, static_cast<double>(us.count()) / 1000.0};
}

// Row i has name "bench_<i>" and value i. The update and delete phases find row i by its name, and
// the select phase finds it by its value.
Row benchRow(int64_t i) {
  Row row;
  row.append("name", Value("bench_" + std::to_string(i)));
  row.append("value", Value(i));
  return row;
}

// The scratch table's name: unique enough for runs that overlap, short enough to read.
std::string scratchTableName() {
  // Only the last five digits of the nanosecond count are kept: a count ending in …1234567 gives
  // "_bench_34567". Two calls that agree in those digits get the same name.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "_bench_" + std::to_string(ns % 100000);
}

// Phases always run in this order: insert, then an untimed fill, then select, update and delete.
// With "mixed", the timed inserts and the fill each add count rows, so every name appears twice.
std::vector<PhaseResult> runBenchmark(Database& db, const std::string& table, const std::string& op, int64_t count) {
  std::vector<PhaseResult> phases;
  const bool mixed = op == "mixed";
  if (op == "insert" || mixed) {
    phases.push_back(timePhase("insert", count, [&](int64_t i) {
      (void)gatedWrite(db, [&] { return db.Insert(table, benchRow(i)); });
    }));
  }
  // Every op except "insert" fills the table with count rows in one gated InsertBatch. This
  // includes an op that matches no phase, which then ends with no phases at all.
  if (op != "insert") {
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) rows.push_back(benchRow(i));
    (void)gatedWrite(db, [&] { return db.InsertBatch(table, rows); });
  }
  if (op == "select" || mixed) {
    phases.push_back(timePhase("select", count, [&](int64_t i) {
      Row filter;
      filter.append("value", Value(i % count));
      (void)db.SelectView(nullptr, table, filter, 1, 0);
    }));
  }
  // With count 1000, 500 updates and 500 deletes are timed; with count 200, 200 of each.
  const int64_t changes = std::min(count, kBenchMaxChanges);
  if (op == "update" || mixed) {
    phases.push_back(timePhase("update", changes, [&](int64_t i) {
      Row where;
      where.append("name", Value("bench_" + std::to_string(i)));
      Row set;
      set.append("value", Value(i * 10));
      (void)gatedWrite(db, [&] { return db.Update(table, where, set); });
    }));
  }
  if (op == "delete" || mixed) {
    phases.push_back(timePhase("delete", changes, [&](int64_t i) {
      Row where;
      where.append("name", Value("bench_" + std::to_string(i)));
      (void)gatedWrite(db, [&] { return db.Delete(table, where); });
    }));
  }
  return phases;
}

// The phases are taken by value, so sorting here leaves the caller's vector as it was.
void writePhases(JsonWriter& jw, std::vector<PhaseResult> phases) {
  // A map of phases: keys in byte order.
  std::sort(phases.begin(), phases.end(), [](const PhaseResult& a, const PhaseResult& b) { return a.name < b.name; });
  jw.beginObject();
  for (const PhaseResult& p : phases) {
    jw.key(p.name);
    jw.beginObject();
    jw.key("count");
    jw.int64(p.count);
    jw.key("ms");
    jw.float64(p.ms);
    jw.key("ops_sec");
    // ops_sec is the count divided by the seconds, truncated: 1000 runs in 250 ms give 4000. A
    // phase measured at 0 ms reports 0, so there is no division by zero.
    jw.int64(p.ms > 0 ? static_cast<int64_t>(static_cast<double>(p.count) / (p.ms / 1000.0)) : 0);
    jw.endObject();
  }
  jw.endObject();
}

}  // namespace

void handleBenchmark(Api& api, http::Request& r, http::Response& w) {
  // Only the admin role may run a benchmark, because it creates and drops tables.
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  RequestDatabase current = currentDBForRequest(api, w, r);
  if (!current.db) {
    if (!current.answered) api.jsonErr(w, r, "база не открыта");
    return;
  }
  // Only the exact header "application/json" selects the JSON reader. A header such as
  // "application/json; charset=utf-8" goes to the form parser.
  BenchParams params = r.header.get("Content-Type") == "application/json" ? benchParamsFromJson(r)
                                                                          : benchParamsFromForm(r);
  if (params.count < 1) params.count = kBenchDefaultCount;
  if (params.count > kBenchMaxCount) params.count = kBenchMaxCount;
  if (params.op.empty()) params.op = "mixed";

  Database& db = *current.db;
  const std::string table = scratchTableName();
  std::vector<Column> columns{
      Column{.Name = "id", .Type = "INT", .PrimaryKey = true, .AutoInc = true},
      Column{.Name = "name", .Type = "TEXT"},
      Column{.Name = "value", .Type = "INT"},
  };
  if (auto created = gatedWrite(db, [&] { return db.CreateTable(table, std::move(columns)); }); !created) {
    // Nothing was written, nothing is left to drop.
    api.jsonErr(w, r, "benchmark: cannot create the scratch table: " + created.error().message());
    return;
  }
  (void)gatedWrite(db, [&] { return db.CreateIndexCols(table, {"name"}, false); });
  (void)gatedWrite(db, [&] { return db.CreateIndexCols(table, {"value"}, false); });

  // The results of creating the two indexes are ignored, so the phases run whether or not the
  // indexes exist.
  std::vector<PhaseResult> phases = runBenchmark(db, table, params.op, params.count);
  // The reply is written before the scratch table is dropped, and an error from the drop is never
  // reported.
  jsonResp(w, true, [&phases](JsonWriter& jw) { writePhases(jw, phases); }, "", "");
  (void)gatedWrite(db, [&] { return db.DropTable(table); });
}

}  // namespace korvex
