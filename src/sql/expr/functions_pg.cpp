// The PostgreSQL catalog helpers that consoles such as psql call in their listing queries.
#include <optional>
#include <string>

#include "sql/expr/expr.h"
#include "sql/expr/functions_family.h"
#include "sql/expr/pg_regex.h"

namespace korvex::sqlfn {

namespace {

// The one role the emulated catalog names as the owner of everything (pg_class.relowner,
// pg_database.datdba), and the name it goes by.
constexpr int64_t kOwnerRoleOid = 10;
constexpr std::string_view kOwnerRoleName = "korvex";
// PostgreSQL's role standing for the current database's owner, the owner of the public schema.
constexpr int64_t kDatabaseOwnerRoleOid = 6171;

// Whether the pattern is found in the text. The parser has compiled every pattern written as a
// literal; a computed pattern that does not compile gives NULL, as a call cannot fail.
Value regexFind(std::span<Value> a, bool caseInsensitive, bool want) {
  if (a[0].isNull() || a[1].isNull()) return Value();
  const std::optional<bool> found = pgRegexFind(exprToString(a[0]), exprToString(a[1]), caseInsensitive);
  if (!found) return Value();
  return Value(*found == want);
}

}  // namespace

Value textRegexEq(std::span<Value> a) { return regexFind(a, false, true); }
Value textRegexNe(std::span<Value> a) { return regexFind(a, false, false); }
Value textIcRegexEq(std::span<Value> a) { return regexFind(a, true, true); }
Value textIcRegexNe(std::span<Value> a) { return regexFind(a, true, false); }

Value pgGetUserById(std::span<Value> a) {
  const std::optional<int64_t> oid = exactIntegerOf(a[0]);
  if (!oid) return Value();
  if (*oid == kOwnerRoleOid) return Value(kOwnerRoleName);
  if (*oid == kDatabaseOwnerRoleOid) return Value("pg_database_owner");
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
