// A test a scan makes on a row image before decoding any of it. The WHERE clause of most filtered
// scans compares a number column with a number, and most rows fail it: their numbers are told
// apart from the bound by a few leading digits, with no conversion of the whole text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema.h"

namespace korvex {

// One comparison the rows must pass: the number of `column` against `bound`.
struct NumberBound {
  enum class Op : uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal };
  std::string column;
  Op op = Op::Equal;
  double bound = 0;
};

// A closed range that holds both a number written as JSON and the double nearest to it; none for
// text that is not such a number or whose exponent is beyond the simple cases.
struct NumberTextRange {
  double low = 0, high = 0;
};
std::optional<NumberTextRange> numberTextRange(std::string_view text);

class NumberPrefilter {
 public:
  // The bounds on number columns of `columns` (matched by name in any case); the others are left
  // to the full test.
  NumberPrefilter(std::span<const NumberBound> bounds, std::span<const Column> columns);

  // True only when the image certainly fails one of the bounds: its value for the column is a
  // number, and its leading digits put it on the wrong side. Anything else (null, text, an image
  // in another form, a number too close to its bound) is false: the full test decides it.
  bool rejects(std::string_view image) const;

 private:
  struct Check {
    size_t index;  // of the column in the image
    NumberBound::Op op;
    double bound;
  };
  std::vector<Check> checks_;
};

}  // namespace korvex
