// The texts PostgreSQL's naming and definition functions give for the emulated catalog's objects
// (::regclass, pg_get_indexdef, pg_get_constraintdef, pg_get_expr over a column default,
// pg_get_userbyid), computed in the same pass that numbers the objects.
//
// A definition the catalog cannot write as PostgreSQL would (a CHECK expression, a default that
// the clock computes) is kept as an error: a listing that asks for it fails rather than print a
// text PostgreSQL would not.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "engine/schema.h"
#include "engine/value.h"

namespace korvex {

struct PgCatalogDefs {
  std::map<int64_t, std::string> relationNames;  // table and index names by object id, quoted as needed
  std::map<int64_t, std::string> typeNames;      // type names by type id, as format_type writes them
  std::map<int64_t, std::string> namespaceNames;
  std::map<int64_t, std::string> roleNames;
  std::map<int64_t, std::string> indexDefs;               // CREATE INDEX statements by index id
  std::map<int64_t, Result<std::string>> constraintDefs;  // by constraint id
  // Column defaults by table id and the default as stored (what pg_attrdef.adbin holds).
  std::map<std::pair<int64_t, std::string>, Result<std::string>> defaults;
};

// A name as PostgreSQL's quote_ident writes it: bare when it is lower-case letters, digits and
// underscores (not starting with a digit) and no reserved word, else in double quotes.
std::string pgQuoteIdent(std::string_view name);

// A column's stored default as PostgreSQL writes the expression back: 'x'::text, 42,
// '-1'::integer, true, nextval('s'::regclass). Defaults the clock computes, NULL and texts the
// engine reads otherwise are refused.
Result<std::string> pgDefaultExpression(const Column& column);

// The answer to a catalog call (a Catalog-kind function or a cast to an object-name type) over
// these definitions; nullopt leaves it to the library. A definition kept as an error sets `error`
// and answers NULL.
std::optional<Value> answerPgCatalogCall(const PgCatalogDefs& defs, std::string_view upperName,
                                         std::span<const Value> args, std::optional<Error>& error);

}  // namespace korvex
