// Reading a float from text the way the SQL layer's numeric conversions do.
#pragma once

#include <string_view>

namespace korvex {

enum class FloatTextStatus : uint8_t { Ok, Syntax, Range };

struct FloatText {
  double value = 0;  // 0 on a syntax error; an infinity of the text's sign on a range error
  FloatTextStatus status = FloatTextStatus::Syntax;
};

// The whole text as a float: optional sign, decimal digits with optional fraction and exponent, or
// the hexadecimal form 0x…p…, or inf / infinity / nan in any letter case. Underscores are allowed
// between digits (and after a 0x prefix). No blanks around the number. A magnitude too small for
// a float reads as zero; one too large is a range error.
FloatText parseFloatText(std::string_view s);

}  // namespace korvex
