// Waits here, outside the benchmark glob, until the benchmarks link korvex_sql; then it moves to
// bench/expr_bench.cpp.
// Scalar expression evaluation over 1M in-memory rows, beside SQLite evaluating the same
// expressions in `SELECT expr FROM t` over an in-memory table. Both sides read every row's
// columns and produce every value; ours starts from rows already in memory (the SELECT pipeline
// evaluates expressions over rows it has read), SQLite includes stepping its table cursor.
// Ratios are per row: ours / SQLite.
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "sql/expr/expr.h"
#include "sql/expr/expr_parser.h"

namespace {

constexpr int kExprBenchRows = 1000000;

struct ExprBenchRow {
  korvex::Value a, b, s;
};

// Rows as the pipeline sees them: numbers read back from storage are floats.
class ExprBenchResolver final : public korvex::ColumnResolver {
 public:
  const ExprBenchRow* row = nullptr;
  const korvex::Value* find(std::string_view name) const override {
    if (name.size() != 1) return nullptr;
    switch (name[0]) {
      case 'a': return &row->a;
      case 'b': return &row->b;
      case 's': return &row->s;
      default: return nullptr;
    }
  }
};

std::string exprBenchText(int i) {
  static const char* kWords[] = {"alpha", "beta", "gamma", "delta", "abc", "omega", "kappa"};
  return std::string(kWords[i % 7]) + "-" + std::to_string(static_cast<int64_t>(i) * 7919 % 100000) + "-" + kWords[(i / 7) % 7];
}

struct ExprBenchCase {
  const char* name;
  const char* expr;
};

}  // namespace

int main() {
  using korvex::Value;
  std::vector<ExprBenchRow> rows;
  rows.reserve(kExprBenchRows);
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(a REAL, b REAL, s TEXT); PRAGMA case_sensitive_like=ON; BEGIN", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &ins, nullptr);
  for (int i = 0; i < kExprBenchRows; ++i) {
    double a = i % 1000, b = (i % 977) * 0.25;
    std::string s = exprBenchText(i);
    rows.push_back({Value(a), Value(b), Value(s)});
    sqlite3_bind_double(ins, 1, a);
    sqlite3_bind_double(ins, 2, b);
    sqlite3_bind_text(ins, 3, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

  const ExprBenchCase cases[] = {
      {"arithmetic a * 2 + b - 1", "a * 2 + b - 1"},
      {"comparison a > 500 AND b < 100", "a > 500 AND b < 100"},
      {"LIKE s LIKE '%abc%'", "s LIKE '%abc%'"},
      {"LIKE s LIKE 'a_p%'", "s LIKE 'a_p%'"},
      {"function ABS(a - 500)", "ABS(a - 500)"},
      {"function UPPER(s)", "UPPER(s)"},
      {"CASE WHEN a < 10 THEN 'x' ELSE s END", "CASE WHEN a < 10 THEN 'x' ELSE s END"},
  };
  const double seconds = korvex::bench::benchSeconds();
  korvex::bench::printHeader("sqlite");
  for (const ExprBenchCase& c : cases) {
    auto parsed = korvex::parseExpression(c.expr);
    if (!parsed) {
      std::printf("%s: %s\n", c.name, parsed.error().message().c_str());
      return 1;
    }
    const korvex::ExprNode& node = **parsed;
    size_t sink = 0;
    double ours = korvex::bench::nsPerOp(
        [&] {
          ExprBenchResolver r;
          for (const ExprBenchRow& row : rows) {
            r.row = &row;
            Value v = node.eval(r);
            sink += static_cast<size_t>(v.kind()) + (v.isText() ? v.text().size() : 0);
          }
        },
        seconds);
    sqlite3_stmt* sel = nullptr;
    std::string sql = std::string("SELECT ") + c.expr + " FROM t";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &sel, nullptr) != SQLITE_OK) {
      std::printf("%s: %s\n", c.name, sqlite3_errmsg(db));
      return 1;
    }
    double theirs = korvex::bench::nsPerOp(
        [&] {
          while (sqlite3_step(sel) == SQLITE_ROW) {
            sink += static_cast<size_t>(sqlite3_column_type(sel, 0));
            if (sqlite3_column_type(sel, 0) == SQLITE_TEXT) sink += static_cast<size_t>(sqlite3_column_bytes(sel, 0));
          }
          sqlite3_reset(sel);
        },
        seconds);
    sqlite3_finalize(sel);
    korvex::bench::printRatio(std::string(c.name) + " (ns/row)", ours / kExprBenchRows, theirs / kExprBenchRows);
    if (sink == 42) std::printf(" ");  // keeps the work observable
  }
  sqlite3_close(db);
  korvex::bench::printPeakResident();
  return 0;
}
