// Join keys: when two values join, and a hash index of row positions by join value that finds
// exactly the positions an equality test would, in row order.
//
// Two values join when neither is NULL and either both read as numbers and the numbers are equal
// (integers exactly: 9007199254740993 never joins 9007199254740992), or their text forms are the
// same. So the number 5 joins the float 5.0 and the text '5.0', and 1000000 joins the float 1e6,
// while 'abc' joins only 'abc'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/value.h"

namespace korvex {

bool sameJoinKey(const Value& a, const Value& b);

// Positions entered in ascending order under their join values; a lookup answers every position
// whose value joins the probe, ascending. NULL (and a missing value) is never entered and finds
// nothing.
class JoinKeyIndex {
 public:
  void add(const Value& v, size_t pos);
  // Appends the positions to `out` (ascending).
  void find(const Value& probe, std::vector<size_t>& out) const;
  bool empty() const { return numbers_.empty() && texts_.empty(); }

 private:
  // A number as a hash key: integers (and integral floats within the 64-bit range) by their
  // integer, every other float by its bits, so that equal numbers share one key.
  struct NumberKey {
    bool isInt = false;
    uint64_t bits = 0;
    bool operator==(const NumberKey&) const = default;
  };
  struct NumberKeyHash {
    size_t operator()(const NumberKey& k) const noexcept;
  };
  // The positions under one key: the first and the last of a chain through next_.
  struct Chain {
    size_t first = 0;
    size_t last = 0;
  };
  static bool numberKeyOf(const Value& v, NumberKey& key, bool& numeric);
  void link(Chain& chain, size_t pos, bool fresh);
  void appendChain(const Chain& chain, std::vector<size_t>& out) const;

  std::unordered_map<NumberKey, Chain, NumberKeyHash> numbers_;
  std::unordered_map<std::string, Chain> texts_;  // values that are not numbers, by text form
  // Booleans by their text forms as well: true is the number 1 and also joins the text 'true'. No
  // other number has a text form that a value that is not a number could have.
  std::vector<size_t> trues_;
  std::vector<size_t> falses_;
  std::vector<size_t> next_;  // by position: the next position of the same key, or npos
};

}  // namespace korvex
