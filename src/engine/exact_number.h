// Numbers as values are compared by them: a 64-bit integer stays exact, every other number is a
// 64-bit float.
//
// A float carries 53 bits of mantissa, so integers beyond 2^53 (large ids, generated keys) cannot
// pass through one unchanged: 9007199254740993 would become 9007199254740992 and equal its
// neighbour. The readings here keep integers as integers, two integers compare exactly, and an
// integer compares with a float by the exact values of both. For every integer a float holds
// exactly (all of them up to 2^53) that is what comparing the two as floats gives.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/value.h"

namespace korvex {

struct ExactNumber {
  bool isInt = false;
  int64_t i = 0;  // the value when isInt
  double f = 0;   // the value otherwise

  static ExactNumber ofInt(int64_t v) { return {true, v, 0}; }
  static ExactNumber ofFloat(double v) { return {false, 0, v}; }
  // An unsigned integer: exact while it fits a signed one, else its float.
  static ExactNumber ofUint(uint64_t v);

  // The nearest float (integers beyond 2^53 round).
  double toDouble() const { return isInt ? static_cast<double>(i) : f; }
};

// The order of two numbers by value; a NaN is unordered against everything.
std::partial_ordering compareExactNumbers(const ExactNumber& a, const ExactNumber& b);

// A text as a number, untrimmed: a decimal integer (optional sign, digits only) within the 64-bit
// range as an integer, else a float text as parseFloat64Text reads it; none otherwise.
std::optional<ExactNumber> exactNumberOfText(std::string_view text);

// The numeric reading of a value that the engine's comparisons use: integers exact, floats
// themselves, booleans 1/0, a text by exactNumberOfText; none for null and other texts.
std::optional<ExactNumber> exactNumberOf(const Value& v);

}  // namespace korvex
