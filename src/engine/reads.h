// Row helpers shared by the engine's reads: ordering rows by one column, keeping the best K rows
// of a scan, and the case-insensitive text search over whole rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/exact_number.h"
#include "engine/row.h"
#include "engine/value.h"

namespace korvex {

// A sort direction given as text is descending only when it is exactly "DESC".
bool isDescendingText(std::string_view direction);

// Whether row a comes before row b by the column `col` (a missing column reads as absent). When
// both values read as numbers (integers, floats, booleans as 1/0, texts that parse as a float)
// they compare as numbers; otherwise their default texts ("<nil>" for null and absent) compare
// bytewise. Descending reverses both comparisons. Ties, NaN included, never come first.
//
// The rule mixes numeric and text comparison, so over mixed data it is not transitive: sort with
// it only through bounds-safe algorithms (stableSortUnsafeCmp, TopKRows), never std::sort.
bool rowLessByCol(const Row& a, const Row& b, std::string_view col, bool desc);

// Sorts rows in place by rowLessByCol; nothing happens when `col` is empty. Rows that tie keep
// no particular order.
void sortRowsBy(std::vector<Row>& rows, std::string_view col, std::string_view direction);

// Keeps the best k rows offered to it, best first. A row that ties with kept rows goes after
// them, and one that ties with the last row of a full collector is dropped, so among ties the
// rows offered first stay.
class TopKRows {
 public:
  TopKRows(int64_t k, std::string col, bool desc);

  // Offers a row; when the collector keeps it, the row is moved out of `row` and true returned.
  bool add(Row& row);
  // Whether add would keep a row holding these values of the ordering column (a row holding
  // only some of its columns, the ordering one among them, answers as the whole row would).
  bool wouldKeep(const Row& row) const { return rows_.size() < k_ || before(row, rows_.back()); }
  // The kept rows, best first.
  std::vector<Row>& sorted() { return rows_; }
  size_t size() const { return rows_.size(); }

 private:
  bool before(const Row& a, const Row& b) const { return rowLessByCol(a, b, col_, desc_); }

  std::vector<Row> rows_;
  size_t k_;
  std::string col_;
  bool desc_;
};

// The equality filter of a read, prepared once for many rows: answers exactly what matchesWhere
// answers. Comparing two texts is decided here without the costs matchesWhere pays when a text
// does not read as a number (it builds the text of the parse error), which a scan filtering on a
// text column would otherwise pay for nearly every row. Holds a reference to the filter.
class RowFilter {
 public:
  explicit RowFilter(const Row& filter);
  bool matches(const Row& row) const;
  // False when the stored row image cannot hold a matching row, so that a scan can pass over it
  // without decoding it; true when it may (matches decides). See the constructor for the rule.
  bool mayMatchImage(std::string_view image) const;

 private:
  struct Want {
    const Row::Entry* entry;
    std::optional<ExactNumber> textNumber;  // the number a wanted text reads as
    Row single;  // the entry alone, for the general comparison
  };
  std::vector<Want> wants_;
  std::vector<std::string> needles_;  // quoted texts every matching image holds
};

// Whether the value's text contains the lower-cased needle: integers as decimal digits, floats in
// their default text form (not lower-cased), booleans as "true"/"false", texts lower-cased. Null
// never matches.
bool valueContainsFold(const Value& v, std::string_view lowerNeedle);

// Whether any value of the row matches (an empty needle matches every row).
bool rowMatchesSearch(const Row& row, std::string_view lowerNeedle);

// Keeps, in order and in place, the rows in which some value contains the search text ignoring
// case; an empty search keeps every row.
void filterRowsBySearch(std::vector<Row>& rows, std::string_view search);

}  // namespace korvex
