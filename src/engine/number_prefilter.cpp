#include "engine/number_prefilter.h"

#include <array>
#include <cmath>

#include "base/text/ascii.h"
#include "base/unicode_case.h"
#include "engine/row_codec.h"

namespace korvex {
namespace {

// Significant digits read; the others only widen the range. Six tell apart all but the numbers
// within a hundred-thousandth of their bound, which the full test decides.
constexpr int kReadDigits = 6;
// Relative slack around the computed range: far above the rounding of the two operations that
// compute it and of the conversion of the whole text, far below what tells most rows apart.
constexpr double kSlack = 1e-12;

constexpr std::array<double, 23> kPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

std::optional<NumberTextRange> numberTextRange(std::string_view text) {
  size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  uint64_t mantissa = 0;
  int read = 0;          // significant digits in the mantissa
  bool dropped = false;  // digits beyond them (taken as nonzero)
  int exponent = 0;      // the value is mantissa (plus what was dropped) times ten to this
  // JSON's grammar: an integer part without leading zeros, an optional fraction and exponent.
  if (i >= text.size() || !isAsciiDigit(text[i])) return std::nullopt;
  if (text[i] == '0') {
    ++i;
  } else {
    for (; i < text.size() && isAsciiDigit(text[i]); ++i) {
      if (read < kReadDigits) {
        mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
        ++read;
      } else {
        dropped = true;
        ++exponent;
      }
    }
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i >= text.size() || !isAsciiDigit(text[i])) return std::nullopt;
    if (read == 0) {
      for (; i < text.size() && text[i] == '0'; ++i) --exponent;  // leading zeros of the fraction
    }
    for (; i < text.size() && isAsciiDigit(text[i]) && read < kReadDigits; ++i, ++read, --exponent) {
      mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    const size_t rest = i;
    while (i < text.size() && isAsciiDigit(text[i])) ++i;
    dropped = dropped || i > rest;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= text.size() || !isAsciiDigit(text[i])) return std::nullopt;
    int written = 0;
    for (int n = 0; i < text.size() && isAsciiDigit(text[i]); ++i, ++n) {
      if (n >= 4) return std::nullopt;
      written = written * 10 + (text[i] - '0');
    }
    exponent += negativeExponent ? -written : written;
  }
  if (i != text.size()) return std::nullopt;
  if (read == 0 && !dropped) return NumberTextRange{0, 0};
  if (exponent < -22 || exponent > 22) return std::nullopt;
  // One correctly rounded operation each, on exact operands.
  auto scaled = [exponent](double m) {
    return exponent >= 0 ? m * kPowersOfTen[exponent] : m / kPowersOfTen[-exponent];
  };
  double low = scaled(static_cast<double>(mantissa));
  double high = scaled(static_cast<double>(mantissa + (dropped ? 1 : 0)));
  low *= 1 - kSlack;
  high *= 1 + kSlack;
  if (negative) return NumberTextRange{-high, -low};
  return NumberTextRange{low, high};
}

NumberPrefilter::NumberPrefilter(std::span<const NumberBound> bounds, std::span<const Column> columns) {
  for (const NumberBound& b : bounds) {
    const std::string name = toLowerUnicode(b.column);
    std::optional<size_t> found;
    for (size_t i = 0; i < columns.size(); ++i) {
      if (toLowerUnicode(columns[i].Name) != name) continue;
      if (found) {
        found.reset();  // two columns answer to the name: left to the full test
        break;
      }
      found = i;
    }
    // Only a column whose numbers decode as numbers: elsewhere a number may stand for text.
    if (!found || (columns[*found].Type != kTypeInt && columns[*found].Type != kTypeFloat)) continue;
    checks_.push_back(Check{*found, b.op, b.bound});
  }
}

bool NumberPrefilter::rejects(std::string_view image) const {
  for (const Check& c : checks_) {
    const std::optional<std::string_view> text = arrayNumberText(image, c.index);
    if (!text) continue;
    const std::optional<NumberTextRange> range = numberTextRange(*text);
    if (!range) continue;
    bool fails = false;
    switch (c.op) {
      case NumberBound::Op::Less: fails = range->low >= c.bound; break;
      case NumberBound::Op::LessEqual: fails = range->low > c.bound; break;
      case NumberBound::Op::Greater: fails = range->high <= c.bound; break;
      case NumberBound::Op::GreaterEqual: fails = range->high < c.bound; break;
      case NumberBound::Op::Equal: fails = range->low > c.bound || range->high < c.bound; break;
    }
    if (fails) return true;
  }
  return false;
}

}  // namespace korvex
