// Import profiles: how the rows of an uploaded file become rows of one table — which source rows
// to take, which source column feeds which target column (with a default, a required flag and a
// transform), and how a run treats duplicates, limits and embedding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "base/json_writer.h"
#include "engine/row.h"
#include "sql/expr/expr.h"

namespace korvex {

// A source row as expressions read it (transforms, embedding texts): a name is looked up as it
// is, then lower-cased; null when neither is there.
class SourceColumns final : public ColumnResolver {
 public:
  explicit SourceColumns(const Row& row) : row_(row) {}
  const Value* find(std::string_view name) const override;

 private:
  const Row& row_;
  const Value null_;
};

struct ColumnMapping {
  std::string sourceCol;      // "source_col"; may be empty
  std::string targetCol;      // "target_col"
  std::string transformExpr;  // "transform_expr"; the name `value` is the value reached so far
  bool required = false;      // "required": the value may not be null before the transform
  std::string defaultValue;   // "default_value": an SQL literal used when the source value is null
};

struct ImportProfile {
  std::string name;
  std::string targetTable;
  // Absent (written as null) is told apart from an empty list, so a profile reads back as sent.
  std::optional<std::vector<ColumnMapping>> columnMappings;
  std::vector<std::string> rowFilters;  // a row is taken only when every filter is true
  std::string onDuplicate;              // "error" (also when empty), "skip" or "update"
  bool embedOnImport = false;
  std::string embedTextExpr;
  int64_t maxRows = 0;  // greater than 0: take at most this many source rows
  bool dryRun = false;
  // Kept with the profile for the client; the server does not interpret them.
  std::vector<ColumnMapping> aiSuggestedMappings;
  std::string aiPromptOverride;
  std::string aiModelHint;
};

// Decoded leniently: keys match without regard to case, unknown keys are ignored. A value of the
// wrong kind is an error naming the field.
Result<ColumnMapping> columnMappingFromJson(const boost::json::value& v);
Result<ImportProfile> importProfileFromJson(const boost::json::value& v);
void writeColumnMapping(JsonWriter& w, const ColumnMapping& m);
void writeImportProfile(JsonWriter& w, const ImportProfile& p);

// The row a source row maps to through the profile; none when a row filter drops it. Errors
// concern this row only: "row filter %q: <cause>", "required column %q is null",
// "transform %q: <cause>". Filters and transforms are parsed for every row, so a profile may be
// used by any number of threads at once.
Result<std::optional<Row>> applyProfile(const Row& source, const ImportProfile& profile);

}  // namespace korvex
