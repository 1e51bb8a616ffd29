// SQL scripts as the importer reads them: our own dumps, PostgreSQL dump files (COPY ... FROM
// stdin data blocks, psql meta-commands), MySQL dumps and hand-written scripts become an ordered
// list of operations, read one at a time so that a script of any size is imported in bounded
// memory. Nothing here executes SQL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transfer/script_lines.h"

namespace korvex {

// One COPY ... FROM stdin block. `lines` are the raw data lines (views into the script text the
// operations were parsed from, which must outlive them) when the whole script was parsed at once;
// a block read from an ImportScriptReader has none, its lines come from the reader. They are split
// at tabs and unescaped only while the block is loaded, so a block never holds a second copy of
// its data.
struct CopyData {
  std::string table;              // unquoted, schema qualifier dropped
  std::vector<std::string> cols;  // as the header names them, unquoted; empty: all columns
  std::vector<std::string_view> lines;
};

// Exactly one of the two is set.
struct ImportOp {
  std::string sql;  // one statement without its ";" and comments, or one meta-command line
  std::shared_ptr<CopyData> copy;
};

// The raw data lines of a COPY block, one at a time.
class CopyLines {
 public:
  virtual ~CopyLines() = default;
  // The next data line; none after the block's last one. The view lasts until the next call.
  virtual Result<std::optional<std::string_view>> nextLine() = 0;
};

// The data lines a parsed block holds.
class HeldCopyLines final : public CopyLines {
 public:
  explicit HeldCopyLines(const CopyData& block) : block_(block) {}
  Result<std::optional<std::string_view>> nextLine() override {
    if (next_ >= block_.lines.size()) return std::nullopt;
    return block_.lines[next_++];
  }

 private:
  const CopyData& block_;
  size_t next_ = 0;
};

// The operations of a script, read one at a time from its lines. After a COPY operation, the
// block's data lines are read through nextLine(); the next call of nextOp() skips what was left
// unread. Only the statement under way and the line under way are held.
class ImportScriptReader final : public CopyLines {
 public:
  explicit ImportScriptReader(ScriptLines& lines) : lines_(lines) {}
  // The next operation; none at the end of the script. Fails on a line longer than kMaxScriptLine.
  Result<std::optional<ImportOp>> nextOp();
  Result<std::optional<std::string_view>> nextLine() override;

 private:
  // Adds one statement per ";"-separated piece of the pending text to the queue.
  void flushPending();
  // Splits off the statements that end the pending text, when they surely do.
  void flushEndedStatements();

  ScriptLines& lines_;
  std::string pending_;
  std::deque<ImportOp> ready_;
  bool inCopy_ = false;  // the data lines of the COPY operation handed out last are being read
  bool atEnd_ = false;
};

// Statements of `text` in order: trimmed, non-empty, without their ";" and without comments.
std::vector<std::string> splitSQLScript(std::string_view text);
// The dollar-quote tag ("$$", "$body$", ...) starting at `pos`, if one does.
std::optional<std::string_view> dollarTag(std::string_view text, size_t pos);
// The number of operations of a script, reading it through once (COPY data lines are skipped).
Result<int64_t> countImportOps(ScriptLines& lines);
// The operations of a script held in memory. A line longer than kMaxScriptLine fails the whole
// script: running only the part before it would report a partial import as a complete one.
Result<std::vector<ImportOp>> parseImportScript(std::string_view text);

// A COPY ... FROM STDIN header line (trimmed), or none.
std::optional<CopyData> parseCopyHeader(std::string_view line);
// The text of one raw COPY field, or none for the null marker \N.
std::optional<std::string> unescapeCopyField(std::string_view field);
// Statements the importer skips: transaction control, sessions settings, databases, schemas,
// functions and other objects the engine has no use for, and client meta-commands.
bool shouldSkipImportStmt(std::string_view stmt);

}  // namespace korvex
