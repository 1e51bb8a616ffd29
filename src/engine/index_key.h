// Index keys: the values of a row's indexed columns turned into bytes whose plain byte order is the
// order of the values, so that equality lookups are prefix scans and range reads are key ranges.
//
// One field per indexed column, chosen by the column's type word (compared exactly, case included):
//   absent or null      00
//   "INT"               01 + the integer (toInt64) with its sign bit flipped, big-endian
//   "FLOAT"             01 + the float's bits (toFloat64), all inverted when negative, else with
//                       the sign bit set, big-endian: -Inf < negatives < -0 < +0 < positives < +Inf
//   "BOOL"              01 + 00 / 01 (true: a true boolean, a non-zero float, a text "true", "1"
//                       or "t" ignoring case and surrounding space; everything else is false)
//   any other or none   01 + the value's default text with each 00 byte written as 00 FF, then
//                       the terminator 00 00, which sorts below any continuation of the text; a
//                       whole float below 2^53 in magnitude is written as the integer it equals,
//                       since rows read back from storage carry integers as floats and both
//                       must find the same entry
// Every field delimits itself, so a key of several columns compares column by column, and an
// index entry can append the row's key text directly. Nothing here fails: values that cannot be
// converted encode as 0 or false.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/value.h"

namespace korvex {

// Entry layout version recorded in an index's metadata for keys built by this file. Version 3
// writes whole floats of the text form as integers; indexes with a text-form column and an older
// version are rebuilt when the database opens.
inline constexpr int64_t kIndexKeyVersion = 3;

// Whether a column of this type word takes the text form.
bool indexFieldIsTextForm(std::string_view typeWord);

// Appends the field of one column; `v` is null when the row has no value for the column.
void appendIndexField(std::string& out, const Value* v, std::string_view typeWord);

// The field of one column (ordered index reads build their bounds from it).
std::string encodeIndexField(const Value& v, std::string_view typeWord);

// The key of a row: the fields of the named columns in order, each with the type word at the same
// position (a missing type word takes the text form). `lookup(name)` returns the row's value for a
// column, or nullptr when the row lacks it, which encodes as null.
template <class Lookup>
std::string encodeIndexKey(std::span<const std::string> types, std::span<const std::string> names,
                           Lookup&& lookup) {
  std::string key;
  for (size_t i = 0; i < names.size(); ++i) {
    const Value* v = lookup(std::string_view(names[i]));
    appendIndexField(key, v, i < types.size() ? std::string_view(types[i]) : std::string_view());
  }
  return key;
}

}  // namespace korvex
