// The functions of the expression library, by family; the name table is in functions.cpp.
// Each takes the evaluated arguments, already checked against the table's argument counts.
#pragma once

#include <span>

#include "engine/value.h"

namespace korvex::sqlfn {

// Numbers (functions_math.cpp).
Value abs(std::span<Value> a);
Value ceil(std::span<Value> a);
Value floor(std::span<Value> a);
Value round(std::span<Value> a);
Value sqrt(std::span<Value> a);
Value mod(std::span<Value> a);
Value pow(std::span<Value> a);

// Text (functions_string.cpp).
Value upper(std::span<Value> a);
Value lower(std::span<Value> a);
Value trim(std::span<Value> a);
Value ltrim(std::span<Value> a);
Value rtrim(std::span<Value> a);
Value length(std::span<Value> a);
Value octetLength(std::span<Value> a);
Value substring(std::span<Value> a);
Value replace(std::span<Value> a);
Value concat(std::span<Value> a);
Value concatWs(std::span<Value> a);

// Time (functions_datetime.cpp).
Value now(std::span<Value> a);
Value currentDate(std::span<Value> a);
Value currentTime(std::span<Value> a);
Value extract(std::span<Value> a);
Value date(std::span<Value> a);
Value time(std::span<Value> a);
Value datetime(std::span<Value> a);

// NULL handling and the PostgreSQL catalog helpers (functions.cpp).
Value coalesce(std::span<Value> a);
Value ifNull(std::span<Value> a);
Value nullIf(std::span<Value> a);
Value first(std::span<Value> a);
// NULL whatever the arguments: comments are not kept, so descriptions are always absent, and
// there are no extended statistics objects to describe.
Value nothing(std::span<Value> a);
Value formatType(std::span<Value> a);

// PostgreSQL's regular-expression operators and catalog helpers (functions_pg.cpp).
Value textRegexEq(std::span<Value> a);
Value textRegexNe(std::span<Value> a);
Value textIcRegexEq(std::span<Value> a);
Value textIcRegexNe(std::span<Value> a);
Value pgGetUserById(std::span<Value> a);
Value pgEncodingToChar(std::span<Value> a);
Value arrayToString(std::span<Value> a);

// The PostgreSQL name of a type number and modifier ("character varying(20)"); "text" for any
// number it does not know.
std::string formatPgType(int64_t oid, int64_t typmod);

// Truncation toward zero into a 64-bit integer, the nearest limit beyond the range; NaN gives 0.
int64_t clampToInt64(double d);

}  // namespace korvex::sqlfn
