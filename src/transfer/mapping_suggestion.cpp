/*
 * Produces a column-mapping suggestion for an uploaded file. When an advisor is given, it sends
 * the advisor the headers, a few leading rows and the target columns' names and types, and uses
 * the answer if it is a non-empty list. Otherwise it pairs headers with columns by name. The
 * source field tells which path answered.
 */
#include "transfer/mapping_suggestion.h"

#include <algorithm>

#include "transfer/cell_values.h"

namespace korvex {

std::vector<ColumnMapping> matchColumnsByName(const std::vector<std::string>& headers,
                                              const std::vector<ColumnInfo>& columns) {
  std::vector<ColumnMapping> out;
  for (const std::string& header : headers) {
    // An exact match anywhere in the list beats a case-folded match earlier in it. Each header is
    // matched on its own, so two headers can map to one column.
    auto exact = std::find_if(columns.begin(), columns.end(), [&](const ColumnInfo& c) { return c.Name == header; });
    if (exact == columns.end()) {
      exact = std::find_if(columns.begin(), columns.end(),
                           [&](const ColumnInfo& c) { return equalsFoldFast(c.Name, header); });
    }
    if (exact != columns.end()) out.push_back({.sourceCol = header, .targetCol = exact->Name});
  }
  return out;
}

MappingSuggestion suggestMappings(const ParsedFile& file, const std::vector<ColumnInfo>& columns,
                                  MappingAdvisor* advisor, TimePoint deadline) {
  if (advisor != nullptr) {
    std::vector<TargetColumn> targets;
    for (const ColumnInfo& c : columns) targets.push_back({c.Name, c.Type});
    // A file of 2 rows sends both rows; a file of 100 rows sends its first 5.
    const size_t n = std::min(kSuggestionSampleRows, file.rows.size());
    const std::vector<Row> sample(file.rows.begin(), file.rows.begin() + static_cast<std::ptrdiff_t>(n));
    Result<std::vector<ColumnMapping>> suggested = advisor->suggest(file.headers, sample, targets, deadline);
    // A failing model is not reported: the name match below answers instead.
    if (suggested && !suggested->empty()) {
      const std::string hint = advisor->modelHint();
      return {std::move(*suggested), "llm:" + advisor->provider(),
              hint.empty() ? "Suggested by LLM. Review before applying."
                           : "Suggested by LLM (" + hint + "). Review before applying."};
    }
  }
  return {matchColumnsByName(file.headers, columns), "heuristic",
          "Heuristic name-match — LLM not configured. Set up an AI preset in Настройки → Ai, or EMBED_API_KEY, "
          "to enable AI mapping."};
}

}  // namespace korvex
