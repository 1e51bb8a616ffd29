// Suggesting how the columns of an uploaded file map onto a table: by a language model when one is
// configured, else (and whenever the model fails or suggests nothing) by matching names.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "engine/schema.h"
#include "transfer/import_profile.h"
#include "transfer/parsed_file.h"

namespace korvex {

// Rows of the file shown to a language model.
inline constexpr size_t kSuggestionSampleRows = 5;

struct TargetColumn {
  std::string name;
  std::string type;
};

// A language model able to suggest mappings. The assistant that provides one plugs in here.
class MappingAdvisor {
 public:
  virtual ~MappingAdvisor() = default;
  virtual Result<std::vector<ColumnMapping>> suggest(const std::vector<std::string>& headers,
                                                     const std::vector<Row>& sampleRows,
                                                     const std::vector<TargetColumn>& columns, TimePoint deadline) = 0;
  virtual std::string provider() const = 0;
  virtual std::string modelHint() const = 0;
};

struct MappingSuggestion {
  std::vector<ColumnMapping> mappings;
  std::string source;  // "llm:<provider>" or "heuristic"
  std::string note;
};

// For each header in order, the first column named exactly like it, else the first equal up to
// ASCII letter case; headers without such a column get no mapping.
std::vector<ColumnMapping> matchColumnsByName(const std::vector<std::string>& headers,
                                              const std::vector<ColumnInfo>& columns);

// `advisor` null: no language model is configured.
MappingSuggestion suggestMappings(const ParsedFile& file, const std::vector<ColumnInfo>& columns,
                                  MappingAdvisor* advisor, TimePoint deadline);

}  // namespace korvex
