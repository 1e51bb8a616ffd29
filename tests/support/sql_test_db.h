// A real database in a temporary folder with the library's statement dispatcher, for tests that
// run statements end to end and look at what they left in the catalog.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database.h"
#include "sql/stmt/dispatch.h"
#include "support/temp_dir.h"

namespace korvex::sqltest {

class SqlDbTest : public ::testing::Test {
 protected:
  explicit SqlDbTest(std::string_view file)
      : db_(Database::OpenDatabase(dir_.file(std::string(file))).value()), dispatcher_(builtinStatementExecutors()) {}

  // How a statement runs: through the dispatcher, committed data only.
  virtual Result<StatementResult> run(std::string_view sql) { return dispatcher_.execSQLView(*db_, sql, nullptr); }

  StatementResult mustRun(std::string_view sql) {
    auto r = run(sql);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().message());
    return r ? std::move(*r) : StatementResult();
  }

  std::string runError(std::string_view sql) {
    auto r = run(sql);
    EXPECT_FALSE(r.has_value()) << sql;
    return r ? "" : r.error().message();
  }

  std::optional<TableSchema> schema(std::string_view table) {
    for (TableSchema& s : db_->ListTables()) {
      if (s.Name == table) return s;
    }
    return std::nullopt;
  }

  // "name TYPE flags" per column, the hidden key left out: P primary key, N not null, A auto
  // increment, I indexed, D<default>, "display" when set.
  std::vector<std::string> describeColumns(std::string_view table) {
    std::vector<std::string> out;
    std::optional<TableSchema> s = schema(table);
    if (!s) return out;
    for (const Column& c : s->Columns) {
      if (c.Name == kHiddenRowIdColumn) continue;
      std::string line = c.Name + " " + c.Type + " ";
      if (c.PrimaryKey) line += "P";
      if (c.NotNull) line += "N";
      if (c.AutoInc) line += "A";
      if (c.Indexed) line += "I";
      if (c.Default) line += "D<" + *c.Default + ">";
      if (!c.DisplayName.empty()) line += " " + c.DisplayName;
      out.push_back(line);
    }
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<Database> db_;
  StatementDispatcher dispatcher_;
};

}  // namespace korvex::sqltest
