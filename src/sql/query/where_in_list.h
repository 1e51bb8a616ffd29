// The item list of a WHERE IN / NOT IN condition, read once into hash sets.
//
// A list may hold millions of items and is tested against every row, so it is kept compact (one
// text buffer for all items) and searched by hashing, never item by item. An item matches a value
// by the comparison rules of WHERE literals: its text equals the value's text form, or both read
// as numbers and the numbers are equal. A quoted item compared with a text value compares text
// only ('7' does not match the text 007), while an unquoted number also matches numeric text. An
// unquoted NULL item matches nothing and makes a failed search unknown, as SQL has it.
#pragma once

#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exact_number.h"
#include "engine/value.h"

namespace korvex {

enum class WhereTruth : uint8_t { False, True, Unknown };

class WhereInList {
 public:
  // The list text "(item, item, ...)": the parentheses must enclose the whole text, and every
  // item must be one literal (a quoted text, a number, or one word such as NULL or TRUE).
  static Result<std::shared_ptr<const WhereInList>> parse(std::string_view text);

  // True when an item matches, Unknown when none does but the list holds NULL, else False. The
  // value must not be NULL.
  WhereTruth find(const Value& v) const;

  // The items in list order, unquoted (NULL as the word written).
  std::vector<std::string> items() const;
  size_t size() const { return ends_.size(); }

 private:
  WhereInList() = default;
  void add(std::string_view item);

  // All items, one after the other; ends_[i] is where item i ends.
  std::string buffer_;
  std::vector<uint32_t> ends_;
  // Numbers by exact value in eight bytes each: a whole number within the 64-bit range as that
  // integer (so 1 and 1.0 are one item, while an integer beyond 2^53 never meets its neighbour),
  // every other number (fractions, floats beyond the range) as its float. NaN is never held.
  struct NumberSet {
    boost::unordered_flat_set<int64_t> wholes;
    boost::unordered_flat_set<double> others;
    void insert(const ExactNumber& n);
    bool contains(const ExactNumber& n) const;
  };
  // The whole number a number is, when it is one within the 64-bit range.
  static std::optional<int64_t> wholeOf(const ExactNumber& n);

  // Items compared by text: the quoted ones and the unquoted ones that are not numbers (or NaN).
  boost::unordered_flat_set<std::string_view> texts_;
  // Numbers of unquoted items, and of quoted items (which text values do not compare with).
  NumberSet numbers_;
  NumberSet quotedNumbers_;
  bool hasNull_ = false;
};

}  // namespace korvex
