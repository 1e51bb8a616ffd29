// Result values and rows: their numeric reading, order and de-duplication.
//
// Group keys, DISTINCT and text comparisons use one text form of a value (valueText), in which an
// integer and a float of equal value agree while the float prints without an exponent: 5, 5.0 and
// the text 5 are one value there, while 1000000 and the float 1e6 (text 1e+06) are not.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/exact_number.h"
#include "engine/value.h"

namespace korvex {

// One result row: values in output-column order.
using ResultRow = std::vector<Value>;

// The text form of a value: "<nil>" for NULL, "true"/"false", integers in decimal, floats in their
// shortest form with an exponent below 1e-4 and from 1e6 on (1e+06, 1.5e-05), text as itself.
std::string valueText(const Value& v);

// The numeric reading of a value: integers of both signs and floats as themselves, booleans 1/0,
// text read whole as a float (no blanks around it). None for NULL, text that is not a number and
// text whose magnitude is beyond the float range.
std::optional<double> toFloatVal(const Value& v);

// A WHERE literal's number: the text as a float, or else trimmed and in lower case "true" (1) or
// "false" (0); none otherwise.
std::optional<double> condLiteralToFloat(std::string_view text);

// The same two readings keeping integers exact (exact_number.h): an integer value, and a text that
// is a decimal integer within the 64-bit range, read as integers. Comparisons of values read them
// with these, so that integers beyond 2^53 never equal their neighbours; compare the readings with
// compareExactNumbers.
std::optional<ExactNumber> toNumberVal(const Value& v);
std::optional<ExactNumber> condLiteralToNumber(std::string_view text);

// -1, 0 or 1. NULL first; two values with numeric readings (toNumberVal) compare as numbers, two
// integers exactly (NaN equals everything); otherwise by their text forms, byte by byte.
int compareValues(const Value& a, const Value& b);

// One resolved ORDER BY item: the output column's position, and descending order.
struct SortKey {
  size_t idx = 0;
  bool desc = false;
};

// Negative, 0 or positive: the first sort key on which the rows differ decides.
int compareRows(const ResultRow& a, const ResultRow& b, std::span<const SortKey> keys);

// ---- keys: DISTINCT, UNION, group keys and COUNT(DISTINCT) ----
//
// Two values are the same key when their text forms (valueText) are equal, except that NULL is
// the same only as NULL: 5, 5.0 and the text 5 are one key, 1000000 and the float 1e6 (1e+06) are
// two. A list of values is the same key as another when they agree value by value, so no joining
// of texts can make ('a|b', 'c') meet ('a', 'b|c').
//
// A key cell is that identity without building the text: the integer a text form spells when it
// spells one, the float it spells when it is a float's own text form, else the text itself. Cells
// of texts point into the value they came from.
struct KeyCell {
  enum class Kind : uint8_t { Null, Int, Uint, Float, Text };
  Kind kind = Kind::Null;
  int64_t i = 0;           // Int; Uint: the bits below the top one (which is always set)
  uint64_t floatBits = 0;  // Float: the bits of the float (every NaN alike)
  std::string_view text;   // Text

  friend bool operator==(const KeyCell&, const KeyCell&) = default;
};
KeyCell keyCellOf(const Value& v);
size_t keyCellHash(const KeyCell& cell);

// The hash and equality of value lists as keys.
size_t valuesKeyHash(std::span<const Value> values);
bool sameKeyValues(std::span<const Value> a, std::span<const Value> b);

// The rows without repeats (same key, above), first occurrences kept in order: (1, x) and
// (1.0, x) repeat each other, NULL repeats only NULL.
std::vector<ResultRow> deduplicateRows(std::vector<ResultRow> rows);

}  // namespace korvex
