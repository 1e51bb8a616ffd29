// Values written back into statement text as SQL literals, for the rewrites that replace a
// subquery or an outer reference by what it stands for. The literal reads back as the same value:
// text is single-quoted with each quote doubled (no other character is special inside it).
#pragma once

#include <string>

#include "engine/value.h"

namespace korvex {

// "NULL"; a quoted text; an integer in decimal; a whole float as an integer when it is exactly
// one, other floats in their shortest form that reads back as the same float (NaN and the
// infinities as quoted texts, which cast back); TRUE or FALSE.
std::string sqlLiteral(const Value& v);
void appendSqlLiteral(std::string& out, const Value& v);

}  // namespace korvex
