// Writing the rows of a parsed file into one table through an import profile.
//
// Mapped rows are written in batches: each batch is one engine transaction taken under the
// database's write gate, so a crash keeps every committed batch whole and nothing of the batch it
// interrupted. A batch the engine refuses is written again row by row, so that every row still
// counts and reports on its own (a duplicate key fails that row only). Other writers may write
// between two batches; the gate is never held while an embedding provider is asked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel_token.h"
#include "base/error.h"
#include "base/json_writer.h"
#include "base/timefmt.h"
#include "transfer/import_profile.h"
#include "transfer/parsed_file.h"

namespace korvex {

class Database;

struct ImportProgress {
  int64_t total = 0;     // rows to process: the file's rows, or max_rows when that is fewer
  int64_t inserted = 0;  // inserted, updated under "update", and every mapped row of a dry run
  int64_t skipped = 0;   // filtered out, or skipped as duplicates under "skip"
  int64_t failed = 0;    // mapping, gate, insert or update failed
  int64_t embedded = 0;  // inserted rows whose vector was stored
  std::vector<std::string> errors;  // the first kMaxImportErrors messages, in row order
  bool dryRun = false;
  std::string startedAt;   // UTC, RFC 3339, whole seconds
  std::string finishedAt;  // empty when the run failed before its first row

  void writeJson(JsonWriter& w) const;
};

inline constexpr size_t kMaxImportErrors = 50;

// The vector of one text and the model that made it.
struct EmbeddingResult {
  std::vector<std::vector<float>> vectors;
  std::string model;
};
// Asks the configured provider for the embedding of one text, within the deadline.
using EmbedText = std::function<Result<EmbeddingResult>(const std::string& text, TimePoint deadline)>;

struct ImportRunOptions {
  std::optional<TimePoint> deadline;     // the run stops before the next row once it has passed
  const CancelToken* cancel = nullptr;   // likewise once it is cancelled
  EmbedText embed;                       // empty: no embedding provider is configured
  // Called after every written batch (and once at the end) with the counters so far, for live
  // progress of background runs.
  std::function<void(const ImportProgress&)> onProgress;
  size_t batchRows = 500;
  std::chrono::nanoseconds gateWait = std::chrono::seconds(10);
  std::chrono::nanoseconds embedWait = std::chrono::seconds(30);
};

// Runs the import. The progress is filled also when an error is returned: "target_table is
// required", "embed_text_expr: <cause>" (both before any row), or "context deadline exceeded" /
// "context canceled" when the run was stopped (the counters then cover the rows processed).
Status runImport(Database& db, const ParsedFile& file, const ImportProfile& profile, const ImportRunOptions& options,
                 ImportProgress& progress);

}  // namespace korvex
