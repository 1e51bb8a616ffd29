// SQL scripts as the importer reads them: our own dumps, PostgreSQL dump files (COPY ... FROM
// stdin data blocks, psql meta-commands), MySQL dumps and hand-written scripts become an ordered
// list of operations. Nothing here executes SQL.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

// One COPY ... FROM stdin block. `lines` are the raw data lines (views into the script text the
// operations were parsed from, which must outlive them); they are split at tabs and unescaped
// only while the block is loaded, so a block never holds a second copy of its data.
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

// The longest script line the reader accepts, line feed included.
inline constexpr size_t kMaxScriptLine = size_t{64} << 20;

// Statements of `text` in order: trimmed, non-empty, without their ";" and without comments.
std::vector<std::string> splitSQLScript(std::string_view text);
// The dollar-quote tag ("$$", "$body$", ...) starting at `pos`, if one does.
std::optional<std::string_view> dollarTag(std::string_view text, size_t pos);
// The operations of a script. A line longer than kMaxScriptLine fails the whole script: running
// only the part before it would report a partial import as a complete one.
Result<std::vector<ImportOp>> parseImportScript(std::string_view text);

// A COPY ... FROM STDIN header line (trimmed), or none.
std::optional<CopyData> parseCopyHeader(std::string_view line);
// The text of one raw COPY field, or none for the null marker \N.
std::optional<std::string> unescapeCopyField(std::string_view field);
// Statements the importer skips: transaction control, sessions settings, databases, schemas,
// functions and other objects the engine has no use for, and client meta-commands.
bool shouldSkipImportStmt(std::string_view stmt);

}  // namespace korvex
