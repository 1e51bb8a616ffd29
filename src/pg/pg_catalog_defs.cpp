/*
 * Writes names and column defaults the way PostgreSQL writes them back, and answers catalog calls
 * from a PgCatalogDefs. answerPgCatalogCall dispatches on the upper-case function name and reads
 * the maps by the object id in the arguments. It returns nullopt to leave a call to the library.
 * It answers NULL and fills the shared error slot when a definition was kept as an error or the
 * call is refused; only the first error is kept.
 */
#include "pg/pg_catalog_defs.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <regex>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "engine/coerce.h"
#include "engine/sequence.h"
#include "sql/expr/expr.h"

namespace korvex {

namespace {

// The key words quote_ident quotes: the reserved ones and those that can be neither a function
// nor a type name without quotes (every key word that is not "unreserved").
constexpr std::string_view kQuotedKeywords[] = {
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization", "between",
    "bigint", "binary", "bit", "boolean", "both", "case", "cast", "char", "character", "check", "coalesce",
    "collate", "collation", "column", "concurrently", "constraint", "create", "cross", "current_catalog",
    "current_date", "current_role", "current_schema", "current_time", "current_timestamp", "current_user", "dec",
    "decimal", "default", "deferrable", "desc", "distinct", "do", "else", "end", "except", "exists", "extract",
    "false", "fetch", "float", "for", "foreign", "freeze", "from", "full", "grant", "greatest", "group", "grouping",
    "having", "ilike", "in", "initially", "inner", "inout", "int", "integer", "intersect", "interval", "into", "is",
    "isnull", "join", "lateral", "leading", "least",
    "left", "like", "limit", "localtime", "localtimestamp", "national", "natural", "nchar", "none", "normalize",
    "not", "notnull", "null", "nullif", "numeric", "offset", "on", "only", "or", "order", "out", "outer", "overlaps",
    "overlay", "placing", "position", "precision", "primary", "real", "references", "returning", "right", "row",
    "select", "session_user", "setof", "similar", "smallint", "some", "substring", "symmetric",
    "table", "tablesample", "then", "time", "timestamp", "to", "trailing", "treat", "trim", "true", "union",
    "unique", "user", "using", "values", "varchar", "variadic", "verbose", "when", "where", "window", "with",
    "xmlattributes", "xmlconcat", "xmlelement", "xmlexists", "xmlforest", "xmlnamespaces", "xmlparse", "xmlpi",
    "xmlroot", "xmlserialize", "xmltable"};

// Doubles every single quote, so it's becomes 'it''s'.
std::string quoteLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A number as PostgreSQL writes a numeric constant back: plain when it is not negative, else as a
// quoted literal cast to the literal's own type (integer, bigint beyond 32 bits, numeric with a
// fraction), whatever the column's type.
std::string numberConstant(std::string_view text) {
  // Text that is not negative passes unchanged: 42 stays 42. Otherwise -5 gives '-5'::integer,
  // -3000000000 lies below INT32_MIN and gives '-3000000000'::bigint, and -1.5 fails
  // parseInt64Text and gives '-1.5'::numeric.
  if (!text.starts_with('-')) return std::string(text);
  const std::optional<int64_t> whole = parseInt64Text(text);
  const std::string_view type = !whole ? "numeric" : *whole >= INT32_MIN ? "integer" : "bigint";
  return quoteLiteral(text) + "::" + std::string(type);
}

const std::regex& plainDecimal() {
  // An optional minus sign, digits, and an optional fraction with at least one digit; an exponent,
  // a leading plus sign or .5 does not match.
  static const std::regex re(R"(-?[0-9]+(\.[0-9]+)?)");
  return re;
}

// Nullopt when the argument is absent or exactIntegerOf yields nothing for it.
std::optional<int64_t> oidArgument(std::span<const Value> args, size_t i) {
  return i < args.size() ? exactIntegerOf(args[i]) : std::nullopt;
}

// The text a definition map holds for the first argument; nullopt when the object is unknown.
template <typename Map>
std::optional<Value> lookupText(const Map& map, std::span<const Value> args) {
  const std::optional<int64_t> oid = oidArgument(args, 0);
  if (!oid) return std::nullopt;
  const auto it = map.find(*oid);
  if (it == map.end()) return std::nullopt;
  return Value(it->second);
}

// A later failure never replaces an earlier error; the call still answers NULL.
Value fromResult(const Result<std::string>& text, std::optional<Error>& error) {
  if (text) return Value(*text);
  if (!error) error = text.error();
  return Value();
}

}  // namespace

std::string pgQuoteIdent(std::string_view name) {
  // A name may stay bare only when it is non-empty, does not start with a digit, and holds nothing
  // but lower-case letters, digits and underscores. Users therefore comes back quoted, and so does
  // the empty name.
  bool plain = !name.empty() && !isAsciiDigit(name.front());
  for (char c : name) {
    if (!(isAsciiLower(c) || isAsciiDigit(c) || c == '_')) plain = false;
  }
  // A name that passes the byte test is still quoted when it is one of the listed key words, so
  // select comes back quoted.
  if (plain && std::ranges::find(kQuotedKeywords, name) == std::end(kQuotedKeywords)) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    // Embedded double quotes are doubled, so a"b becomes "a""b" inside the outer quotes.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<std::string> pgDefaultExpression(const Column& column) {
  // Requires column.Default to hold a value, since it is dereferenced here.
  const std::string& stored = *column.Default;
  const std::string sequence = SeqNameFromNextval(stored);
  // A default that names a sequence becomes nextval('s'::regclass), whatever the column's type.
  if (!sequence.empty()) return "nextval(" + quoteLiteral(sequence) + "::regclass)";
  const auto refuse = [&] {
    return fail(errorf("the default {} of column {} cannot be shown as PostgreSQL writes it", stored, column.Name));
  };
  // Checked before the type cases: a default that evalFunctionalDefault computes, or NULL in any
  // letter case, is refused for every type.
  if (evalFunctionalDefault(stored).has_value() || equalFoldAscii(stored, "NULL")) return refuse();
  if (column.Type == kTypeInt) {
    // Integer columns accept only text that parseInt64Text reads: 7 gives 7, and -7 gives
    // '-7'::integer.
    if (!parseInt64Text(stored)) return refuse();
    return numberConstant(stored);
  }
  if (column.Type == kTypeFloat) {
    // Float defaults must be plain decimals, so 1e3 is refused, while -2.5 gives '-2.5'::numeric.
    if (!std::regex_match(stored, plainDecimal())) return refuse();
    return numberConstant(stored);
  }
  if (column.Type == kTypeBool) {
    // Matches true and false in any letter case and writes them back lower-case, so TRUE gives
    // true.
    if (equalFoldAscii(stored, "true")) return std::string("true");
    if (equalFoldAscii(stored, "false")) return std::string("false");
    return refuse();
  }
  // Every other type is written as a text literal: abc gives 'abc'::text.
  return quoteLiteral(stored) + "::text";
}

std::optional<Value> answerPgCatalogCall(const PgCatalogDefs& defs, std::string_view upperName,
                                         std::span<const Value> args, std::optional<Error>& error) {
  // The name casts look up the oid given in the first argument; an unknown oid returns nullopt and
  // leaves the answer to the library.
  if (upperName == "REGCLASS") return lookupText(defs.relationNames, args);
  if (upperName == "REGTYPE") return lookupText(defs.typeNames, args);
  if (upperName == "REGNAMESPACE") return lookupText(defs.namespaceNames, args);
  if (upperName == "PG_GET_USERBYID") return lookupText(defs.roleNames, args);
  if (upperName == "PG_GET_INDEXDEF") {
    // With a column number other than 0 PostgreSQL gives that one key column alone.
    if (args.size() > 1 && exactIntegerOf(args[1]) != 0) {
      if (!error) error = Error("pg_get_indexdef with a column number is not supported");
      return Value();
    }
    return lookupText(defs.indexDefs, args);
  }
  if (upperName == "PG_GET_CONSTRAINTDEF") {
    const std::optional<int64_t> oid = oidArgument(args, 0);
    // A missing or non-integer oid maps to end() and answers nullopt, just as an unknown
    // constraint does.
    const auto it = oid ? defs.constraintDefs.find(*oid) : defs.constraintDefs.end();
    if (it == defs.constraintDefs.end()) return std::nullopt;
    return fromResult(it->second, error);
  }
  if (upperName == "PG_GET_EXPR") {
    const std::optional<int64_t> relid = oidArgument(args, 1);
    // args[0] is read only after oidArgument(args, 1) succeeded, which requires at least two
    // arguments.
    if (!relid || args[0].isNull()) return std::nullopt;
    // The key pairs the relation id with args[0] as exprToString writes it, so a default is found
    // only when that text equals the stored one.
    const auto it = defs.defaults.find({*relid, exprToString(args[0])});
    if (it == defs.defaults.end()) return std::nullopt;
    return fromResult(it->second, error);
  }
  // Reached only by REG names other than the four handled above, such as REGPROC; these set the
  // error and answer NULL.
  if (upperName.starts_with("REG")) {
    if (!error) error = errorf("casts to {} are not supported in system catalog queries", toAsciiLower(upperName));
    return Value();
  }
  // Every other name returns nullopt, leaving the call to the library.
  return std::nullopt;
}

}  // namespace korvex
