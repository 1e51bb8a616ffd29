// The name table of the function library, NULL handling and the PostgreSQL catalog helpers.
#include "sql/expr/functions.h"

#include <cmath>

#include <fmt/format.h>

#include "sql/expr/expr.h"
#include "sql/expr/functions_family.h"

namespace korvex {
namespace sqlfn {

// Returns the first non-NULL argument, moved out of the span rather than copied. Because COALESCE
// allows zero arguments, an empty call finds nothing and yields NULL.
Value coalesce(std::span<Value> a) {
  for (Value& v : a) {
    if (!v.isNull()) return std::move(v);
  }
  return Value();
}

// The table fixes IFNULL at exactly two arguments, so indexing a[1] is in range. The second
// argument is moved out only when the first is NULL.
Value ifNull(std::span<Value> a) { return std::move(a[0].isNull() ? a[1] : a[0]); }

// When both arguments read as exact numbers, equality is decided numerically, so different
// spellings of one number can match. Otherwise their text forms are compared. A match yields NULL;
// anything else returns the first argument unchanged.
Value nullIf(std::span<Value> a) {
  std::optional<ExactNumber> x = toExactNumberExpr(a[0]), y = toExactNumberExpr(a[1]);
  bool equal = (x && y) ? compareExactNumbers(*x, *y) == 0 : exprToString(a[0]) == exprToString(a[1]);
  if (equal) return Value();
  return std::move(a[0]);
}

// Returns its first argument as given. CAST and several catalog helpers use it, so their result is
// just their input.
Value first(std::span<Value> a) { return std::move(a[0]); }
Value nothing(std::span<Value>) { return Value(); }

// For the two character types a modifier below 5 means no declared length; otherwise the length is
// typmod - 4. For example, oid 1043 with typmod 24 gives "character varying(20)", and typmod -1
// gives plain "character varying".
std::string formatPgType(int64_t oid, int64_t typmod) {
  switch (oid) {
    case 16: return "boolean";
    case 20: return "bigint";
    case 21: return "smallint";
    case 23: return "integer";
    case 700: return "real";
    case 701: return "double precision";
    case 1042: return typmod < 5 ? "character" : fmt::format("character({})", typmod - 4);
    case 1043: return typmod < 5 ? "character varying" : fmt::format("character varying({})", typmod - 4);
    case 1082: return "date";
    case 1114: return "timestamp without time zone";
    case 1184: return "timestamp with time zone";
    case 1700: return "numeric";
    default: return "text";
  }
}

// A type number that is not numeric becomes 0, which falls to "text". A fractional one is
// truncated, so 1043.9 is read as 1043. A missing or non-numeric modifier stays -1, which names
// the type without a length.
Value formatType(std::span<Value> a) {
  FloatReading o = toFloatExpr(a[0]);
  int64_t oid = o.numeric ? clampToInt64(std::trunc(o.value)) : 0;
  int64_t typmod = -1;
  if (a.size() > 1) {
    FloatReading m = toFloatExpr(a[1]);
    if (m.numeric) typmod = clampToInt64(std::trunc(m.value));
  }
  return Value(formatPgType(oid, typmod));
}

}  // namespace sqlfn

namespace {

Value fnUnusedList(std::span<Value>) { return Value(); }

// Marks a maxArgs with no upper bound, the -1 that ScalarFunction documents.
constexpr int kAny = -1;

// Lookup compares names exactly, so every name here must be upper case. The scan takes the first
// match, so a repeated name would hide every later entry with that name. Aliases such as CEILING,
// LEN and SUBSTR reuse one function. Each entry's kind decides how its arguments are evaluated
// before fn is called.
constexpr ScalarFunction kFunctions[] = {
    {"NOW", FnKind::Clock, 0, kAny, sqlfn::now},
    {"CURRENT_TIMESTAMP", FnKind::Clock, 0, kAny, sqlfn::now},
    {"CURRENT_DATE", FnKind::Clock, 0, kAny, sqlfn::currentDate},
    {"CURRENT_TIME", FnKind::Clock, 0, kAny, sqlfn::currentTime},
    {"ABS", FnKind::Plain, 1, 1, sqlfn::abs},
    {"CEIL", FnKind::Plain, 1, 1, sqlfn::ceil},
    {"CEILING", FnKind::Plain, 1, 1, sqlfn::ceil},
    {"FLOOR", FnKind::Plain, 1, 1, sqlfn::floor},
    {"ROUND", FnKind::Plain, 1, kAny, sqlfn::round},
    {"SQRT", FnKind::Plain, 1, 1, sqlfn::sqrt},
    {"MOD", FnKind::Plain, 2, 2, sqlfn::mod},
    {"POW", FnKind::Plain, 2, 2, sqlfn::pow},
    {"POWER", FnKind::Plain, 2, 2, sqlfn::pow},
    {"UPPER", FnKind::Plain, 1, 1, sqlfn::upper},
    {"UCASE", FnKind::Plain, 1, 1, sqlfn::upper},
    {"LOWER", FnKind::Plain, 1, 1, sqlfn::lower},
    {"LCASE", FnKind::Plain, 1, 1, sqlfn::lower},
    {"TRIM", FnKind::Plain, 1, 1, sqlfn::trim},
    {"LTRIM", FnKind::Plain, 1, 1, sqlfn::ltrim},
    {"RTRIM", FnKind::Plain, 1, 1, sqlfn::rtrim},
    {"LENGTH", FnKind::Plain, 1, 1, sqlfn::length},
    {"LEN", FnKind::Plain, 1, 1, sqlfn::length},
    {"CHAR_LENGTH", FnKind::Plain, 1, 1, sqlfn::length},
    {"OCTET_LENGTH", FnKind::Plain, 1, 1, sqlfn::octetLength},
    {"SUBSTRING", FnKind::Plain, 2, kAny, sqlfn::substring},
    {"SUBSTR", FnKind::Plain, 2, kAny, sqlfn::substring},
    {"MID", FnKind::Plain, 2, kAny, sqlfn::substring},
    {"REPLACE", FnKind::Plain, 3, 3, sqlfn::replace},
    {"CONCAT", FnKind::Plain, 0, kAny, sqlfn::concat},
    {"CONCAT_WS", FnKind::Plain, 2, kAny, sqlfn::concatWs},
    {"COALESCE", FnKind::Plain, 0, kAny, sqlfn::coalesce},
    {"IFNULL", FnKind::Plain, 2, 2, sqlfn::ifNull},
    {"NULLIF_INV", FnKind::Plain, 2, 2, sqlfn::ifNull},
    {"NULLIF", FnKind::Plain, 2, 2, sqlfn::nullIf},
    {"EXTRACT", FnKind::Plain, 2, 2, sqlfn::extract},
    {"DATE", FnKind::Plain, 1, kAny, sqlfn::date},
    {"TIME", FnKind::Plain, 1, kAny, sqlfn::time},
    {"DATETIME", FnKind::Plain, 1, kAny, sqlfn::datetime},
    {"ANY", FnKind::List, 0, kAny, fnUnusedList},
    {"SOME", FnKind::List, 0, kAny, fnUnusedList},
    {"FORMAT_TYPE", FnKind::Plain, 1, kAny, sqlfn::formatType},
    {"PG_GET_EXPR", FnKind::Catalog, 1, kAny, sqlfn::first},
    {"PG_TABLE_IS_VISIBLE", FnKind::Plain, 1, kAny, sqlfn::first},
    {"PG_GET_CONSTRAINTDEF", FnKind::Catalog, 1, kAny, sqlfn::first},
    {"PG_GET_INDEXDEF", FnKind::Catalog, 1, kAny, sqlfn::nothing},
    {"COL_DESCRIPTION", FnKind::Plain, 2, 2, sqlfn::nothing},
    {"OBJ_DESCRIPTION", FnKind::Plain, 1, 2, sqlfn::nothing},
    {"PG_GET_STATISTICSOBJDEF_COLUMNS", FnKind::Plain, 1, 1, sqlfn::nothing},
    {"PG_GET_SERIAL_SEQUENCE", FnKind::Plain, 1, kAny, sqlfn::first},
    {"TEXTREGEXEQ", FnKind::Plain, 2, 2, sqlfn::textRegexEq},
    {"TEXTREGEXNE", FnKind::Plain, 2, 2, sqlfn::textRegexNe},
    {"TEXTICREGEXEQ", FnKind::Plain, 2, 2, sqlfn::textIcRegexEq},
    {"TEXTICREGEXNE", FnKind::Plain, 2, 2, sqlfn::textIcRegexNe},
    {"PG_GET_USERBYID", FnKind::Catalog, 1, 1, sqlfn::pgGetUserById},
    {"PG_ENCODING_TO_CHAR", FnKind::Plain, 1, 1, sqlfn::pgEncodingToChar},
    {"ARRAY_TO_STRING", FnKind::Plain, 2, 2, sqlfn::arrayToString},
    {"CAST", FnKind::Plain, 1, kAny, sqlfn::first},
};

}  // namespace

// A linear scan with a case-sensitive comparison, so callers must upper-case the name first. A
// name in any other case, or one absent from the table, gives nullptr.
const ScalarFunction* findScalarFunction(std::string_view upperName) {
  for (const ScalarFunction& f : kFunctions) {
    if (f.name == upperName) return &f;
  }
  return nullptr;
}

}  // namespace korvex
