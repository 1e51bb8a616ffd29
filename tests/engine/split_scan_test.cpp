#include "engine/split_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/cancel_token.h"
#include "engine/database.h"
#include "engine/reads.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

// Waits until the walk is told to stop; false when it never is.
bool awaitStop(const std::atomic<bool>& stop) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop.load()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(SplitScanTest, RunsCoverTheSubtreesOnceAndInOrder) {
  const std::vector<uint32_t> subtrees{11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  for (size_t runs : {1, 3, 4, 10, 25}) {
    std::mutex mu;
    std::vector<std::vector<uint32_t>> seen(runs);
    std::vector<int> calls(runs);
    Status st = splitRuns(subtrees.size(), runs, [&](size_t run, size_t from, size_t to, const std::atomic<bool>&) {
      std::lock_guard lock(mu);
      ++calls[run];
      seen[run].assign(subtrees.begin() + from, subtrees.begin() + to);
      return Status{};
    });
    ASSERT_TRUE(st) << st.error().message();
    std::vector<uint32_t> joined;
    for (size_t i = 0; i < runs; ++i) {
      EXPECT_LE(calls[i], 1) << "runs " << runs;
      joined.insert(joined.end(), seen[i].begin(), seen[i].end());
    }
    EXPECT_EQ(joined, subtrees) << "runs " << runs;
  }
}

// A run that fails, or throws on a thread where nothing above it would catch, stops the others.
TEST(SplitScanTest, AFailureStopsTheOtherRunsAndIsReported) {
  const std::vector<uint32_t> subtrees{1, 2, 3, 4};
  for (bool throws : {false, true}) {
    std::atomic<int> stopped{0};
    Status st = splitRuns(subtrees.size(), 4, [&](size_t run, size_t, size_t, const std::atomic<bool>& stop) -> Status {
      if (run == 2 && throws) throw std::runtime_error("out of memory");
      if (run == 2) return fail(Error("page 3 is damaged"));
      if (awaitStop(stop)) ++stopped;
      return {};
    });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), throws ? "scan: out of memory" : "page 3 is damaged");
    EXPECT_EQ(stopped.load(), 3);
  }
}

TEST(SplitScanTest, ACancelledStatementStopsEveryRun) {
  std::atomic<bool> gone{false};
  CancelScope scope([&] { return gone.load(); }, CancelScope::Stops::WaitsAndWork);
  const std::vector<uint32_t> subtrees{1, 2, 3};
  std::atomic<int> stopped{0};
  Status st = splitRuns(subtrees.size(), 3, [&](size_t run, size_t, size_t, const std::atomic<bool>& stop) {
    if (run == 0) gone = true;  // the client leaves while the runs go on
    if (run != 0 && awaitStop(stop)) ++stopped;
    return Status{};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "query cancelled");
  EXPECT_EQ(stopped.load(), 2);
}

// A split alone gets the runs it asks for; one made while others keep every processor at work
// makes do with one.
TEST(SplitScanTest, SplitsAtOnceShareTheProcessors) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<size_t> started{0}, innerRuns{0};
  std::atomic<bool> innerDone{false};
  auto countRuns = [&](size_t, size_t, size_t, const std::atomic<bool>&) {
    ++innerRuns;
    return Status{};
  };
  Status st = splitRuns(cores, cores, [&](size_t run, size_t, size_t, const std::atomic<bool>&) -> Status {
    ++started;
    if (run != 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!innerDone && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {};
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (started < cores && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Status inner = splitRuns(10, 10, countRuns);
    innerDone = true;
    return inner;
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(started.load(), cores);
  EXPECT_EQ(innerRuns.load(), 1u);

  innerRuns = 0;
  ASSERT_TRUE(splitRuns(10, 10, countRuns));
  EXPECT_EQ(innerRuns.load(), 10u);
}

// A table large enough for the split walk: a probed scan gives the rows of a single walk, in its
// order, whether or not its rows may be tested on several threads.
TEST(SplitScanTest, ProbedScanGivesTheRowsOfOneWalk) {
  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("db.kvx")).value();
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true), makeColumn("n", "INT"), makeColumn("note", "TEXT")}));
  const int kRows = static_cast<int>(kSplitScanMinEntries) + 10'000;
  std::vector<Row> rows;
  for (int i = 0; i < kRows; ++i) {
    // Every 500th note is long enough to live in an overflow chain.
    rows.push_back(makeRow({{"id", i}, {"n", (i * 7919) % 1000}, {"note", std::string(i % 500 == 0 ? 6000 : 20, 'x')}}));
  }
  ASSERT_TRUE(db->InsertRows("t", rows));

  auto scan = [&](bool everyRow, const Row& filter) {
    Database::RowProbe probe;
    probe.columns = {"n"};
    probe.accept = [](const Row& row) { return defaultText(*row.get("n")).back() == '3'; };
    probe.everyRow = everyRow;
    std::vector<std::string> seen;
    auto served = db->ScanViewRows(nullptr, "t", filter, [&](Row& row) {
      seen.push_back(defaultText(*row.get("id")) + "/" + std::to_string(defaultText(*row.get("note")).size()));
      return true;
    }, &probe);
    EXPECT_TRUE(served && *served);
    return seen;
  };
  for (const Row& filter : {Row(), makeRow({{"n", 3}})}) {
    std::vector<std::string> one = scan(false, filter);
    EXPECT_GT(one.size(), 50u);
    EXPECT_EQ(scan(true, filter), one);
  }

  // The table browser's searched and sorted pages: each is the slice of the whole sorted,
  // searched listing (a read without LIMIT, which keeps one walk), ties on n included.
  struct Page {
    const char* search;
    const char* sort;
    const char* dir;
    int64_t limit, offset;
  };
  for (const Page& p : {Page{"", "n", "ASC", 10, 0}, Page{"", "n", "DESC", 7, 5000}, Page{"9", "", "", 20, 30},
                        Page{"", "", "", 20, 30}, Page{"", "", "", 0, 59990},
                        Page{"77", "n", "", 15, 3}, Page{"nothing matches", "n", "", 5, 0}}) {
    auto page = db->SelectAll("t", p.search, p.sort, p.limit, p.dir, p.offset);
    auto whole = db->SelectAll("t", p.search, p.sort, 0, p.dir, 0);
    ASSERT_TRUE(page && whole);
    EXPECT_EQ(page->Total, whole->Total) << p.search << " " << p.sort;
    std::vector<std::string> want, got;
    const size_t end = p.limit > 0 ? size_t(p.offset + p.limit) : whole->Rows.size();  // limit 0: no limit
    for (size_t i = p.offset; i < whole->Rows.size() && i < end; ++i) {
      want.push_back(defaultText(*whole->Rows[i].get("id")));
    }
    for (const Row& row : page->Rows) got.push_back(defaultText(*row.get("id")));
    EXPECT_EQ(got, want) << p.search << " " << p.sort << " " << p.dir;
  }

  // The top-k read: the first k of the rows that pass its filter, stably sorted, ties on n across
  // the runs included.
  auto every = db->SelectAll("t", "", "", 0, "", 0);
  ASSERT_TRUE(every);
  struct Top {
    Row filter;
    const char* column;
    bool desc;
    int64_t k;
  };
  for (const Top& t : {Top{Row(), "n", false, 25}, Top{Row(), "n", true, 10}, Top{makeRow({{"n", 3}}), "id", true, 5},
                       Top{makeRow({{"note", std::string(6000, 'x')}}), "n", false, 4}}) {
    std::vector<Row> passing;
    for (const Row& row : every->Rows) {
      if (t.filter.empty() || defaultText(*row.get(t.filter.at(0).name())) == defaultText(t.filter.at(0).value)) {
        passing.push_back(row);
      }
    }
    std::stable_sort(passing.begin(), passing.end(),
                     [&](const Row& a, const Row& b) { return rowLessByCol(a, b, t.column, t.desc); });
    std::vector<std::string> want, got;
    for (size_t i = 0; i < passing.size() && i < size_t(t.k); ++i) want.push_back(defaultText(*passing[i].get("id")));
    auto top = db->SelectViewTopK(nullptr, "t", t.filter, t.column, t.desc, t.k);
    ASSERT_TRUE(top && top->Ok);
    for (const Row& row : top->Rows) got.push_back(defaultText(*row.get("id")));
    EXPECT_EQ(got, want) << t.column << (t.desc ? " desc" : "");
    ASSERT_FALSE(top->Rows.empty());
    EXPECT_EQ(defaultText(*top->Rows[0].get("note")), defaultText(*passing[0].get("note")));
  }

  // A run that fails to narrow its rows fails the scan.
  Database::RowProbe failing;
  failing.columns = {"n"};
  failing.accept = [](const Row&) { return true; };
  failing.everyRow = true;
  failing.narrowAt = 100;
  failing.narrowRun = [](std::vector<Row>&) -> Status { return fail(Error("ORDER BY: cannot compare")); };
  auto served = db->ScanViewRows(nullptr, "t", Row(), [](Row&) { return true; }, &failing);
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().message(), "ORDER BY: cannot compare");
}

}  // namespace
}  // namespace korvex
