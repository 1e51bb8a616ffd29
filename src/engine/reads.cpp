// Shared pieces of the table reads: the text search over rows and the merge of stored rows with
// the pre-images a reader must see instead of them.
#include "engine/reads.h"

#include <charconv>
#include <unordered_set>

#include "base/text/ascii.h"
#include "base/unicode_case.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/exact_number.h"
#include "engine/row_codec.h"

namespace korvex {
namespace {

bool searchIsAscii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// A filter text that only a stored text equal to it can match: it does not read as a number,
// and it is none of the default texts of the other kinds a row holds ("true", "false", and
// "<nil>", "NaN", "+Inf", "-Inf", which the character rule or the number rule already exclude).
// Its characters are printable ASCII that a row image writes as they are, so a row holding it
// has it between quotes in its image.
bool readsFilterNeedsItself(const std::string& text, bool numeric) {
  if (text.empty() || numeric || text == "true" || text == "false") return false;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

}  // namespace

RowFilter::RowFilter(const Row& filter) {
  wants_.reserve(filter.size());
  for (const Row::Entry& entry : filter) {
    Want want{&entry, std::nullopt, Row()};
    if (entry.value.isText()) {
      want.textNumber = exactNumberOfText(entry.value.text());
      if (readsFilterNeedsItself(entry.value.text(), want.textNumber.has_value())) {
        needles_.push_back("\"" + entry.value.text() + "\"");
      }
    }
    want.single.append(entry.name(), entry.value);
    wants_.push_back(std::move(want));
  }
}

bool RowFilter::mayMatchImage(std::string_view image) const {
  for (const std::string& needle : needles_) {
    if (image.find(needle) == std::string_view::npos) return false;
  }
  return true;
}

bool RowFilter::matches(const Row& row) const {
  for (const Want& want : wants_) {
    const Value* have = row.get(want.entry->name());
    if (have == nullptr) return false;
    if (have->isText() && want.entry->value.isText()) {
      // Equal texts match; else both must read as the same number (a text's default form is
      // itself, so the last comparison of matchesWhere cannot succeed either).
      if (have->text() == want.entry->value.text()) continue;
      if (!want.textNumber) return false;
      std::optional<ExactNumber> number = exactNumberOfText(have->text());
      if (!number || compareExactNumbers(*number, *want.textNumber) != 0) return false;
      continue;
    }
    if (!matchesWhere(row, want.single)) return false;
  }
  return true;
}

bool valueContainsFold(const Value& v, std::string_view lowerNeedle) {
  char buf[32];
  // Numbers print with these characters only; a needle with any other cannot be in them, and
  // deciding that is cheaper than printing the number.
  constexpr std::string_view kNumberChars = "0123456789.-+eInfNa";
  const bool numeric = v.kind() == ValueKind::Int64 || v.kind() == ValueKind::Uint64 || v.kind() == ValueKind::Float64;
  if (numeric && lowerNeedle.find_first_not_of(kNumberChars) != std::string_view::npos) return false;
  switch (v.kind()) {
    case ValueKind::Null: return false;
    case ValueKind::Int64: {
      auto end = std::to_chars(buf, buf + sizeof buf, v.int64()).ptr;
      return std::string_view(buf, static_cast<size_t>(end - buf)).find(lowerNeedle) != std::string_view::npos;
    }
    case ValueKind::Uint64: {
      auto end = std::to_chars(buf, buf + sizeof buf, v.uint64()).ptr;
      return std::string_view(buf, static_cast<size_t>(end - buf)).find(lowerNeedle) != std::string_view::npos;
    }
    case ValueKind::Bool:
      return std::string_view(v.boolean() ? "true" : "false").find(lowerNeedle) != std::string_view::npos;
    case ValueKind::Float64:
      // Compared as printed: "NaN" and "+Inf" keep their capitals, so "nan" finds nothing.
      return defaultText(v).find(lowerNeedle) != std::string::npos;
    case ValueKind::Text: {
      const std::string& text = v.text();
      if (lowerNeedle.empty()) return true;
      // For ASCII text, folding its letters while searching answers what lower-casing it rune by
      // rune and searching would, without the copy.
      if (searchIsAscii(text)) return findFoldAscii(text, lowerNeedle) != std::string_view::npos;
      return toLowerUnicode(text).find(lowerNeedle) != std::string::npos;
    }
  }
  return false;
}

bool rowMatchesSearch(const Row& row, std::string_view lowerNeedle) {
  if (lowerNeedle.empty()) return true;
  for (const Row::Entry& entry : row) {
    if (valueContainsFold(entry.value, lowerNeedle)) return true;
  }
  return false;
}

void filterRowsBySearch(std::vector<Row>& rows, std::string_view search) {
  if (search.empty()) return;
  std::string needle = toLowerUnicode(search);
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!rowMatchesSearch(rows[i], needle)) continue;
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.resize(kept);
}

// Stored rows in key-text order, each replaced by its pre-image where the overlay has one (or left
// out where the row did not exist for this reader), then the pre-images of rows no longer stored.
Result<std::vector<Row>> Database::scanTableWithOverlayLocked(Table& table, const Overlay& overlay,
                                                              const Row& filter) {
  const RowFilter matcher(filter);
  std::vector<Row> rows;
  std::unordered_set<const std::string*> seen;
  std::string probe;
  Row row;
  KVX_TRY(table.btree->ScanLarge([&](std::string_view key, std::string_view image) {
    probe.assign(key);
    if (auto it = overlay.find(probe); it != overlay.end()) {
      seen.insert(&it->first);
      const UndoRow& undo = it->second;
      if (undo.existed && undo.pre && matcher.matches(*undo.pre)) rows.push_back(*undo.pre);
      return true;
    }
    if (!matcher.mayMatchImage(image) || !decodeRowInto(image, table.Schema.Columns, row)) return true;
    if (matcher.matches(row)) rows.push_back(row);
    return true;
  }));
  for (const auto& [key, undo] : overlay) {
    if (!undo.existed || !undo.pre || seen.contains(&key)) continue;
    if (matcher.matches(*undo.pre)) rows.push_back(*undo.pre);
  }
  return rows;
}

}  // namespace korvex
