// File import: a 100k-row CSV read and imported, and a 100k-row x 10-column XLSX read beside
// openpyxl's read-only mode, each case in a process of its own so that its peak RSS is its own.
//
//   build/bench/import_bench [rows]        (needs /usr/bin/python3 with openpyxl for the XLSX case)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "engine/database.h"
#include "transfer/import_runner.h"
#include "transfer/parsed_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// seconds is wall time, including fork and the child's exit. peakRssKb is the child's ru_maxrss,
// which Linux reports in kilobytes.
struct Outcome {
  double seconds = 0;
  long peakRssKb = 0;
};

// Runs `work` in a child process; its wall time and peak RSS.
Outcome inChild(const std::function<int()>& work) {
  // The clock starts before fork, so process creation counts toward each case's time.
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  // The child exits with work's return value via _exit, skipping the atexit handlers and stdio
  // buffers it inherited from the parent.
  if (pid == 0) ::_exit(work());
  int status = 0;
  // wait4 fills usage with the reaped child's resources, so the peak RSS belongs to that case
  // alone.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // A crash, a signal or a nonzero code from any case aborts the whole benchmark.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "case failed (status %d)\n", status);
    std::exit(1);
  }
  return {secs, usage.ru_maxrss};
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// rows/s is rows divided by seconds; 100000 rows in 0.5 s prints 200000.
void print(const char* name, const Outcome& o, int rows) {
  std::printf("%-40s %8.3f s %10.0f rows/s %8ld KiB peak RSS\n", name, o.seconds, rows / o.seconds, o.peakRssKb);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("korvex-import-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // Quoted fields with embedded commas and doubled quotes exercise the parser's quoting path. Row
  // 1 has city "City, 1" and note: note "1".
  std::string csv = "id,name,email,amount,qty,flag,city,code,note,day\n";
  for (int i = 1; i <= rows; ++i) {
    csv += std::to_string(i) + ",name " + std::to_string(i) + ",user" + std::to_string(i) + "@example.com," +
           std::to_string(i % 1000) + "." + std::to_string(i % 100) + "," + std::to_string(i % 37) + "," +
           (i % 2 ? "true" : "false") + ",\"City, " + std::to_string(i % 50) + "\",C" + std::to_string(i % 9999) +
           ",\"note \"\"" + std::to_string(i) + "\"\"\",2024-01-" + std::to_string(10 + i % 18) + "\n";
  }
  std::ofstream(dir / "rows.csv") << csv;

  // Parsing alone; the child succeeds only if the row count matches.
  const Outcome csvRead = inChild([&] {
    auto f = korvex::parseFile("rows.csv", readAll((dir / "rows.csv").string()));
    return f && static_cast<int>(f->rows.size()) == rows ? 0 : 1;
  });
  const Outcome csvImport = inChild([&] {
    auto f = korvex::parseFile("rows.csv", readAll((dir / "rows.csv").string()));
    auto db = korvex::Database::OpenDatabase((dir / "import.kvx").string());
    if (!f || !db) return 1;
    std::vector<korvex::Column> columns;
    korvex::ImportProfile profile;
    profile.targetTable = "t";
    profile.columnMappings.emplace();
    // Each header becomes a same-named column, TEXT except id, which is the INT primary key, and
    // maps source to target one-to-one.
    for (const std::string& h : f->headers) {
      korvex::Column c;
      c.Name = h;
      c.Type = h == "id" ? "INT" : "TEXT";
      c.PrimaryKey = h == "id";
      columns.push_back(c);
      profile.columnMappings->push_back({.sourceCol = h, .targetCol = h});
    }
    if (!(*db)->CreateTable("t", columns)) return 1;
    korvex::ImportProgress progress;
    if (!korvex::runImport(**db, *f, profile, {}, progress)) return 1;
    // The case passes only when every row was inserted and the database closed successfully.
    return progress.inserted == rows && (*db)->Close() ? 0 : 1;
  });
  print("csv read", csvRead, rows);
  print("csv read + import (10 columns)", csvImport, rows);

  const std::string xlsx = (dir / "rows.xlsx").string();
  // openpyxl's write-only mode writes a header row plus rows data rows of ten mixed-type columns.
  const std::string make =
      "/usr/bin/python3 -c \"import openpyxl,sys\n"
      "wb=openpyxl.Workbook(write_only=True); ws=wb.create_sheet()\n"
      "ws.append(['c%d'%j for j in range(10)])\n"
      "for i in range(" + std::to_string(rows) + "): ws.append([i, 'text %d'%i, i*0.5, i%2==0, 'shared', i, 'x%d'%(i%100), -i, 'y', i*3])\n"
      "wb.save(sys.argv[1])\" '" + xlsx + "'";
  // Without python3 or openpyxl the XLSX comparison is skipped and the temp directory is still
  // removed.
  if (std::system(make.c_str()) != 0) {
    std::printf("xlsx: /usr/bin/python3 with openpyxl is not available; skipped\n");
    std::filesystem::remove_all(dir);
    return 0;
  }
  const Outcome ours = inChild([&] {
    auto f = korvex::parseFile("rows.xlsx", readAll(xlsx));
    return f && static_cast<int>(f->rows.size()) == rows ? 0 : 1;
  });
  // execl replaces the child with Python, so return 127 runs only if exec fails. Python counts the
  // header too, hence rows + 1.
  const Outcome theirs = inChild([&] {
    const std::string script =
        "import openpyxl,sys\n"
        "wb=openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
        "n=sum(1 for _ in wb.active.iter_rows(values_only=True))\n"
        "sys.exit(0 if n==" + std::to_string(rows + 1) + " else 1)\n";
    ::execl("/usr/bin/python3", "python3", "-c", script.c_str(), xlsx.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  print("xlsx read (10 columns)", ours, rows);
  print("openpyxl read-only (10 columns)", theirs, rows);
  // Both ratios are ours over openpyxl; below 1 means less time or less peak memory on our side.
  std::printf("xlsx time ratio (ours/openpyxl) %.2f, peak RSS ratio %.2f\n", ours.seconds / theirs.seconds,
              double(ours.peakRssKb) / double(theirs.peakRssKb));
  std::filesystem::remove_all(dir);
  return 0;
}
