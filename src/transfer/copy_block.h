// Loading the rows of a COPY block into a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "transfer/sql_script.h"

namespace korvex {

class Database;

// Rows per InsertBatch call of a COPY block.
inline constexpr size_t kCopyBatchRows = 2000;

struct CopyResult {
  int64_t rows = 0;             // rows of the batches written
  std::optional<Error> error;   // the first failed batch's error; the rest of the block is not written
};

// A data line's raw fields, split at every tab (an empty line is one empty field).
std::vector<std::string_view> splitCopyLine(std::string_view line);

// Writes the block's rows into its table, `batchRows` per engine call. Values are converted by the
// column's type word (BOOL, INT, FLOAT); everything else stays text for the engine to coerce.
// The caller holds the database's write gate.
CopyResult execCopyImport(Database& db, const CopyData& block, size_t batchRows = kCopyBatchRows);

}  // namespace korvex
