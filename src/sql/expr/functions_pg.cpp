// The PostgreSQL catalog helpers that consoles such as psql call in their listing queries.
#include <regex>
#include <string>

#include "sql/expr/expr.h"
#include "sql/expr/functions_family.h"

namespace korvex::sqlfn {

namespace {

// The one role the emulated catalog names as the owner of everything (pg_class.relowner,
// pg_database.datdba), and the name it goes by.
constexpr int64_t kOwnerRoleOid = 10;
constexpr std::string_view kOwnerRoleName = "korvex";

// PostgreSQL's regular expressions on text: whether `pattern` is found anywhere in `text`. The
// POSIX extended grammar reads the patterns psql builds ("^(t)$", "^pg_toast") as PostgreSQL
// does; a pattern it cannot read gives NULL.
Value regexFind(std::span<Value> a, bool want) {
  if (a[0].isNull() || a[1].isNull()) return Value();
  try {
    const std::regex re(exprToString(a[1]), std::regex::extended);
    return Value(std::regex_search(exprToString(a[0]), re) == want);
  } catch (const std::regex_error&) {
    return Value();
  }
}

}  // namespace

Value textRegexEq(std::span<Value> a) { return regexFind(a, true); }
Value textRegexNe(std::span<Value> a) { return regexFind(a, false); }

Value pgGetUserById(std::span<Value> a) {
  const std::optional<int64_t> oid = exactIntegerOf(a[0]);
  if (!oid) return Value();
  if (*oid == kOwnerRoleOid) return Value(kOwnerRoleName);
  return Value("unknown (OID=" + std::to_string(*oid) + ")");
}

Value pgEncodingToChar(std::span<Value> a) {
  const std::optional<int64_t> id = exactIntegerOf(a[0]);
  if (!id) return Value();
  if (*id == 0) return Value("SQL_ASCII");
  if (*id == 6) return Value("UTF8");
  return Value("");
}

// array_to_string over an array in its text form "{a,b}": the elements joined by the separator,
// NULL elements skipped. Elements written in double quotes (with backslash escapes) are read as
// PostgreSQL writes them; text that is no such array gives NULL.
Value arrayToString(std::span<Value> a) {
  if (a[0].isNull() || a[1].isNull()) return Value();
  const std::string arr = exprToString(a[0]);
  const std::string sep = exprToString(a[1]);
  if (arr.size() < 2 || arr.front() != '{' || arr.back() != '}') return Value();
  std::string out;
  bool first = true;
  size_t i = 1;
  const size_t end = arr.size() - 1;
  while (i < end) {
    std::string element;
    bool quoted = false;
    if (arr[i] == '"') {
      quoted = true;
      for (++i; i < end && arr[i] != '"'; ++i) {
        if (arr[i] == '\\' && i + 1 < end) ++i;
        element += arr[i];
      }
      if (i >= end) return Value();
      ++i;
    } else {
      while (i < end && arr[i] != ',') {
        if (arr[i] == '{' || arr[i] == '"') return Value();  // nested arrays are not read
        element += arr[i++];
      }
    }
    if (i < end && arr[i] != ',') return Value();
    if (i < end) ++i;
    if (!quoted && element == "NULL") continue;
    if (!first) out += sep;
    out += element;
    first = false;
  }
  return Value(std::move(out));
}

}  // namespace korvex::sqlfn
