// SQL behaviour scripts: every tests/sql/scripts/*.sql runs in a fresh database, statement by
// statement, through the statement dispatcher.
//
// Script format
//   - A script is a list of records separated by blank lines. A line starting with '#' outside a
//     record's SQL is a comment.
//   - "statement ok", then the SQL on the following lines (it may span several lines): the
//     statement must succeed.
//   - "statement error <text>", then the SQL: the statement must fail with a message containing
//     <text> (no text accepts any error).
//   - "query [rowsort] [colnames]", then the SQL, then a line "----", then the expected rows, one
//     per line, the values of a row separated by " | ". With colnames the first line after "----"
//     holds the column names, separated the same way. With rowsort the rows are compared as a
//     sorted list of lines (for queries without ORDER BY). A query returning no rows has nothing
//     after "----". When the result carries "count", it must equal the number of rows.
//   - Values print as: NULL; true / false; integers, and floats without a fraction, in decimal
//     (5); other floats in their shortest plain form (2.5, never an exponent); text as it is.
//
// The runner reads a script into records first and only then executes them through a
// ScriptExecutor, so the same scripts can run against any front end that answers a statement
// with a statement result (for example over HTTP).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/constraint_hook.h"
#include "sql/stmt/dispatch.h"
#include "sql/expr/expr.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

struct ScriptRecord {
  enum class Kind { StatementOk, StatementError, Query };
  Kind kind = Kind::StatementOk;
  int line = 0;             // where the record starts, for messages
  std::string errorText;    // StatementError: the text the message must contain
  bool rowsort = false;     // Query
  bool colnames = false;    // Query
  std::string sql;
  std::vector<std::string> expected;  // Query: the lines after "----"
};

std::string scriptTrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

// Reads a script into records; a malformed record is reported as an error text.
Result<std::vector<ScriptRecord>> parseScript(std::istream& in) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(scriptTrimRight(line));
  std::vector<ScriptRecord> records;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string& head = lines[i];
    if (head.empty() || head.starts_with("#")) {
      ++i;
      continue;
    }
    ScriptRecord rec;
    rec.line = static_cast<int>(i + 1);
    std::istringstream words(head);
    std::string word;
    words >> word;
    if (word == "statement") {
      std::string mode;
      words >> mode;
      if (mode == "ok") {
        rec.kind = ScriptRecord::Kind::StatementOk;
      } else if (mode == "error") {
        rec.kind = ScriptRecord::Kind::StatementError;
        std::string rest;
        std::getline(words, rest);
        size_t start = rest.find_first_not_of(' ');
        rec.errorText = start == std::string::npos ? "" : rest.substr(start);
      } else {
        return fail(errorf("line {}: expected \"statement ok\" or \"statement error\"", rec.line));
      }
    } else if (word == "query") {
      rec.kind = ScriptRecord::Kind::Query;
      for (std::string option; words >> option;) {
        if (option == "rowsort") {
          rec.rowsort = true;
        } else if (option == "colnames") {
          rec.colnames = true;
        } else {
          return fail(errorf("line {}: unknown query option {}", rec.line, option));
        }
      }
    } else {
      return fail(errorf("line {}: expected a record, got \"{}\"", rec.line, head));
    }
    ++i;
    bool separated = false;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      if (rec.kind == ScriptRecord::Kind::Query && lines[i] == "----") {
        separated = true;
        ++i;
        break;
      }
      rec.sql += (rec.sql.empty() ? "" : "\n") + lines[i];
    }
    if (separated) {
      for (; i < lines.size() && !lines[i].empty(); ++i) rec.expected.push_back(lines[i]);
    } else if (rec.kind == ScriptRecord::Kind::Query) {
      return fail(errorf("line {}: query without \"----\"", rec.line));
    }
    if (rec.sql.empty()) return fail(errorf("line {}: record without SQL", rec.line));
    records.push_back(std::move(rec));
  }
  return records;
}

std::string scriptValueText(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "NULL";
    case ValueKind::Bool: return v.boolean() ? "true" : "false";
    default: return exprToString(v);
  }
}

std::string scriptJoin(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : " | ") + parts[i];
  return out;
}

// What the script compares of a query result: its lines, column names first when asked.
Result<std::vector<std::string>> resultLines(const StatementResult& result, const ScriptRecord& rec) {
  const std::vector<std::string>* columns = result.columns();
  const RowList* rows = result.rows();
  if (!result.isSelect() || columns == nullptr || rows == nullptr) return fail(Error("not a query result"));
  if (std::optional<int64_t> count = result.count(); count && *count != static_cast<int64_t>(rows->rows.size())) {
    return fail(errorf("count {} but {} rows", *count, rows->rows.size()));
  }
  std::vector<std::string> lines;
  for (const ResultRow& row : rows->rows) {
    std::vector<std::string> cells;
    for (const Value& v : row) cells.push_back(scriptValueText(v));
    lines.push_back(scriptTrimRight(scriptJoin(cells)));
  }
  if (rec.rowsort) std::sort(lines.begin(), lines.end());
  if (rec.colnames) lines.insert(lines.begin(), scriptJoin(*columns));
  return lines;
}

std::string scriptShow(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += "  " + l + "\n";
  return out.empty() ? "  (no rows)\n" : out;
}

using ScriptExecutor = std::function<Result<StatementResult>(std::string_view sql)>;

// Runs the records in order; every mismatch is reported, and the script goes on after it.
void runScript(const std::string& name, const std::vector<ScriptRecord>& records, const ScriptExecutor& exec) {
  for (const ScriptRecord& rec : records) {
    SCOPED_TRACE(fmt::format("{}:{}: {}", name, rec.line, rec.sql));
    Result<StatementResult> got = exec(rec.sql);
    switch (rec.kind) {
      case ScriptRecord::Kind::StatementOk:
        EXPECT_TRUE(got.has_value()) << "failed: " << got.error().message();
        break;
      case ScriptRecord::Kind::StatementError:
        if (got.has_value()) {
          ADD_FAILURE() << "succeeded, expected an error containing \"" << rec.errorText << "\"";
        } else {
          EXPECT_NE(got.error().message().find(rec.errorText), std::string::npos)
              << "error \"" << got.error().message() << "\" does not contain \"" << rec.errorText << "\"";
        }
        break;
      case ScriptRecord::Kind::Query: {
        if (!got.has_value()) {
          ADD_FAILURE() << "failed: " << got.error().message();
          break;
        }
        Result<std::vector<std::string>> lines = resultLines(*got, rec);
        if (!lines) {
          ADD_FAILURE() << lines.error().message();
          break;
        }
        std::vector<std::string> want = rec.expected;
        if (rec.rowsort) std::sort(want.begin() + (rec.colnames ? 1 : 0), want.end());
        EXPECT_EQ(*lines, want) << "got:\n" << scriptShow(*lines) << "want:\n" << scriptShow(want);
        break;
      }
    }
  }
}

std::filesystem::path scriptFolder() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "scripts"; }

std::vector<std::string> scriptNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(scriptFolder(), ec)) {
    if (entry.path().extension() == ".sql") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SqlScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SqlScriptTest, Runs) {
  std::ifstream in(scriptFolder() / (GetParam() + ".sql"));
  ASSERT_TRUE(in) << "cannot read the script";
  Result<std::vector<ScriptRecord>> records = parseScript(in);
  ASSERT_TRUE(records.has_value()) << records.error().message();

  testing::TempDir dir;
  auto db = Database::OpenDatabase(dir.file("script.kvx"));
  ASSERT_TRUE(db.has_value()) << db.error().message();
  (*db)->SetConstraintHook(constraintHook);  // as the server's database pool installs it
  StatementDispatcher dispatcher(builtinStatementExecutors());
  runScript(GetParam(), *records, [&](std::string_view sql) { return dispatcher.execSQLView(**db, sql, nullptr); });
  ASSERT_TRUE((*db)->Close().has_value());
}

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScriptTest, ::testing::ValuesIn(scriptNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The reader itself: records, options and the malformed forms it refuses.
TEST(SqlScriptFormat, ReadsRecords) {
  std::istringstream text(
      "# a comment\n"
      "statement ok\n"
      "CREATE TABLE t\n"
      "  (id INT)\n"
      "\n"
      "statement error does not exist\n"
      "SELECT * FROM nosuch\n"
      "\n"
      "query rowsort colnames\n"
      "SELECT id FROM t\n"
      "----\n"
      "id\n"
      "1\n"
      "\n"
      "query\n"
      "SELECT id FROM t WHERE id = 2\n"
      "----\n");
  auto records = parseScript(text);
  ASSERT_TRUE(records.has_value()) << records.error().message();
  ASSERT_EQ(records->size(), 4u);
  EXPECT_EQ((*records)[0].sql, "CREATE TABLE t\n  (id INT)");
  EXPECT_EQ((*records)[1].kind, ScriptRecord::Kind::StatementError);
  EXPECT_EQ((*records)[1].errorText, "does not exist");
  EXPECT_TRUE((*records)[2].rowsort && (*records)[2].colnames);
  EXPECT_EQ((*records)[2].expected, (std::vector<std::string>{"id", "1"}));
  EXPECT_EQ((*records)[3].line, 15);
  EXPECT_TRUE((*records)[3].expected.empty());

  for (const char* bad : {"query\nSELECT 1\n", "statement maybe\nSELECT 1\n", "select 1\n", "query sorted\nSELECT 1\n----\n"}) {
    std::istringstream in(bad);
    EXPECT_FALSE(parseScript(in).has_value()) << bad;
  }
}

}  // namespace
}  // namespace korvex
